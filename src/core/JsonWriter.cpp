/*
 * Builds JSON text by appending straight to one byte buffer, with no tree in between. Two flags
 * carry the punctuation from call to call: one says a comma is due before the next item, the other
 * that a member name was just written. Each value or opening bracket first settles those flags,
 * then appends its text. Nesting is not tracked, so callers must balance begin and end calls and
 * give each key exactly one value.
 */
#include "core/JsonWriter.h"

#include <QLocale>

#include <QJsonArray>
#include <QJsonObject>
#include <cmath>

namespace qn {

// A value right after its key takes no comma, and clears the flag so that the next item is treated
// normally.
void JsonWriter::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (needComma_) out_.append(',');
}

void JsonWriter::beginObject() {
    separate();
    out_.append('{');
    // The first item inside takes no comma. No stack is needed for the outer level: closing a
    // container sets the flag again, since the container is itself a finished item there.
    needComma_ = false;
}

void JsonWriter::endObject() {
    out_.append('}');
    needComma_ = true;
}

void JsonWriter::beginArray() {
    separate();
    out_.append('[');
    needComma_ = false;
}

void JsonWriter::endArray() {
    out_.append(']');
    needComma_ = true;
}

void JsonWriter::key(QStringView name) {
    // Handles its own comma instead of calling separate(), which would use up afterKey_. For a
    // second member after {"a":1 this appends ,"b": and the value that follows adds no comma.
    if (needComma_) out_.append(',');
    appendString(out_, name);
    out_.append(':');
    afterKey_ = true;
    needComma_ = false;
}

void JsonWriter::value(QStringView text) {
    separate();
    appendString(out_, text);
    needComma_ = true;
}

void JsonWriter::boolValue(bool b) {
    separate();
    out_.append(b ? "true" : "false");
    needComma_ = true;
}

void JsonWriter::value(qint64 n) {
    separate();
    out_.append(QByteArray::number(n));
    needComma_ = true;
}

void JsonWriter::value(double d) {
    separate();
    // JSON has no notation for infinities or not-a-number.
    if (!std::isfinite(d)) {
        out_.append("null");
    } else if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0) {
        out_.append(QByteArray::number(static_cast<qint64>(d)));
    } else {
        // The shortest text that reads back as the same double (6.2, not 6.2000000000000002).
        out_.append(QByteArray::number(d, 'g', QLocale::FloatingPointShortest));
    }
    needComma_ = true;
}

void JsonWriter::null() {
    separate();
    out_.append("null");
    needComma_ = true;
}

void JsonWriter::raw(const QByteArray& json) {
    separate();
    out_.append(json);
    needComma_ = true;
}

void JsonWriter::json(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Null:
    // Undefined has no JSON form and is written as null, so a key already written still gets a
    // value.
    case QJsonValue::Undefined:
        null();
        break;
    case QJsonValue::Bool:
        value(v.toBool());
        break;
    case QJsonValue::Double:
        value(v.toDouble());
        break;
    case QJsonValue::String:
        value(QStringView(v.toString()));
        break;
    case QJsonValue::Array: {
        beginArray();
        const QJsonArray a = v.toArray();
        for (const QJsonValue& e : a) json(e);
        endArray();
        break;
    }
    case QJsonValue::Object: {
        beginObject();
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            key(it.key());
            json(it.value());
        }
        endObject();
        break;
    }
    }
}

void JsonWriter::appendString(QByteArray& out, QStringView text) {
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    // A lower bound: the text plus two quotes. Escapes make the buffer grow further.
    out.reserve(out.size() + utf8.size() + 2);
    out.append('"');
    for (char ch : utf8) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and fall into the
        // control character branch below.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '/': out.append("\\/"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (c < 0x20) {
                const char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out.append(esc, 6);
            } else {
                out.append(static_cast<char>(c));
            }
        }
    }
    out.append('"');
}

}  // namespace qn
