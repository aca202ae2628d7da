#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <variant>

#include "blocks/Block.h"

namespace qn::ui {

// The rules of the log views (locked log and draft log), as plain code.
class LogBlockRules {
public:
    // The largest file a drop appends.
    static constexpr qint64 kMaxDroppedFileBytes = 50LL * 1024 * 1024;
    // Lines of a locked log's preview.
    static constexpr int kPreviewLines = 6;

    // "filename", else "log".
    static QString title(const std::optional<BlockMetadata>& metadata);
    // "<line_count> lines" with the stored text as written, "? lines" when missing.
    static QString storedLinesText(const std::optional<BlockMetadata>& metadata);
    // "~<token_count> tokens" when present and not empty.
    static std::optional<QString> tokensText(const std::optional<BlockMetadata>& metadata);
    // The first six "\n"-separated pieces of the text, joined again ("" for no text).
    static QString previewText(const BlockData& data);
    // The number of "\n"-separated pieces ("" counts 1).
    static qsizetype lineCount(const QString& text);
    // "<n> lines" of a live text.
    static QString liveLinesText(const QString& text);

    // Writes a draft log's text into the stored blocks: the block with `blockID` gets
    // `text`, the metadata `base` with "line_count" and "locked" = "false" set, and
    // `artifactID`. Returns false, changing nothing, when the block is gone or is no
    // longer a draft log (it was locked meanwhile: a late save must not unlock it).
    static bool applyDraftSave(QList<Block>& stored, const QString& blockID, const QString& text,
                               const std::optional<BlockMetadata>& base, const std::optional<QString>& artifactID);

    // The editor's text after appending a dropped file's content.
    static QString appended(const QString& text, const QString& content);

    // A dropped file read for appending: its text (UTF-8, else Latin-1), or why not.
    struct TooLarge {};
    struct Unreadable {};
    using DroppedFile = std::variant<QString, TooLarge, Unreadable>;
    // Blocking: reads the file (call it off the main thread).
    static DroppedFile readDroppedFile(const QString& path);
    // The bytes as text: UTF-8 when they are valid UTF-8, else Latin-1.
    static QString decodeFileText(const QByteArray& bytes);
    // "<name> is larger than 50 MB and was not appended".
    static QString tooLargeToast(const QString& fileName);
};

}  // namespace qn::ui
