#pragma once

#include "spells/Spell.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace qn::spellfile {

// Reading and writing the text of one spell file. Readers never throw.

// The spell in the bytes of a spell file whose stem (file name without ".toml") is
// `stem`: nothing when the bytes are not valid UTF-8 or not valid TOML. Keys read:
// "name" (else the stem), "description" (else empty), "model" (else
// Spell::defaultModel), "system_prompt" (else empty), "tool_allowlist" (its string
// elements; else empty). A key of another type counts as missing; other keys are ignored.
// When the bytes are not a TOML document this reader takes, `error` (when given) says why.
std::optional<Spell> parse(const QByteArray& bytes, const QString& stem, QString* error = nullptr);

// The spell in the file at `path` read as above; nothing when the file cannot be read. A
// symbolic link reads as no file (the data folder's tier files). A file whose text this
// reader does not take is named on standard error, once.
std::optional<Spell> read(const QString& path, const QString& stem);

// The same for a named spell file in the configuration folder, the user's own: a
// symbolic link to a regular file reads as that file; a folder, a link to nothing or a
// file past the size bound is named on standard error, once.
std::optional<Spell> readUserSpell(const QString& path, const QString& stem);

// The text of a named spell file: every key present, "=" aligned, values escaped, the
// prompt in multi-line form when it has line feeds, a line feed at the end.
QString namedSpellToml(const Spell& spell);

// The text of a spell tier file: "name", "model", the prompt in multi-line form and
// "tool_allowlist", with no line feed after the last line.
QString tierSpellToml(const QString& name, const QString& model, const QString& systemPrompt,
                      const QStringList& toolAllowlist);

// True when `text` parses back to exactly these values (id and name included).
bool readsBackAs(const QByteArray& text, const Spell& spell);

}  // namespace qn::spellfile
