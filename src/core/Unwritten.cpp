#include "core/Unwritten.h"

namespace qn {

void Unwritten::join(std::optional<Unwritten>& into, const std::optional<Unwritten>& more) {
    if (!more) return;
    if (!into) {
        into = more;
        return;
    }
    into->edits = into->edits || more->edits;
    into->records = into->records || more->records;
    if (into->why.isEmpty()) into->why = more->why;
}

QString Unwritten::question() const {
    if (edits && records)
        return QStringLiteral("Some of your edits and of the agent's conversation records aren't saved yet.");
    if (edits) return QStringLiteral("Some of your edits aren't saved yet.");
    return QStringLiteral("Some of the agent's conversation records aren't saved yet.");
}

QString Unwritten::explanation() const {
    const QString state = why.isEmpty() ? QStringLiteral("The notebook is still being written.")
                                        : QStringLiteral("They couldn't be written: %1.").arg(why);
    return state + QStringLiteral(
                       " If you quit now, they are lost. Keep the window open and they are saved as soon as "
                       "the notebook can be written.");
}

QString Unwritten::lostLine() const {
    const QString what = !records ? QStringLiteral("edits")
                         : edits  ? QStringLiteral("edits and the agent's conversation records")
                                  : QStringLiteral("the agent's conversation records");
    const QString state = why.isEmpty() ? QStringLiteral("the notebook was still being written") : why;
    return QStringLiteral("orvex-note: ending with %1 not written (%2): they are lost").arg(what, state);
}

}  // namespace qn
