#include "core/Unwritten.h"

#include <algorithm>

namespace qn {

namespace {

// How many writes are named one by one; the rest are counted.
constexpr qsizetype kNamedWrites = 3;

// "the photo a.jpg", "the photo a.jpg and the settings", "A, B and C", "A, B, C and 2
// other writes".
QString writesText(const QList<Unwritten::Write>& writes) {
    QStringList shown;
    for (qsizetype i = 0; i < std::min(writes.size(), kNamedWrites); ++i) shown.append(writes[i].name);
    const qsizetype others = writes.size() - shown.size();
    if (others > 0) {
        shown.append(others == 1 ? QStringLiteral("1 other write")
                                 : QStringLiteral("%1 other writes").arg(others));
    }
    if (shown.size() == 1) return shown.constFirst();
    const QString last = shown.takeLast();
    return shown.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// Whether the writes are named as one thing ("is", "it") or as several ("are", "they"):
// several writes, or one whose name is plural ("the API keys").
bool several(const QList<Unwritten::Write>& writes) {
    return writes.size() > 1 || (writes.size() == 1 && writes.constFirst().plural);
}

// Whether every write has one reason (or none): then it is said once, of all of them.
bool oneReason(const QList<Unwritten::Write>& writes) {
    return std::all_of(writes.cbegin(), writes.cend(),
                       [&](const Unwritten::Write& w) { return w.why == writes.constFirst().why; });
}

QString reasonOf(const Unwritten::Write& write) {
    return write.why.isEmpty() ? QStringLiteral("still under way") : write.why;
}

// "the photo a.jpg and the settings not finished (database is locked)": a reason shared
// by every write is said once, after them (a shared "still under way" only with
// `sayUnderWay`); reasons that differ are each said after their write's name ("the photo
// a.jpg (database is locked) and the settings (still under way) not finished").
QString unfinishedText(const QList<Unwritten::Write>& writes, bool sayUnderWay) {
    if (oneReason(writes)) {
        const QString& why = writes.constFirst().why;
        const QString text = writesText(writes) + QStringLiteral(" not finished");
        if (why.isEmpty() && !sayUnderWay) return text;
        return text + QStringLiteral(" (%1)").arg(reasonOf(writes.constFirst()));
    }
    QList<Unwritten::Write> withReasons = writes;
    for (qsizetype i = 0; i < std::min(withReasons.size(), kNamedWrites); ++i)
        withReasons[i].name += QStringLiteral(" (%1)").arg(reasonOf(withReasons[i]));
    return writesText(withReasons) + QStringLiteral(" not finished");
}

QString capitalized(QString text) {
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

// The question's first sentence, of what is saved to the notebook (empty when only writes
// under way wait).
QString savedQuestion(const Unwritten& u) {
    const QString rest = u.edits && u.records
                             ? QStringLiteral("some of your edits and of the agent's conversation records")
                         : u.edits   ? QStringLiteral("some of your edits")
                         : u.records ? QStringLiteral("some of the agent's conversation records")
                                     : QString();
    if (u.recording && rest.isEmpty()) return QStringLiteral("Your recording isn't saved yet.");
    if (u.recording) return QStringLiteral("Your recording and %1 aren't saved yet.").arg(rest);
    if (rest.isEmpty()) return QString();
    return capitalized(rest) + QStringLiteral(" aren't saved yet.");
}

// Why what is saved to the notebook is not yet, and what quitting now does to it.
QString savedExplanation(const Unwritten& u) {
    if (u.recording && !u.edits && !u.records) {
        // The recording is tried again each time the program is asked to end.
        return u.why.isEmpty()
                   ? QStringLiteral(
                         "The recording is still being saved. If you quit now, it is lost. Keep the "
                         "window open and it is saved in a moment.")
                   : QStringLiteral(
                         "It couldn't be saved: %1. If you quit now, it is lost. Keep the window open, "
                         "and the next Quit tries to save it again.")
                         .arg(u.why);
    }
    const QString state = u.why.isEmpty() ? QStringLiteral("The notebook is still being written.")
                                          : QStringLiteral("They couldn't be written: %1.").arg(u.why);
    return state + QStringLiteral(
                       " If you quit now, they are lost. Keep the window open and they are saved as soon as "
                       "the notebook can be written.");
}

// "edits", "the recording", "edits, the agent's conversation records and the recording".
QString savedNames(const Unwritten& u) {
    QStringList what;
    if (u.edits) what << QStringLiteral("edits");
    if (u.records) what << QStringLiteral("the agent's conversation records");
    if (u.recording) what << QStringLiteral("the recording");
    const QString last = what.takeLast();
    return what.isEmpty() ? last : what.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// Each write's state in a sentence of its own: "The photo a.jpg couldn't be written yet:
// database is locked. The settings are still under way." (the writes past those named one
// by one are counted).
QString eachWriteState(const QList<Unwritten::Write>& writes) {
    QStringList sentences;
    for (qsizetype i = 0; i < std::min(writes.size(), kNamedWrites); ++i) {
        const Unwritten::Write& w = writes[i];
        const QString name = capitalized(w.name);
        if (w.why.isEmpty()) {
            sentences.append(name + (w.plural ? QStringLiteral(" are still under way.")
                                              : QStringLiteral(" is still under way.")));
        } else {
            sentences.append(QStringLiteral("%1 couldn't be written yet: %2.").arg(name, w.why));
        }
    }
    const qsizetype others = writes.size() - std::min(writes.size(), kNamedWrites);
    if (others == 1) sentences.append(QStringLiteral("1 other write isn't finished either."));
    if (others > 1) sentences.append(QStringLiteral("%1 other writes aren't finished either.").arg(others));
    return sentences.join(u' ');
}

}  // namespace

void Unwritten::join(std::optional<Unwritten>& into, const std::optional<Unwritten>& more) {
    if (!more) return;
    if (!into) {
        into = more;
        return;
    }
    into->edits = into->edits || more->edits;
    into->records = into->records || more->records;
    into->recording = into->recording || more->recording;
    into->trying = into->trying || more->trying;
    if (into->why.isEmpty()) into->why = more->why;
    for (const Write& write : more->writes) {
        const auto same = std::find_if(into->writes.begin(), into->writes.end(),
                                       [&](const Write& w) { return w.sameAs(write); });
        if (same == into->writes.end()) {
            into->writes.append(write);
        } else if (same->why.isEmpty()) {
            same->why = write.why;
        }
    }
}

QString Unwritten::question() const {
    const QString saved = savedQuestion(*this);
    if (writes.isEmpty()) return saved;
    const QString finished =
        capitalized(writesText(writes)) +
        (several(writes) ? QStringLiteral(" aren't finished yet.") : QStringLiteral(" isn't finished yet."));
    return saved.isEmpty() ? finished : saved + u' ' + finished;
}

QString Unwritten::explanation() const {
    const bool one = !several(writes);
    if (!edits && !records && !recording) {
        if (!oneReason(writes)) {
            return eachWriteState(writes) +
                   QStringLiteral(
                       " If you quit now, they are lost. Keep the window open and they finish by themselves, "
                       "or are written as soon as the notebook can be.");
        }
        const QString reason = writes.isEmpty() || writes.constFirst().why.isEmpty() ? why : writes.constFirst().why;
        if (!reason.isEmpty()) {
            return (one ? QStringLiteral(
                              "It couldn't be written yet: %1. If you quit now, it is lost. Keep the "
                              "window open and it is written as soon as the notebook can be.")
                        : QStringLiteral(
                              "They couldn't be written yet: %1. If you quit now, they are lost. Keep "
                              "the window open and they are written as soon as the notebook can be."))
                .arg(reason);
        }
        return one ? QStringLiteral(
                         "It is still under way. If you quit now, it is lost. Keep the window open and it "
                         "finishes by itself.")
                   : QStringLiteral(
                         "They are still under way. If you quit now, they are lost. Keep the window open and "
                         "they finish by themselves.");
    }
    QString text = savedExplanation(*this);
    if (writes.isEmpty()) return text;
    if (oneReason(writes) && writes.constFirst().why.isEmpty()) {
        text += u' ' + capitalized(writesText(writes)) +
                (one ? QStringLiteral(" is still under way: if you quit now, it is lost too.")
                     : QStringLiteral(" are still under way: if you quit now, they are lost too."));
    } else {
        text += u' ' + eachWriteState(writes) +
                (one ? QStringLiteral(" If you quit now, it is lost too.")
                     : QStringLiteral(" If you quit now, they are lost too."));
    }
    return text;
}

QString Unwritten::lostLine() const {
    const bool savedNothing = !edits && !records && !recording;
    if (savedNothing) {
        const QString lost = several(writes) ? QStringLiteral("they are lost") : QStringLiteral("it is lost");
        return QStringLiteral("orvex-note: ending with %1: %2").arg(unfinishedText(writes, true), lost);
    }
    const QString unfinished = writes.isEmpty() ? QString() : unfinishedText(writes, false);
    const QString also = writes.isEmpty() ? QString() : QStringLiteral(", and ") + unfinished;
    if (recording && !edits && !records) {
        const QString state = why.isEmpty() ? QStringLiteral("it was still being saved") : why;
        const QString lost = writes.isEmpty() ? QStringLiteral("it is lost") : QStringLiteral("they are lost");
        return QStringLiteral("orvex-note: ending with the recording not saved (%1)%2: %3").arg(state, also, lost);
    }
    const QString state = why.isEmpty() ? QStringLiteral("the notebook was still being written") : why;
    return QStringLiteral("orvex-note: ending with %1 not written (%2)%3: they are lost")
        .arg(savedNames(*this), state, also);
}

}  // namespace qn
