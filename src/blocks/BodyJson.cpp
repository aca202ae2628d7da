/*
 * Reads card-body JSON into blocks and writes blocks back as JSON. Reading parses the bytes,
 * requires an array, applies the stricter syntax check and then decodes the elements in order; the
 * first problem throws BodyDecodeError, so a caller gets the full list or none. Writing a list and
 * writing a single block share writeBlock, which keeps both forms identical. Object members that
 * decodeBlock does not look up are dropped, so they do not survive a read followed by a write.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include "blocks/Block.h"
#include "core/JsonWriter.h"
#include "core/StrictJson.h"

namespace qn {
namespace {

[[noreturn]] void fail(const QString& why) {
    throw BodyDecodeError(QStringLiteral("The card body could not be read: %1.").arg(why));
}

// Takes the zero-based position and reports it one-based: index 0 reads as "block 1". The free
// text goes in with the last arg(), so a "%1" inside a type name is not taken for a placeholder.
[[noreturn]] void failAt(qsizetype index, const QString& why) {
    fail(QStringLiteral("block %1 %2").arg(index + 1).arg(why));
}

Block decodeBlock(const QJsonValue& element, qsizetype index) {
    if (!element.isObject()) failAt(index, QStringLiteral("is not a JSON object"));
    const QJsonObject o = element.toObject();

    const auto id = o.constFind(QLatin1String("id"));
    if (id == o.constEnd() || !id->isString())
        failAt(index, QStringLiteral("has no text \"id\""));

    const auto type = o.constFind(QLatin1String("type"));
    if (type == o.constEnd() || !type->isString())
        failAt(index, QStringLiteral("has no text \"type\""));
    const QString typeName = type->toString();
    const std::optional<BlockType> kind = blockTypeFromRaw(typeName);
    if (!kind) {
        // Quotes at most 40 code units of the name, so a huge value cannot flood the message.
        QString shown = typeName.left(40);
        if (shown.size() < typeName.size()) shown += QStringLiteral("…");
        failAt(index, QStringLiteral("has the unknown type \"%1\"").arg(shown));
    }

    const auto data = o.constFind(QLatin1String("data"));
    if (data == o.constEnd()) failAt(index, QStringLiteral("has no \"data\""));

    Block b;
    b.id = id->toString();
    b.type = *kind;
    // The key must exist, but a value that is not a string, null included, becomes the empty
    // payload. An empty string stays a text, distinct from that.
    b.data = data->isString() ? BlockData::text(data->toString()) : BlockData::empty();

    const auto artifact = o.constFind(QLatin1String("artifactID"));
    // Null counts as absent here and for the metadata below.
    if (artifact != o.constEnd() && !artifact->isNull()) {
        if (!artifact->isString()) failAt(index, QStringLiteral("has an \"artifactID\" that is not text"));
        b.artifactID = artifact->toString();
    }

    const auto metadata = o.constFind(QLatin1String("metadata"));
    if (metadata != o.constEnd() && !metadata->isNull()) {
        if (!metadata->isObject()) failAt(index, QStringLiteral("has a \"metadata\" that is not an object"));
        const QJsonObject m = metadata->toObject();
        BlockMetadata map;
        for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
            if (!it.value().isString())
                failAt(index, QStringLiteral("has a \"metadata\" value that is not text"));
            map.insert(it.key(), it.value().toString());
        }
        // An empty object is kept as a present, empty map, so it is written back as {} and not
        // left out.
        b.metadata = std::move(map);
    }
    return b;
}

// Writes "data" even for an empty payload, as null, because decodeBlock refuses a block without
// that key. The two optional members are left out when unset.
void writeBlock(JsonWriter& w, const Block& b) {
    w.beginObject();
    w.key(u"id");
    w.value(b.id);
    w.key(u"type");
    w.value(rawValue(b.type));
    w.key(u"data");
    if (b.data.isText())
        w.value(*b.data.optionalText());
    else
        w.null();
    if (b.artifactID) {
        w.key(u"artifactID");
        w.value(*b.artifactID);
    }
    if (b.metadata) {
        w.key(u"metadata");
        w.beginObject();
        for (auto it = b.metadata->constBegin(); it != b.metadata->constEnd(); ++it) {
            w.key(it.key());
            w.value(it.value());
        }
        w.endObject();
    }
    w.endObject();
}

}  // namespace

QList<Block> blocks(const QByteArray& bodyJsonUtf8) {
    QJsonParseError error{};
    // A raw U+FEFF that starts a text would be dropped by the parser.
    const QJsonDocument doc = QJsonDocument::fromJson(withEscapedByteOrderMarks(bodyJsonUtf8), &error);
    // Checked before the array test, since a failed parse leaves a null document that would be
    // reported as merely not an array.
    if (error.error != QJsonParseError::NoError)
        fail(QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset));
    if (!doc.isArray()) fail(QStringLiteral("it is not a JSON array"));
    // Looks at the bytes as given, before byte order marks were escaped, and can refuse text that
    // Qt's parser accepted.
    if (const char* fault = strictJsonFault(bodyJsonUtf8))
        fail(QStringLiteral("it holds %1").arg(QLatin1String(fault)));

    const QJsonArray array = doc.array();
    QList<Block> list;
    list.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) list.append(decodeBlock(array.at(i), i));
    return list;
}

QList<Block> blocks(const QString& bodyJson) { return blocks(bodyJson.toUtf8()); }

QString bodyJSON(const QList<Block>& list) {
    JsonWriter w;
    w.beginArray();
    for (const Block& b : list) writeBlock(w, b);
    w.endArray();
    return QString::fromUtf8(w.take());
}

QByteArray blockJSONBytes(const Block& block) {
    JsonWriter w;
    writeBlock(w, block);
    return w.take();
}

}  // namespace qn
