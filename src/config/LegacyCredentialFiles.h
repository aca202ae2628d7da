#pragma once

#include <QString>

namespace qn::config_detail {

// The one-time import of the plaintext credential files that older versions kept in the
// configuration directory. Nothing here throws or reports: a file that cannot be read or
// parsed is left where it is.

// Imports "creds.toml" in `dir` into `service`: the top-level strings
// "anthropic_api_key", "deepgram_api_key", "youtube_api_key" and "grok_api_key" go to
// the accounts "anthropic", "deepgram", "youtube" and "grok" (empty strings included).
// The file is then moved aside, unless a keychain write failed (it stays for a later
// attempt rather than hiding credentials that never reached the keychain).
void migrateCredsTOML(const QString& dir, const QString& service);

// Imports "s3.toml" in `dir`: "bucket", "region", "access_key_id" and
// "secret_access_key" (all four must be strings, else nothing is written) and a
// non-empty "prefix". Moved aside like "creds.toml".
void migrateS3TOML(const QString& dir, const QString& service);

// Renames "<dir>/<file>" to "<dir>/<file>.migrated-<yyyyMMdd>" (today, UTC) with
// permissions 0600, unless that name is taken.
void renameMigratedTOML(const QString& dir, const QString& file);

// Today's UTC date as "yyyyMMdd" (from qn::Clock).
QString isoDateStamp();

}  // namespace qn::config_detail
