#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringView>
#include <concepts>

namespace qn {

// Compact JSON writer for bytes that must match exactly: members are written in the
// order they are added, no whitespace, "/" escaped as "\/", control characters as
// \b \f \n \r \t or \u00XX, everything else outside ASCII as UTF-8.
class JsonWriter {
public:
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // Member name inside an object; the next value call writes its value.
    void key(QStringView name);
    void value(QStringView text);
    void value(const QString& text) { value(QStringView(text)); }
    void value(const char* text) { value(QString::fromUtf8(text)); }
    // Only a real bool: a pointer or string literal must never turn into true.
    template <typename B>
        requires std::same_as<B, bool>
    void value(B b) { boolValue(b); }
    void value(const char16_t* text) { value(QStringView(text)); }
    void value(qint64 n);
    void value(int n) { value(static_cast<qint64>(n)); }
    void value(double d);
    void null();
    // Writes a QJsonValue (objects with their members in QJsonObject's key order).
    void json(const QJsonValue& v);
    // Inserts already encoded JSON as one value.
    void raw(const QByteArray& json);

    const QByteArray& bytes() const { return out_; }
    QByteArray take() { return std::move(out_); }

    // Appends `text` as a quoted JSON string to `out`.
    static void appendString(QByteArray& out, QStringView text);

private:
    void separate();
    void boolValue(bool b);
    QByteArray out_;
    bool needComma_ = false;
    bool afterKey_ = false;
};

}  // namespace qn
