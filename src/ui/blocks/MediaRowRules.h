#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

#include "blocks/Block.h"

namespace qn::ui {

// The rules of the audio, transcript, translation and picture rows of the card editor,
// as plain functions of the block (the views only draw what these say).

// The 17 target languages of the "Translate" menus, in menu order; the name goes to the
// translator unchanged.
const QStringList& translationLanguages();

// A metadata value; none when the block has no metadata or no such key.
std::optional<QString> metaValue(const Block& block, const QString& key);

// The audio row's length label: "duration_s" read strictly as a number ("12.34" ->
// "12.3s"); "Audio" for a missing key or any text that is not wholly a number.
QString durationText(const Block& block);

// Whether a row offers its actions for `text`: something is left after trimming spaces
// and tabs from both ends (line breaks are not trimmed).
bool hasActionText(const QString& text);

// Transcript and imported-document rows.
bool isLiveTranscript(const Block& block);       // "source" is exactly "live"
bool isFormatPending(const Block& block);        // "format_status" is exactly "pending"
bool hasFormattedVersion(const Block& block);    // "formatted_md" is present (even empty)
// "formatted_md" when present, else the block's text.
QString displaySource(const Block& block);

// The first `count` user-perceived characters of `text` and whether there are more.
// Reads only as much of the text as it needs, so a huge text costs what a short one does.
struct GraphemeCut {
    QString text{};
    bool more = false;
};
GraphemeCut firstGraphemes(const QString& text, qsizetype count);

// What the transcript row shows below its header.
struct TranscriptContent {
    bool shown = false;      // false: no text and no toggle (empty source, or formatting)
    QString text{};          // the source, or its first 600 characters while collapsed
    bool hasToggle = false;  // the source is longer than 600 characters
};
inline constexpr qsizetype kTranscriptPreviewGraphemes = 600;
TranscriptContent transcriptContent(const Block& block, bool expanded);

// An address the views may open: http or https with a host. Other schemes (file:,
// javascript:, custom handlers) are never opened from a card.
std::optional<QUrl> openableWebURL(const QString& text);

// The translation row's header: "language" when the key is present (even empty), else
// "Translation".
QString translationLabel(const Block& block);

// The photo placeholder's label: "filename" when present (even empty), else "Photo".
QString photoPlaceholderLabel(const Block& block);

}  // namespace qn::ui
