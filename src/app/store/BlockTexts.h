#pragma once

#include <QString>
#include <optional>

#include "blocks/Block.h"

namespace qn::blocktexts {

// Numbers in block metadata: decimal digits with "." as the decimal mark in every locale.
QString oneDecimal(double value);
// The lines of a text split at every line feed (an empty text has one line).
qsizetype lineCount(const QString& text);
// The token estimate of a log: its UTF-8 length divided by 4, rounded down.
qsizetype tokenEstimate(const QString& text);
// The words of a text: the pieces between white-space characters, empty ones dropped.
qsizetype wordCount(const QString& text);
// The text without white space and line breaks at both ends.
QString trimmed(const QString& text);

// A new "transcript" block of `text` made from the block `sourceBlockID` ("source_block_id",
// "source": "live", "batch", "file"...).
Block transcriptBlock(const QString& text, const QString& sourceBlockID, const QString& source);
// A new "translation" block of `text` in `language`, naming the block it translates when given.
Block translationBlock(const QString& text, const QString& language,
                       const std::optional<QString>& sourceBlockID = std::nullopt);

// Toasts shown when a write cannot be made.
QString unreadableCardToast();

}  // namespace qn::blocktexts
