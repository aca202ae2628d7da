#include "config/LegacyCredentialFiles.h"

#include <QFile>
#include <QStringDecoder>
#include <optional>
#include <toml++/toml.h>

#include "config/FileMoves.h"
#include "config/QNKeychain.h"
#include "core/Clock.h"
#include "core/Files.h"

namespace qn::config_detail {
namespace {

// A credential file is a handful of lines; anything much bigger is not one.
constexpr qint64 kMaxLegacyFileBytes = 1024 * 1024;

// The parsed file, or nothing when it is missing, unreadable, not UTF-8 or not TOML.
std::optional<toml::table> readToml(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.read(kMaxLegacyFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxLegacyFileBytes) return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)utf8.decode(bytes);
    if (utf8.hasError()) return std::nullopt;
    try {
        return toml::parse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    } catch (const toml::parse_error&) {
        return std::nullopt;  // the description quotes nothing we would show anyway
    }
}

std::optional<QString> topLevelString(const toml::table& table, std::string_view key) {
    if (const auto* value = table.get_as<std::string>(key)) return QString::fromStdString(value->get());
    return std::nullopt;
}

// Writes one imported value; false when the keychain refused it.
bool importValue(const QString& service, const QString& account, const QString& value) {
    try {
        QNKeychain::write(service, account, value);
        return true;
    } catch (const QNKeychain::Error&) {
        return false;
    }
}

}  // namespace

QString isoDateStamp() { return Clock::now().toUTC().toString(QStringLiteral("yyyyMMdd")); }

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
    bool allWritten = true;
    for (const auto& [key, account] : kKeys) {
        if (const std::optional<QString> value = topLevelString(*table, key)) {
            allWritten = importValue(service, QString::fromLatin1(account), *value) && allWritten;
        }
    }
    if (allWritten) renameMigratedTOML(dir, QStringLiteral("creds.toml"));
}

void migrateS3TOML(const QString& dir, const QString& service) {
    const std::optional<toml::table> table = readToml(dir + QStringLiteral("/s3.toml"));
    if (!table) return;
    const std::optional<QString> bucket = topLevelString(*table, "bucket");
    const std::optional<QString> region = topLevelString(*table, "region");
    const std::optional<QString> accessKeyID = topLevelString(*table, "access_key_id");
    const std::optional<QString> secretAccessKey = topLevelString(*table, "secret_access_key");
    if (!bucket || !region || !accessKeyID || !secretAccessKey) return;
    bool allWritten = importValue(service, QStringLiteral("s3_bucket"), *bucket);
    allWritten = importValue(service, QStringLiteral("s3_region"), *region) && allWritten;
    allWritten = importValue(service, QStringLiteral("s3_access_key_id"), *accessKeyID) && allWritten;
    allWritten = importValue(service, QStringLiteral("s3_secret_access_key"), *secretAccessKey) && allWritten;
    const std::optional<QString> prefix = topLevelString(*table, "prefix");
    if (prefix && !prefix->isEmpty()) {
        allWritten = importValue(service, QStringLiteral("s3_prefix"), *prefix) && allWritten;
    }
    if (allWritten) renameMigratedTOML(dir, QStringLiteral("s3.toml"));
}

}  // namespace qn::config_detail
