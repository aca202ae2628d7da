#pragma once

#include <QString>
#include <optional>

namespace qn {

// Ids that name files (a named spell's id, a tier's folder or card id) must be plain
// file-name parts: not empty, and without "/", "\", ".." or NUL, so that nothing is
// ever read or written outside the spell folder.

// Why `id` cannot be used, or nothing when it can. `what` names the id in the text
// ("spell id", "folder id", "card id").
std::optional<QString> spellIdProblem(const QString& id, const QString& what = QStringLiteral("spell id"));

// Throws SpellError with spellIdProblem()'s text when the id cannot be used.
void requireUsableSpellId(const QString& id, const QString& what = QStringLiteral("spell id"));

}  // namespace qn
