#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include "app/catalog/CatalogEntry.h"
#include "config/McpServerList.h"

namespace qn {

// ---- The catalog setup sheet ----

// True when every required credential holds more than spaces and tabs and the command
// line holds more than spaces and tabs and parses to at least one argument (an empty
// command is never installed).
bool setupSheetIsValid(const CatalogEntry& entry, const QMap<QString, QString>& envValues, const QString& commandLine);
// What keeps "Install" disabled, as one line ("Fill in SLACK_BOT_TOKEN and SLACK_TEAM_ID
// to install."); empty exactly when setupSheetIsValid().
QString setupSheetMissing(const CatalogEntry& entry, const QMap<QString, QString>& envValues, const QString& commandLine);

// The record "Install" hands back: the entry's name, "stdio", the parsed command line,
// and each credential trimmed, blank ones left out.
MCPServerConfig setupSheetServer(const CatalogEntry& entry, const QMap<QString, QString>& envValues,
                                 const QString& commandLine);

// ---- The custom server form ----

// One editable environment row; `id` tells rows apart for display and removal.
struct EnvRow {
    QUuid id;
    QString key;
    QString value;
};

EnvRow newEnvRow(const QString& key = {}, const QString& value = {});

// The rows an edit starts with: `env` sorted by key, code point by code point after NFC.
QList<EnvRow> envRowsForEditing(const QMap<QString, QString>& env);

// Keys trimmed, blank keys dropped, values as typed, the last duplicate wins.
QMap<QString, QString> envFromRows(const QList<EnvRow>& rows);

// Name and command line not blank (spaces and tabs only count as blank), and the
// command parses to at least one argument.
bool serverFormIsValid(const QString& name, const QString& commandLine);
// What keeps "Save" disabled, as one line ("Enter a name and a command to save."); empty
// exactly when serverFormIsValid().
QString serverFormMissing(const QString& name, const QString& commandLine);

// The record "Save" hands back: trimmed name, "stdio", parsed command, envFromRows().
MCPServerConfig serverFormServer(const QString& name, const QString& commandLine, const QList<EnvRow>& rows);

}  // namespace qn
