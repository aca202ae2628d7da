#include "app/runner/ToolCallRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace qn {

namespace {

// The arguments as a JSON value: an object or array as parsed, anything else {}.
QJsonValue inputValue(const QByteArray& inputJSON) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(inputJSON, &error);
    if (error.error != QJsonParseError::NoError) return QJsonObject();
    if (doc.isObject()) return doc.object();
    if (doc.isArray()) return doc.array();
    return QJsonObject();
}

}  // namespace

std::optional<QString> ToolCallRecords::encodeToolCalls(const QList<ToolCallRequest>& calls) {
    QJsonArray array;
    for (const ToolCallRequest& call : calls) {
        QJsonObject object;
        object.insert(QStringLiteral("id"), call.id);
        object.insert(QStringLiteral("name"), call.name);
        object.insert(QStringLiteral("input"), inputValue(call.inputJSON));
        array.append(object);
    }
    const QByteArray bytes = QJsonDocument(array).toJson(QJsonDocument::Compact);
    if (bytes.isEmpty()) return std::nullopt;
    return QString::fromUtf8(bytes);
}

std::optional<QList<ToolCallRequest>> ToolCallRecords::decodeToolCalls(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    const QJsonArray array = doc.array();
    for (const QJsonValue& element : array) {
        if (!element.isObject()) return std::nullopt;
    }
    QList<ToolCallRequest> calls;
    for (const QJsonValue& element : array) {
        const QJsonObject object = element.toObject();
        const QJsonValue id = object.value(QStringLiteral("id"));
        const QJsonValue name = object.value(QStringLiteral("name"));
        if (!id.isString() || !name.isString()) continue;
        QByteArray input;
        if (!object.contains(QStringLiteral("input"))) {
            input = QByteArrayLiteral("{}");
        } else {
            const QJsonValue value = object.value(QStringLiteral("input"));
            if (value.isObject()) {
                input = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
            } else if (value.isArray()) {
                input = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
            }
        }
        calls.append(ToolCallRequest(id.toString(), name.toString(), input));
    }
    return calls;
}

bool ToolCallRecords::detectNarratedToolCall(const QString& text) {
    if (text.isEmpty()) return false;
    static const char* const toolNames[] = {
        "card.create",   "card__create",   "card_create",      "card.update",   "card__update",
        "card_update",   "notebook.search", "notebook__search", "folder.create", "folder__create",
    };
    static const char* const phrases[] = {
        "i will use",    "i'll use",      "i will call", "let me call", "let me use",
        "let's use",     "i will create", "i'll create", "use the",     "will use the",
    };
    const QString lower = text.toLower();
    bool namesTool = false;
    for (const char* name : toolNames) {
        if (lower.contains(QLatin1String(name))) {
            namesTool = true;
            break;
        }
    }
    if (!namesTool) return false;
    for (const char* phrase : phrases) {
        if (lower.contains(QLatin1String(phrase))) return true;
    }
    return false;
}

}  // namespace qn
