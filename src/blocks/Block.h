#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <array>
#include <optional>
#include <set>

#include "core/Error.h"

namespace qn {

// The 22 kinds of block, in their stored order.
enum class BlockType {
    Text,
    Divider,
    LlmReply,
    ToolCall,
    Citation,
    Audio,
    Photo,
    Video,
    Drawing,
    Transcript,
    Translation,
    Summary,
    Ocr,
    UrlIngest,
    YoutubeSearch,
    FileImport,
    DraftLog,
    Log,
    Map,
    MapSearch,
    Ansi,
    Parallel,
};

// All kinds in declaration order.
const std::array<BlockType, 22>& allBlockTypes();
// Stored name ("llm_reply", ...).
QString rawValue(BlockType type);
// Kind for a stored name, matched exactly; nothing for any other text.
std::optional<BlockType> blockTypeFromRaw(QStringView name);

// The five categories; every kind is in exactly one. Namespace-scope constants: read
// them from functions, not from other files' static initialisers.
extern const std::set<BlockType> inlineTypes;
extern const std::set<BlockType> artifactTypes;
extern const std::set<BlockType> logTypes;
extern const std::set<BlockType> locationTypes;
extern const std::set<BlockType> compositeTypes;

// A block's payload: a text (possibly empty) or nothing.
class BlockData {
public:
    static BlockData text(QString t) { return BlockData(std::move(t)); }
    static BlockData empty() { return BlockData(); }
    BlockData() = default;

    bool isText() const { return text_.has_value(); }
    bool isEmpty() const { return !text_.has_value(); }
    // The text; the empty text for an empty payload.
    QString textValue() const { return text_.value_or(QString()); }
    const std::optional<QString>& optionalText() const { return text_; }

    bool operator==(const BlockData&) const = default;

private:
    explicit BlockData(QString t) : text_(std::move(t)) {}
    std::optional<QString> text_;
};

using BlockMetadata = QMap<QString, QString>;

struct Block {
    QString id{};
    BlockType type = BlockType::Text;
    BlockData data{};
    std::optional<QString> artifactID{};
    std::optional<BlockMetadata> metadata{};

    bool operator==(const Block&) const = default;
};

// Thrown by blocks() for any body text that is not a valid card body.
class BodyDecodeError : public Error {
public:
    using Error::Error;
};

// Decodes a card body (a JSON array of block objects). All or nothing.
QList<Block> blocks(const QString& bodyJson);
QList<Block> blocks(const QByteArray& bodyJsonUtf8);

// Encodes a block list as card-body JSON (compact, "/" escaped as "\/").
QString bodyJSON(const QList<Block>& list);
// The encoding of one block object (the element form used by the block trash and tools).
QByteArray blockJSONBytes(const Block& block);

// Plain search text of a card body: one line per block that has something to say.
QString deriveBodyText(const QList<Block>& list);

// 32-bit float samples to a complete 16-bit PCM WAV file.
QByteArray makeWAVData(const QList<float>& samples, double sampleRate, int channelCount);

// The length of 16-bit PCM WAV bytes: frames (the data chunk's size, cut to the bytes
// present, over the frame size) and the header's sample rate. None when the bytes are not
// a 16-bit PCM WAV with a data chunk.
struct WAVLength {
    quint64 frames = 0;
    quint32 sampleRate = 0;
    // frames / sampleRate (0 without a rate).
    double seconds() const { return sampleRate == 0 ? 0.0 : double(frames) / double(sampleRate); }
};
std::optional<WAVLength> wavLength(const QByteArray& wav);

}  // namespace qn
