#pragma once

#include <QString>
#include <optional>

#include "config/Creds.h"
#include "config/McpServerList.h"
#include "config/S3Config.h"

namespace qn {

// Where configuration and data live, and the credential and backup-setting store.
// Every function is static and may be called from any thread.
class Config {
public:
    Config() = delete;

    // ---- Directories: computed afresh on every call, never cached. ----

    // "<home>/.config/orvex-note". Directories left under the older names
    // ".config/orvex-office" and ".config/voziruridada" are moved to the current name
    // first (oldest to previous, then previous to current, each only when the target
    // name is free). The directory is not created here.
    static QString configDir();

    // "QN_DATA_DIR" when it is set and not empty (made absolute against the working
    // directory, created with its parents if missing, no legacy moves); otherwise
    // "<XDG data home>/orvex-note" ($XDG_DATA_HOME when absolute, else
    // "<home>/.local/share") after the legacy moves of "voziruridada" and
    // "orvex-office"; that default directory is not created here.
    static QString dataDir();
    // "<data dir>/blobs": the folder of the stored files that blocks name (not created here).
    static QString blobDir();

    // ---- Credentials and S3 backup settings (keychain behind a process-wide cache) ----

    // The one keychain service name under which every credential and S3 setting is
    // stored.
    static const QString defaultKeychainService;

    // The stored credentials of `keychainService`. After the first load (or save) of a
    // service the process-wide cache answers without touching the keychain. When the
    // keychain holds none of the "anthropic", "deepgram", "youtube" and "grok"
    // accounts, a legacy "creds.toml" in `from` (the configuration directory) is
    // imported once and moved aside.
    // Throws QNKeychain::Error when the keychain cannot be read (no Secret Service,
    // locked, timed out); nothing is cached then, so a failed read never looks like
    // "no credentials".
    static Creds loadCreds(const QString& from, const QString& keychainService);
    // The keychain account that keeps the Creds field `field` ("custom_api_key").
    static QString keychainAccount(std::optional<QString> Creds::*field);

    // Replaces the whole credential set: each field present and not empty is written to
    // its account, every other account is deleted. Throws QNKeychain::Error at the
    // first failing account (earlier accounts are already changed, later ones untouched,
    // the cache keeps its previous entry). On success the cache holds the saved values
    // (empty texts as absent) and a legacy "creds.toml" in `to` is deleted.
    static void saveCreds(const Creds& creds, const QString& to, const QString& keychainService);

    // The stored S3 settings, or nothing when any of bucket, region, access key id and
    // secret access key is missing (a missing configuration is never cached). A legacy
    // "s3.toml" in `from` is imported when the keychain holds no configuration.
    // Throws QNKeychain::Error when the keychain cannot be read.
    static std::optional<S3Config> loadS3Config(const QString& from, const QString& keychainService);

    // Writes the eight S3 accounts (prefix and endpoint deleted when empty), then caches
    // `config` and deletes a legacy "s3.toml" in `to`. Throws QNKeychain::Error at the
    // first failing account; the cache is then unchanged.
    static void saveS3Config(const S3Config& config, const QString& to, const QString& keychainService);

    // Empty both caches, or drop one service's entries from them.
    static void clearCredentialCaches();
    static void clearCredentialCache(const QString& service);

    // ---- The external MCP server list "mcp.toml" (see McpServerList.h) ----

    // Rewrites "<to>/mcp.toml" whole, atomically and owner-only, creating `to` first.
    // Throws qn::Error when the directory or the file cannot be written.
    static void saveMCPServers(const QList<MCPServerConfig>& servers, const QString& to);

    // The servers of "<from>/mcp.toml"; never throws (a missing or invalid file is the
    // empty list, malformed entries are skipped).
    static QList<MCPServerConfig> loadMCPServers(const QString& from);
};

}  // namespace qn
