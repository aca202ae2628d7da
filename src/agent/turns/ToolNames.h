#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include "agent/turns/AgentTool.h"

namespace qn {

// The names tools travel under on a provider's wire. Provider servers accept a function
// name only when it matches ^[a-zA-Z0-9_-]{1,64}$, while tools are known inside the
// program under their real names: dotted in-app names ("card.append_text") and whatever
// an external server calls its tools.
//
// One table is built per request from the tools it offers, and the same table reads
// the names the model sends back. A real name gets, in this order of preference:
// itself when it is already wire-safe; its dots as "__" ("card__append_text"), with
// every other character outside [a-zA-Z0-9_-] as "_" and cut to 64 characters; and,
// when that form is taken by another tool of the table, the readable part followed by
// "_" and a short hash of the real name. The table is the same whatever order the
// tools come in.
class ToolNameTable {
public:
    ToolNameTable() = default;
    explicit ToolNameTable(const QList<AgentTool>& tools);
    explicit ToolNameTable(const QStringList& realNames);

    // The wire name of a real name: its table entry, else its safe form (a name from
    // the history of a tool that is not offered any more).
    QString wireName(const QString& realName) const;
    // The real name of a wire name the model sent; a name that is not in the table is
    // returned as it came, so it reaches the caller as an unknown tool.
    QString realName(const QString& wireName) const;

    // True when `name` is accepted on every provider's wire.
    static bool isWireSafe(const QString& name);
    // The safe form of a name without looking at any other name: dots as "__", other
    // characters outside the safe set as "_", at most 64 characters ("_" when empty).
    static QString safeForm(const QString& realName);

    static constexpr qsizetype kMaxLength = 64;

private:
    QHash<QString, QString> toWire_;
    QHash<QString, QString> toReal_;
};

}  // namespace qn
