/*
 * Imports credentials and S3 settings from old TOML files into the keychain. Each import parses
 * its file, writes the values it finds one by one, and renames the file only when every write
 * succeeded; otherwise the file keeps its name. Keychain write errors are turned into a false
 * result here, so callers learn the outcome by reading the keychain again.
 */
#include "config/LegacyCredentialFiles.h"

#include <QFile>
#include <optional>

#include "config/FileMoves.h"
#include "config/QNKeychain.h"
#include "config/TomlTextRead.h"
#include "core/Clock.h"
#include "core/Files.h"

namespace qn::config_detail {
namespace {

// The parsed file, or nothing when it is missing, unreadable, not UTF-8 or not TOML.
std::optional<toml::table> readToml(const QString& path) {
    const std::optional<QByteArray> bytes = tomltext::readFileBytes(path);
    if (!bytes) return std::nullopt;
    return tomltext::parse(*bytes);
}

// Writes one imported value; false when the keychain refused it.
bool importValue(const QString& service, const QString& account, const QString& value) {
    // The exception is caught per value, so that one refused account does not stop the import of
    // the others.
    try {
        QNKeychain::write(service, account, value);
        return true;
    } catch (const QNKeychain::Error&) {
        return false;
    }
}

}  // namespace

QString isoDateStamp() { return Clock::now().toUTC().toString(QStringLiteral("yyyyMMdd")); }

// Adds ".migrated-" and the UTC day as eight digits to the name. If that name is already taken,
// the file stays where it is and its permissions are not changed.
void renameMigratedTOML(const QString& dir, const QString& file) {
    const QString source = dir + u'/' + file;
    if (!QFile::exists(source)) return;
    const QString target = source + QStringLiteral(".migrated-") + isoDateStamp();
    if (!moveIfTargetFree(source, target)) return;
    QFile::setPermissions(target, kPrivateFile);
}

void migrateCredsTOML(const QString& dir, const QString& service) {
    const std::optional<toml::table> table = readToml(dir + QStringLiteral("/creds.toml"));
    if (!table) return;
    static const std::pair<std::string_view, const char*> kKeys[] = {
        {"anthropic_api_key", "anthropic"},
        {"deepgram_api_key", "deepgram"},
        {"youtube_api_key", "youtube"},
        {"grok_api_key", "grok"},
    };
    // Starts as true, so a valid file with none of the four keys is moved aside too.
    bool allWritten = true;
    for (const auto& [key, account] : kKeys) {
        if (const std::optional<QString> value = tomltext::stringValue(table->get(key))) {
            // importValue() stands left of && so that it runs even after an earlier failure: if
            // "anthropic" is refused, "deepgram" is still written.
            allWritten = importValue(service, QString::fromLatin1(account), *value) && allWritten;
        }
    }
    if (allWritten) renameMigratedTOML(dir, QStringLiteral("creds.toml"));
}

void migrateS3TOML(const QString& dir, const QString& service) {
    const std::optional<toml::table> table = readToml(dir + QStringLiteral("/s3.toml"));
    if (!table) return;
    const std::optional<QString> bucket = tomltext::stringValue(table->get("bucket"));
    const std::optional<QString> region = tomltext::stringValue(table->get("region"));
    const std::optional<QString> accessKeyID = tomltext::stringValue(table->get("access_key_id"));
    const std::optional<QString> secretAccessKey = tomltext::stringValue(table->get("secret_access_key"));
    // All four required items are checked before the first write, so an incomplete file changes
    // nothing in the keychain and keeps its name.
    if (!bucket || !region || !accessKeyID || !secretAccessKey) return;
    bool allWritten = importValue(service, QStringLiteral("s3_bucket"), *bucket);
    allWritten = importValue(service, QStringLiteral("s3_region"), *region) && allWritten;
    allWritten = importValue(service, QStringLiteral("s3_access_key_id"), *accessKeyID) && allWritten;
    allWritten = importValue(service, QStringLiteral("s3_secret_access_key"), *secretAccessKey) && allWritten;
    const std::optional<QString> prefix = tomltext::stringValue(table->get("prefix"));
    // An empty prefix is not written, since readS3FromKeychain() reads a missing account as an
    // empty prefix anyway.
    if (prefix && !prefix->isEmpty()) {
        allWritten = importValue(service, QStringLiteral("s3_prefix"), *prefix) && allWritten;
    }
    if (allWritten) renameMigratedTOML(dir, QStringLiteral("s3.toml"));
}

}  // namespace qn::config_detail
