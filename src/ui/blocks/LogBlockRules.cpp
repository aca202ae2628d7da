/*
 * Holds the log views' decisions without any widget: the texts of the header and preview, the
 * write of a draft into the stored blocks, and the reading of a dropped file. The header texts
 * come from metadata and fall back when a key is missing, while the live count is taken from the
 * text itself. A dropped file passes a size check, a bounded read and then decoding, and its
 * outcome is returned as a variant rather than thrown.
 */
#include "ui/blocks/LogBlockRules.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace qn::ui {

namespace {
std::optional<QString> metaValue(const std::optional<BlockMetadata>& m, const char* k) {
    if (!m) return std::nullopt;
    const auto it = m->constFind(QLatin1String(k));
    if (it == m->constEnd()) return std::nullopt;
    return *it;
}
}  // namespace

QString LogBlockRules::title(const std::optional<BlockMetadata>& metadata) {
    return metaValue(metadata, "filename").value_or(QStringLiteral("log"));
}

QString LogBlockRules::storedLinesText(const std::optional<BlockMetadata>& metadata) {
    return metaValue(metadata, "line_count").value_or(QStringLiteral("?")) + QStringLiteral(" lines");
}

std::optional<QString> LogBlockRules::tokensText(const std::optional<BlockMetadata>& metadata) {
    const auto tokens = metaValue(metadata, "token_count");
    if (!tokens || tokens->isEmpty()) return std::nullopt;
    return QStringLiteral("~") + *tokens + QStringLiteral(" tokens");
}

QString LogBlockRules::previewText(const BlockData& data) {
    if (!data.isText()) return QString();
    // Splitting keeps empty pieces, so blank lines count towards the preview. A text with fewer
    // pieces than the limit comes back whole.
    const QStringList pieces = data.textValue().split(QLatin1Char('\n'));
    return pieces.mid(0, kPreviewLines).join(QLatin1Char('\n'));
}

// Counts separators plus one, so "a\nb" gives 2 and "a\n" gives 2 as well, the last piece being
// empty.
qsizetype LogBlockRules::lineCount(const QString& text) { return text.count(QLatin1Char('\n')) + 1; }

QString LogBlockRules::liveLinesText(const QString& text) {
    return QString::number(lineCount(text)) + QStringLiteral(" lines");
}

bool LogBlockRules::applyDraftSave(QList<Block>& stored, const QString& blockID, const QString& text,
                                   const std::optional<BlockMetadata>& base,
                                   const std::optional<QString>& artifactID) {
    for (Block& b : stored) {
        if (b.id != blockID) continue;
        if (b.type != BlockType::DraftLog) return false;
        // Starts from the caller's base and not from the stored block's metadata, so a key that
        // only the stored block has is dropped by the save.
        BlockMetadata meta = base.value_or(BlockMetadata{});
        meta.insert(QStringLiteral("line_count"), QString::number(lineCount(text)));
        meta.insert(QStringLiteral("locked"), QStringLiteral("false"));
        b = Block{blockID, BlockType::DraftLog, BlockData::text(text), artifactID, meta};
        return true;
    }
    return false;
}

QString LogBlockRules::appended(const QString& text, const QString& content) {
    return text.isEmpty() ? content : text + QLatin1Char('\n') + content;
}

QString LogBlockRules::decodeFileText(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end of the bytes count as an error instead of
    // being held back for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Storing the result as a QString runs the conversion, which must happen before hasError() is
    // asked.
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return text;
    // Latin-1 gives every byte a character, so this fallback cannot fail.
    return QString::fromLatin1(bytes);
}

LogBlockRules::DroppedFile LogBlockRules::readDroppedFile(const QString& path) {
    QFile f(path);
    // The isFile() test keeps folders and other non-regular paths from being opened at all.
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) return Unreadable{};
    if (f.size() > kMaxDroppedFileBytes) return TooLarge{};
    // Read one byte more than allowed: a file that grew meanwhile is refused too.
    const QByteArray bytes = f.read(kMaxDroppedFileBytes + 1);
    if (bytes.size() > kMaxDroppedFileBytes) return TooLarge{};
    return decodeFileText(bytes);
}

QString LogBlockRules::tooLargeToast(const QString& fileName) {
    return fileName + QStringLiteral(" is larger than 50 MB and was not appended");
}

}  // namespace qn::ui
