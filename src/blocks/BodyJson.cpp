#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include "blocks/Block.h"
#include "core/JsonWriter.h"

namespace qn {
namespace {

[[noreturn]] void fail(const QString& why) {
    throw BodyDecodeError(QStringLiteral("The card body could not be read: %1.").arg(why));
}

[[noreturn]] void failAt(qsizetype index, const QString& why) {
    fail(QStringLiteral("block %1 %2").arg(index + 1).arg(why));
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-16 unit of the four hex digits at `p`, or -1.
int hexUnit(const char* p, const char* end) {
    if (end - p < 4) return -1;
    int unit = 0;
    for (int k = 0; k < 4; ++k) {
        const int v = hexValue(p[k]);
        if (v < 0) return -1;
        unit = unit * 16 + v;
    }
    return unit;
}

bool isDigit(const char* p, const char* begin, const char* end) {
    return p >= begin && p < end && *p >= '0' && *p <= '9';
}

// Checks JSON text that the Qt parser has accepted for what that parser lets through
// but JSON forbids: inside strings raw control characters, unknown escapes ("\x" would
// quietly read as "x") and \u escapes of surrogates that are not a proper pair (which
// would quietly read as "?"); outside them numbers with a bare decimal point (".5",
// "1.", "1.e5"). The string faults would change the text on the next save, and all of
// them are not JSON, so such a body is refused, as a strict decoder does. Returns a
// reason, or nothing.
const char* strictJsonFault(const QByteArray& json) {
    const char* const begin = json.constData();
    const char* p = begin;
    const char* const end = p + json.size();
    bool inString = false;
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p++);
        if (!inString) {
            if (c == '"') inString = true;
            // Outside strings a point can only be part of a number: it needs a digit on
            // either side.
            if (c == '.' && (!isDigit(p - 2, begin, end) || !isDigit(p, begin, end)))
                return "a number that is not JSON";
            continue;
        }
        if (c == '"') {
            inString = false;
            continue;
        }
        if (c < 0x20) return "a raw control character inside a string";
        if (c != '\\') continue;
        if (p >= end) return "a broken escape";
        const char e = *p++;
        switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            continue;
        case 'u':
            break;
        default:
            return "an unknown escape";
        }
        const int unit = hexUnit(p, end);
        if (unit < 0) return "a broken escape";
        p += 4;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return "an unpaired surrogate escape";
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return "an unpaired surrogate escape";
            const int low = hexUnit(p + 2, end);
            if (low < 0xDC00 || low > 0xDFFF) return "an unpaired surrogate escape";
            p += 6;
        }
    }
    return nullptr;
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
        QString shown = typeName.left(40);
        if (shown.size() < typeName.size()) shown += QStringLiteral("…");
        failAt(index, QStringLiteral("has the unknown type \"%1\"").arg(shown));
    }

    const auto data = o.constFind(QLatin1String("data"));
    if (data == o.constEnd()) failAt(index, QStringLiteral("has no \"data\""));

    Block b;
    b.id = id->toString();
    b.type = *kind;
    b.data = data->isString() ? BlockData::text(data->toString()) : BlockData::empty();

    const auto artifact = o.constFind(QLatin1String("artifactID"));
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
        b.metadata = std::move(map);
    }
    return b;
}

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
    const QJsonDocument doc = QJsonDocument::fromJson(bodyJsonUtf8, &error);
    if (error.error != QJsonParseError::NoError)
        fail(QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset));
    if (!doc.isArray()) fail(QStringLiteral("it is not a JSON array"));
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
