/*
 * Checks what the user typed into the catalog setup sheet or the custom server form and turns it
 * into a server record. For each of the two there is a validity test, a one-line hint that says
 * what is missing, and a function that builds the record. The record builders do not validate, so
 * the test has to pass before they are called.
 */
#include "app/catalog/ServerEnv.h"

#include <algorithm>

#include "app/catalog/ShellCommand.h"

namespace qn {

bool setupSheetIsValid(const CatalogEntry& entry, const QMap<QString, QString>& envValues, const QString& commandLine) {
    // A key the user never touched is absent from the map; value() then yields an empty string,
    // which counts as blank.
    for (const EnvKeySpec& spec : entry.envKeys)
        if (spec.required && trimSpaces(envValues.value(spec.key)).isEmpty()) return false;
    return !trimSpaces(commandLine).isEmpty() && !parseShellCommand(commandLine).isEmpty();
}

namespace {

// The exact opposite of the command test in both validity functions. They have to change together,
// or a hint could be empty while the button stays disabled.
bool blankCommand(const QString& commandLine) {
    return trimSpaces(commandLine).isEmpty() || parseShellCommand(commandLine).isEmpty();
}

// "a", "a and b", "a, b and c".
QString spokenList(const QStringList& items) {
    // value(0) gives an empty string for an empty list, where first() would not be allowed.
    if (items.size() <= 1) return items.value(0);
    return QStringList(items.mid(0, items.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           items.last();
}

}  // namespace

// Names follow the order of the entry's keys, with the command last. An untouched Slack sheet with
// a blank command gives "Fill in SLACK_BOT_TOKEN, SLACK_TEAM_ID and the command to install."
QString setupSheetMissing(const CatalogEntry& entry, const QMap<QString, QString>& envValues, const QString& commandLine) {
    QStringList keys;
    for (const EnvKeySpec& spec : entry.envKeys)
        if (spec.required && trimSpaces(envValues.value(spec.key)).isEmpty()) keys << spec.key;
    if (blankCommand(commandLine)) keys << QStringLiteral("the command");
    if (keys.isEmpty()) return {};
    return QStringLiteral("Fill in %1 to install.").arg(spokenList(keys));
}

MCPServerConfig setupSheetServer(const CatalogEntry& entry, const QMap<QString, QString>& envValues,
                                 const QString& commandLine) {
    MCPServerConfig server{.name = entry.name, .transport = QStringLiteral("stdio"),
                           .command = parseShellCommand(commandLine), .env = {}};
    // Goes by the entry's keys, not by the map, so values under other names are ignored.
    for (const EnvKeySpec& spec : entry.envKeys) {
        const QString value = trimSpaces(envValues.value(spec.key));
        if (!value.isEmpty()) server.env.insert(spec.key, value);
    }
    return server;
}

EnvRow newEnvRow(const QString& key, const QString& value) {
    // The random id keeps two rows apart even when both are still blank.
    return EnvRow{QUuid::createUuid(), key, value};
}

QList<EnvRow> envRowsForEditing(const QMap<QString, QString>& env) {
    struct Keyed {
        QList<uint> codePoints;
        QString key;
    };
    // QString's own order compares UTF-16 units, which puts U+1F600 (first unit D83D) before
    // U+FF21; comparing code points puts U+FF21 first. The normalised form serves only for
    // sorting, and the row keeps the key as it was stored.
    QList<Keyed> keys;
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        keys.append({it.key().normalized(QString::NormalizationForm_C).toUcs4(), it.key()});
    std::sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) { return a.codePoints < b.codePoints; });
    QList<EnvRow> rows;
    for (const Keyed& k : keys) rows.append(newEnvRow(k.key, env.value(k.key)));
    return rows;
}

QMap<QString, QString> envFromRows(const QList<EnvRow>& rows) {
    QMap<QString, QString> env;
    for (const EnvRow& row : rows) {
        const QString key = trimSpaces(row.key);
        // Rows " A " = 1 and "A" = 2 both trim to "A", and insert() replaces the value, leaving A
        // = 2. Values are not trimmed here, unlike the credentials of the setup sheet.
        if (!key.isEmpty()) env.insert(key, row.value);
    }
    return env;
}

bool serverFormIsValid(const QString& name, const QString& commandLine) {
    return !trimSpaces(name).isEmpty() && !trimSpaces(commandLine).isEmpty() &&
           !parseShellCommand(commandLine).isEmpty();
}

QString serverFormMissing(const QString& name, const QString& commandLine) {
    QStringList parts;
    if (trimSpaces(name).isEmpty()) parts << QStringLiteral("a name");
    if (blankCommand(commandLine)) parts << QStringLiteral("a command");
    if (parts.isEmpty()) return {};
    return QStringLiteral("Enter %1 to save.").arg(spokenList(parts));
}

// A blank command line would simply produce a record with an empty command, so serverFormIsValid()
// comes first.
MCPServerConfig serverFormServer(const QString& name, const QString& commandLine, const QList<EnvRow>& rows) {
    return MCPServerConfig{.name = trimSpaces(name), .transport = QStringLiteral("stdio"),
                           .command = parseShellCommand(commandLine), .env = envFromRows(rows)};
}

}  // namespace qn
