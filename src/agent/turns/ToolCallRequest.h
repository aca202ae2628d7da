#pragma once

#include <QByteArray>
#include <QString>

namespace qn {

// One tool call the model asked for.
struct ToolCallRequest {
    QString id;          // the provider's id of the call; a later tool message quotes it
    QString name;        // dotted tool name, already mapped back from the provider's form
    QByteArray inputJSON;  // UTF-8 JSON text of the arguments as the model produced it; may be empty

    ToolCallRequest(QString idArg, QString nameArg, QByteArray inputJSONArg)
        : id(std::move(idArg)), name(std::move(nameArg)), inputJSON(std::move(inputJSONArg)) {}

    friend bool operator==(const ToolCallRequest&, const ToolCallRequest&) = default;
};

}  // namespace qn
