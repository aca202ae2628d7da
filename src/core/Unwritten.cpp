#include "core/Unwritten.h"

#include <QStringList>

namespace qn {

void Unwritten::join(std::optional<Unwritten>& into, const std::optional<Unwritten>& more) {
    if (!more) return;
    if (!into) {
        into = more;
        return;
    }
    into->edits = into->edits || more->edits;
    into->records = into->records || more->records;
    into->recording = into->recording || more->recording;
    if (into->why.isEmpty()) into->why = more->why;
}

QString Unwritten::question() const {
    const QString rest = edits && records
                             ? QStringLiteral("some of your edits and of the agent's conversation records")
                         : edits   ? QStringLiteral("some of your edits")
                         : records ? QStringLiteral("some of the agent's conversation records")
                                   : QString();
    if (recording && rest.isEmpty()) return QStringLiteral("Your recording isn't saved yet.");
    if (recording) return QStringLiteral("Your recording and %1 aren't saved yet.").arg(rest);
    return rest.left(1).toUpper() + rest.mid(1) + QStringLiteral(" aren't saved yet.");
}

QString Unwritten::explanation() const {
    if (recording && !edits && !records) {
        // The recording is tried again each time the program is asked to end.
        return why.isEmpty()
                   ? QStringLiteral(
                         "The recording is still being saved. If you quit now, it is lost. Keep the "
                         "window open and it is saved in a moment.")
                   : QStringLiteral(
                         "It couldn't be saved: %1. If you quit now, it is lost. Keep the window open, "
                         "and the next Quit tries to save it again.")
                         .arg(why);
    }
    const QString state = why.isEmpty() ? QStringLiteral("The notebook is still being written.")
                                        : QStringLiteral("They couldn't be written: %1.").arg(why);
    return state + QStringLiteral(
                       " If you quit now, they are lost. Keep the window open and they are saved as soon as "
                       "the notebook can be written.");
}

QString Unwritten::lostLine() const {
    if (recording && !edits && !records) {
        const QString state = why.isEmpty() ? QStringLiteral("it was still being saved") : why;
        return QStringLiteral("orvex-note: ending with the recording not saved (%1): it is lost").arg(state);
    }
    QStringList what;
    if (edits) what << QStringLiteral("edits");
    if (records) what << QStringLiteral("the agent's conversation records");
    if (recording) what << QStringLiteral("the recording");
    const QString last = what.takeLast();
    const QString named =
        what.isEmpty() ? last : what.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    const QString state = why.isEmpty() ? QStringLiteral("the notebook was still being written") : why;
    return QStringLiteral("orvex-note: ending with %1 not written (%2): they are lost").arg(named, state);
}

}  // namespace qn
