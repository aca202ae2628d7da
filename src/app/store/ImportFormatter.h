#pragma once

#include <QString>

#include "spells/Spell.h"

namespace qn {

// The Markdown reformatting of imported documents and new transcripts: the spell
// seeded as "<config dir>/spells/import_formatter.toml", the built-in spell used when
// that file cannot be loaded, and the request text.
namespace importformatter {

inline const QString spellID = QStringLiteral("import_formatter");

// The seeded file's text, byte for byte.
QString seedTOML();
// The built-in spell.
Spell builtInSpell();
// The one user message sent for `text`.
QString request(const QString& text);

}  // namespace importformatter

// Collects the pieces of a streamed answer in arrival order.
class SummaryCollector {
public:
    void append(const QString& piece) { text_ += piece; }
    const QString& text() const { return text_; }

private:
    QString text_;
};

}  // namespace qn
