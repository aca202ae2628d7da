#pragma once

#include <QByteArray>
#include <QString>

namespace qn {

// One tool offered to the model.
struct AgentTool {
    QString name;              // as registered, dotted ("card.append_text")
    QString description;       // may be empty
    QByteArray inputSchemaJSON;  // UTF-8 JSON text of the input schema, expected to be one object

    AgentTool(QString nameArg, QString descriptionArg, QByteArray inputSchemaJSONArg)
        : name(std::move(nameArg)), description(std::move(descriptionArg)),
          inputSchemaJSON(std::move(inputSchemaJSONArg)) {}

    friend bool operator==(const AgentTool&, const AgentTool&) = default;
};

}  // namespace qn
