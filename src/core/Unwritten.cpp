#include "core/Unwritten.h"

namespace qn {

namespace {

// How many writes are named one by one; the rest are counted.
constexpr qsizetype kNamedWrites = 3;

// "the photo a.jpg", "the photo a.jpg and the settings", "A, B and C", "A, B, C and 2
// other writes".
QString writesText(const QStringList& names) {
    QStringList shown = names.mid(0, kNamedWrites);
    const qsizetype others = names.size() - shown.size();
    if (others > 0) {
        shown.append(others == 1 ? QStringLiteral("1 other write")
                                 : QStringLiteral("%1 other writes").arg(others));
    }
    if (shown.size() == 1) return shown.constFirst();
    const QString last = shown.takeLast();
    return shown.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QString capitalized(QString text) {
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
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
    if (into->why.isEmpty()) into->why = more->why;
    for (const QString& name : more->writes) {
        if (!into->writes.contains(name)) into->writes.append(name);
    }
}

QString Unwritten::question() const {
    QString saved;
    if (edits && records)
        saved =
            QStringLiteral("Some of your edits and of the agent's conversation records aren't saved yet.");
    else if (edits)
        saved = QStringLiteral("Some of your edits aren't saved yet.");
    else if (records)
        saved = QStringLiteral("Some of the agent's conversation records aren't saved yet.");
    if (writes.isEmpty()) return saved;
    const QString finished =
        capitalized(writesText(writes)) + (writes.size() == 1 ? QStringLiteral(" isn't finished yet.")
                                                              : QStringLiteral(" aren't finished yet."));
    return saved.isEmpty() ? finished : saved + u' ' + finished;
}

QString Unwritten::explanation() const {
    const bool one = writes.size() == 1;
    if (!edits && !records) {
        return one ? QStringLiteral(
                         "It is still under way. If you quit now, it is lost. Keep the window open and it "
                         "finishes by itself.")
                   : QStringLiteral(
                         "They are still under way. If you quit now, they are lost. Keep the window open and "
                         "they finish by themselves.");
    }
    const QString state = why.isEmpty() ? QStringLiteral("The notebook is still being written.")
                                        : QStringLiteral("They couldn't be written: %1.").arg(why);
    QString text =
        state + QStringLiteral(
                    " If you quit now, they are lost. Keep the window open and they are saved as soon as "
                    "the notebook can be written.");
    if (!writes.isEmpty()) {
        text += u' ' + capitalized(writesText(writes)) +
                (one ? QStringLiteral(" is still under way: if you quit now, it is lost too.")
                     : QStringLiteral(" are still under way: if you quit now, they are lost too."));
    }
    return text;
}

QString Unwritten::lostLine() const {
    const QString lost = (!edits && !records && writes.size() == 1) ? QStringLiteral("it is lost")
                                                                    : QStringLiteral("they are lost");
    const QString unfinished =
        writes.isEmpty() ? QString() : writesText(writes) + QStringLiteral(" not finished");
    if (!edits && !records)
        return QStringLiteral("orvex-note: ending with %1 (still under way): %2").arg(unfinished, lost);
    const QString what = !records ? QStringLiteral("edits")
                         : edits  ? QStringLiteral("edits and the agent's conversation records")
                                  : QStringLiteral("the agent's conversation records");
    const QString state = why.isEmpty() ? QStringLiteral("the notebook was still being written") : why;
    const QString also = writes.isEmpty() ? QString() : QStringLiteral(", and ") + unfinished;
    return QStringLiteral("orvex-note: ending with %1 not written (%2)%3: %4").arg(what, state, also, lost);
}

}  // namespace qn
