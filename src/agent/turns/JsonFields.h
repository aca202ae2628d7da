#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

namespace qn {

// Typed reads of untyped JSON from providers: a value of another type reads as
// absent, so no reply shape can make a reader misbehave.

// A JSON number with an integral value that fits in 64 bits (not a Boolean).
std::optional<qint64> jsonInteger(const QJsonValue& value);
// A JSON string.
std::optional<QString> jsonString(const QJsonValue& value);
// A JSON object.
std::optional<QJsonObject> jsonObject(const QJsonValue& value);
// The elements of an array whose every element is an object; nothing for any other
// value (an array holding anything else included).
std::optional<QList<QJsonObject>> jsonObjectList(const QJsonValue& value);

}  // namespace qn
