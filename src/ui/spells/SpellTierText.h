#pragma once

#include <QString>
#include <optional>

#include "spells/SpellTier.h"

namespace qn {
class SpellTierStore;
}

namespace qn::ui {

// What the tier editor shows when it (re)loads a tier: the file's text, or the seed of
// a fresh tier when there is no file. A file that exists but cannot be shown (not UTF-8,
// unreadable, a folder, a symbolic link) is not taken for a missing one: the seed is
// shown under an error, so a Save is never invited to replace it unknowingly.
struct TierTextLoad {
    QString path;                  // the file a Save writes; empty when the tier's id is refused
    QString text;                  // the file's text, or the seed
    bool seeded = false;           // `text` is the seed
    std::optional<QString> error;  // "could not read <path>: …", or why the id is refused
    bool crlf = false;             // the file breaks its lines with "\r\n"
};

// Reads the tier's file. Blocking (it reads the disk): run it off the main thread.
TierTextLoad loadTierText(const SpellTierStore& store, const SpellTier& tier);

// The text to store for what the editor holds. `raw` is QTextDocument::toRawText():
// paragraph breaks (U+2029) become "\n" ("\r\n" when the file used CRLF); everything
// else, non-breaking spaces included, is kept, so a file opened and saved unchanged is
// written back byte for byte.
QString fileTextFromEditor(const QString& raw, bool crlf);

}  // namespace qn::ui
