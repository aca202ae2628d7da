// Credentials and S3 backup settings: the keychain behind one process-wide cache.

#include <QFile>
#include <QFileInfo>
#include <map>
#include <mutex>

#include "config/Config.h"
#include "config/KeychainAccounts.h"
#include "config/LegacyCredentialFiles.h"
#include "config/QNKeychain.h"

namespace qn {

const QString Config::defaultKeychainService = QStringLiteral("org.orvexnote.credentials");

namespace {

using config_detail::kCredsAccounts;
using config_detail::kS3Accounts;

// The Creds fields in the order of kCredsAccounts.
constexpr std::array<std::optional<QString> Creds::*, 10> kCredsFields = {
    &Creds::anthropicAPIKey, &Creds::deepgramAPIKey,   &Creds::youtubeAPIKey, &Creds::grokAPIKey,
    &Creds::openaiAPIKey,    &Creds::googleAPIKey,     &Creds::openrouterAPIKey,
    &Creds::customBaseURL,   &Creds::customAPIKey,     &Creds::hfToken,
};

// One lock guards both maps; it is held only around map accesses, never across keychain
// or file work.
std::mutex g_cacheLock;
// Keyed by keychain service name. An entry whose ten fields are all absent is a valid one: it
// records that the keychain was read and held no credentials, so the next load need not ask again.
std::map<QString, Creds> g_credsCache;
std::map<QString, S3Config> g_s3Cache;

// Returns a copy made under the lock, so the caller can use it after another thread has replaced
// or erased the entry. Nothing means that the service is not cached, not that it has no
// credentials.
std::optional<Creds> cachedCreds(const QString& service) {
    std::lock_guard lock(g_cacheLock);
    const auto it = g_credsCache.find(service);
    if (it == g_credsCache.end()) return std::nullopt;
    return it->second;
}

// A miss covers both a service that was not read yet and one whose configuration is incomplete, so
// loadS3Config() has to go to the keychain in either case.
std::optional<S3Config> cachedS3(const QString& service) {
    std::lock_guard lock(g_cacheLock);
    const auto it = g_s3Cache.find(service);
    if (it == g_s3Cache.end()) return std::nullopt;
    return it->second;
}

// Replaces the whole entry. Callers do this after their keychain work, so an exception there
// leaves the previous entry standing.
void storeCreds(const QString& service, const Creds& creds) {
    std::lock_guard lock(g_cacheLock);
    g_credsCache[service] = creds;
}

void storeS3(const QString& service, const S3Config& config) {
    std::lock_guard lock(g_cacheLock);
    g_s3Cache[service] = config;
}

// The ten reads, made together; throws QNKeychain::Error when the keychain cannot be read.
Creds readCredsFromKeychain(const QString& service) {
    QStringList accounts;
    for (const QString& account : kCredsAccounts) accounts.append(account);
    const QMap<QString, std::optional<QString>> values = QNKeychain::readMany(service, accounts);
    Creds creds;
    // Field and account are paired by index alone: i = 4 fills openaiAPIKey from "openai".
    // Reordering one array without the other would put keys into the wrong fields. An account that
    // is not in the map gives an absent field.
    for (size_t i = 0; i < kCredsFields.size(); ++i) creds.*kCredsFields[i] = values.value(kCredsAccounts[i]);
    return creds;
}

// A complete configuration, or nothing when a required item is missing. The eight reads
// are made together. Throws QNKeychain::Error when the keychain cannot be read.
std::optional<S3Config> readS3FromKeychain(const QString& service) {
    QStringList accounts;
    for (const QString& account : kS3Accounts) accounts.append(account);
    const QMap<QString, std::optional<QString>> values = QNKeychain::readMany(service, accounts);
    S3Config config;
    // These pointers follow the first four entries of kS3Accounts, so index 3 puts
    // "s3_secret_access_key" into secretAccessKey. The optional items below use the fixed indexes
    // 4 to 7 of the same array.
    QString* required[] = {&config.bucket, &config.region, &config.accessKeyID, &config.secretAccessKey};
    for (size_t i = 0; i < 4; ++i) {
        std::optional<QString> value = values.value(kS3Accounts[i]);
        if (!value) return std::nullopt;
        *required[i] = std::move(*value);
    }
    config.prefix = values.value(kS3Accounts[4]).value_or(QString());
    if (std::optional<QString> endpoint = values.value(kS3Accounts[5]); endpoint && !endpoint->isEmpty()) {
        config.endpoint = std::move(endpoint);
    }
    // Only the exact text "true" turns a flag on, so "True" or "1" reads as off. A flag that was
    // not stored takes its default: path style off, HTTPS on.
    config.usePathStyle = values.value(kS3Accounts[6]).value_or(QStringLiteral("false")) == u"true";
    config.useHTTPS = values.value(kS3Accounts[7]).value_or(QStringLiteral("true")) == u"true";
    return config;
}

// An empty text counts as absent, and its account is deleted so that the old value does not come
// back with the next read. Keychain errors pass through and end the caller's sequence of writes.
void writeOrDelete(const QString& service, const QString& account, const std::optional<QString>& value) {
    if (value && !value->isEmpty()) {
        QNKeychain::write(service, account, *value);
    } else {
        QNKeychain::deleteItem(service, account);
    }
}

}  // namespace

Creds Config::loadCreds(const QString& from, const QString& keychainService) {
    // A hit also skips the look for "creds.toml": a file put there after the first load is not
    // noticed until the cache entry is cleared.
    if (std::optional<Creds> hit = cachedCreds(keychainService)) return *hit;
    Creds creds = readCredsFromKeychain(keychainService);
    // Just the four accounts that migrateCredsTOML() can write are tested. A stored "openai" alone
    // does not stop the import, while a stored "grok" does, so the old file cannot overwrite it.
    if (!creds.anthropicAPIKey && !creds.deepgramAPIKey && !creds.youtubeAPIKey && !creds.grokAPIKey &&
        QFileInfo::exists(from + QStringLiteral("/creds.toml"))) {
        config_detail::migrateCredsTOML(from, keychainService);
        // Read again instead of taking the file's values, so that the cache holds what the
        // keychain really accepted, even when some of the imports failed.
        creds = readCredsFromKeychain(keychainService);
    }
    storeCreds(keychainService, creds);
    return creds;
}

// Finds the field by comparing member pointers and returns the account at the same index, or a
// null string when the pointer matches no entry.
QString Config::keychainAccount(std::optional<QString> Creds::*field) {
    for (size_t i = 0; i < kCredsFields.size(); ++i) {
        if (kCredsFields[i] == field) return kCredsAccounts[i];
    }
    return {};
}

// The order matters: keychain first, then cache, then the legacy file. An exception from a
// keychain call skips the last two steps. Were "creds.toml" left behind, a save that clears the
// four legacy accounts would let a later loadCreds() import the old keys again.
void Config::saveCreds(const Creds& creds, const QString& to, const QString& keychainService) {
    Creds saved;
    for (size_t i = 0; i < kCredsFields.size(); ++i) {
        const std::optional<QString>& value = creds.*kCredsFields[i];
        writeOrDelete(keychainService, kCredsAccounts[i], value);
        if (value && !value->isEmpty()) saved.*kCredsFields[i] = value;
    }
    storeCreds(keychainService, saved);
    QFile::remove(to + QStringLiteral("/creds.toml"));
}

std::optional<S3Config> Config::loadS3Config(const QString& from, const QString& keychainService) {
    if (std::optional<S3Config> hit = cachedS3(keychainService)) return hit;
    if (std::optional<S3Config> config = readS3FromKeychain(keychainService)) {
        storeS3(keychainService, *config);
        return config;
    }
    if (!QFileInfo::exists(from + QStringLiteral("/s3.toml"))) return std::nullopt;
    config_detail::migrateS3TOML(from, keychainService);
    std::optional<S3Config> config = readS3FromKeychain(keychainService);
    {
        std::lock_guard lock(g_cacheLock);
        // An import can still end without a complete configuration, for instance when a write was
        // refused. The entry is then erased, so the next call tries the keychain again.
        if (config) {
            g_s3Cache[keychainService] = *config;
        } else {
            g_s3Cache.erase(keychainService);
        }
    }
    return config;
}

void Config::saveS3Config(const S3Config& config, const QString& to, const QString& keychainService) {
    QNKeychain::write(keychainService, kS3Accounts[0], config.bucket);
    QNKeychain::write(keychainService, kS3Accounts[1], config.region);
    QNKeychain::write(keychainService, kS3Accounts[2], config.accessKeyID);
    QNKeychain::write(keychainService, kS3Accounts[3], config.secretAccessKey);
    // The prefix is a plain string and so always arrives as a present value; it is the test for
    // empty text in writeOrDelete() that deletes its account.
    writeOrDelete(keychainService, kS3Accounts[4], config.prefix);
    writeOrDelete(keychainService, kS3Accounts[5], config.endpoint);
    QNKeychain::write(keychainService, kS3Accounts[6], config.usePathStyle ? QStringLiteral("true") : QStringLiteral("false"));
    QNKeychain::write(keychainService, kS3Accounts[7], config.useHTTPS ? QStringLiteral("true") : QStringLiteral("false"));
    // Cached as a later read of the keychain would return it: an empty endpoint is none.
    S3Config cached = config;
    if (cached.endpoint && cached.endpoint->isEmpty()) cached.endpoint.reset();
    storeS3(keychainService, cached);
    QFile::remove(to + QStringLiteral("/s3.toml"));
}

// Both maps are emptied under one lock, so no thread finds one cleared and the other still filled.
// The next load of a service reads the keychain again.
void Config::clearCredentialCaches() {
    std::lock_guard lock(g_cacheLock);
    g_credsCache.clear();
    g_s3Cache.clear();
}

void Config::clearCredentialCache(const QString& service) {
    std::lock_guard lock(g_cacheLock);
    g_credsCache.erase(service);
    g_s3Cache.erase(service);
}

}  // namespace qn
