/*
 * Small helpers that format numbers, measure text and build new transcript and translation blocks;
 * none keeps state of its own, so they can be called in any order.
 */
#include "app/store/BlockTexts.h"

#include "blocks/Ulid.h"

#include <charconv>

namespace qn::blocktexts {

QString oneDecimal(double value) {
    // Correctly rounded like printf's "%.1f" (1234567.25 gives 1234567.2), with "." in
    // every locale.
    char buffer[400];
    // The largest double has 309 digits before the point, so with sign, point and one decimal it
    // needs 312 characters and fits. to_chars writes no terminating zero, so the length comes from
    // result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    if (result.ec != std::errc()) return QStringLiteral("0.0");
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

qsizetype lineCount(const QString& text) { return text.count(QLatin1Char('\n')) + 1; }

// Counts bytes, not characters: three characters of three bytes each give 9 / 4 = 2.
qsizetype tokenEstimate(const QString& text) { return text.toUtf8().size() / 4; }

qsizetype wordCount(const QString& text) {
    // A word is counted at its first character, when inWord turns true: " a  b" gives 2, a blank
    // text 0.
    qsizetype count = 0;
    bool inWord = false;
    for (const QChar c : text) {
        if (c.isSpace()) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

QString trimmed(const QString& text) { return text.trimmed(); }

QString unreadableCardToast() {
    return QStringLiteral("This card's contents can't be read, so it was left unchanged.");
}

Block transcriptBlock(const QString& text, const QString& sourceBlockID, const QString& source) {
    return Block{ULID::generate(), BlockType::Transcript, BlockData::text(text), std::nullopt,
                 BlockMetadata{{QStringLiteral("source_block_id"), sourceBlockID}, {QStringLiteral("source"), source}}};
}

Block translationBlock(const QString& text, const QString& language, const std::optional<QString>& sourceBlockID) {
    BlockMetadata meta{{QStringLiteral("language"), language}};
    // Without a source the key is left out, not stored empty.
    if (sourceBlockID) meta.insert(QStringLiteral("source_block_id"), *sourceBlockID);
    return Block{ULID::generate(), BlockType::Translation, BlockData::text(text), std::nullopt, meta};
}

}  // namespace qn::blocktexts
