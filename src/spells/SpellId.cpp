/*
 * Decides whether an id may become part of a file name and words the refusal. The throwing form
 * only wraps the optional-returning one, so both apply the same tests.
 */
#include "spells/SpellId.h"

#include "spells/SpellError.h"

namespace qn {

std::optional<QString> spellIdProblem(const QString& id, const QString& what) {
    if (id.isEmpty()) return QStringLiteral("The %1 is empty.").arg(what);
    QString reason;
    // The first match wins: "../a" is reported for its "/", not for its "..".
    if (id.contains(QLatin1Char('/'))) reason = QStringLiteral("\"/\"");
    else if (id.contains(QLatin1Char('\\'))) reason = QStringLiteral("\"\\\"");
    else if (id.contains(QLatin1String(".."))) reason = QStringLiteral("\"..\"");
    else if (id.contains(QChar(u'\0'))) reason = QStringLiteral("a NUL character");
    if (reason.isEmpty()) return std::nullopt;
    QString shown = id;
    // Made printable only after the tests, which need the raw id.
    shown.replace(QChar(u'\0'), QStringLiteral("\\0"));
    if (shown.size() > 80) shown = shown.left(80) + QStringLiteral("…");
    return QStringLiteral("The %1 \"%2\" cannot name a file: it contains %3.").arg(what, shown, reason);
}

void requireUsableSpellId(const QString& id, const QString& what) {
    if (auto problem = spellIdProblem(id, what)) throw SpellError(*problem);
}

}  // namespace qn
