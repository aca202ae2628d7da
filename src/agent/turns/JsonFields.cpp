/*
 * Reads JSON values strictly by type: each function checks the type first, since Qt's own
 * conversions would return a default such as 0 or "" on a mismatch.
 */
#include "agent/turns/JsonFields.h"

#include <QJsonArray>
#include <cmath>

namespace qn {

std::optional<qint64> jsonInteger(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double d = value.toDouble();
    // Infinity equals its own truncation, so it needs the separate finite test; 3.0 passes and 3.5
    // does not.
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    // 2^63 itself does not fit; every double below it that is integral does.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
    // Reads the stored integer, not the double: 9007199254740993 would come out of `d` as
    // 9007199254740992.
    return value.toInteger(static_cast<qint64>(d));
}

std::optional<QString> jsonString(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<QJsonObject> jsonObject(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    return value.toObject();
}

std::optional<QList<QJsonObject>> jsonObjectList(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    const QJsonArray array = value.toArray();
    QList<QJsonObject> out;
    out.reserve(array.size());
    for (const QJsonValue& element : array) {
        // One foreign element rejects the whole list, while an empty array gives an empty list.
        if (!element.isObject()) return std::nullopt;
        out.append(element.toObject());
    }
    return out;
}

}  // namespace qn
