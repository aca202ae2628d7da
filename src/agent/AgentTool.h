#pragma once

#include <QByteArray>
#include <QString>

namespace qn {

// One tool offered to the model.
struct AgentTool {
    QString name;              // as registered, dotted ("card.append_text")
    QString description;       // may be empty
    QByteArray inputSchemaJSON;  // UTF-8 JSON text of the input schema, expected to be one object

    AgentTool(QString name, QString description, QByteArray inputSchemaJSON)
        : name(std::move(name)), description(std::move(description)),
          inputSchemaJSON(std::move(inputSchemaJSON)) {}

    friend bool operator==(const AgentTool&, const AgentTool&) = default;
};

}  // namespace qn
