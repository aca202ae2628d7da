#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include "config/McpServerList.h"
#include "core/Cancel.h"

namespace qn {

// What a finished child said: its standard output and error together (strict UTF-8,
// invalid bytes make it empty; trimmed), and whether it exited normally with status 0.
struct SpawnResult {
    QString output;
    bool succeeded = false;
};

inline constexpr int kSpawnTimeLimitMs = 15'000;

// Runs the program at `path` with `args` (no shell) on the calling thread's event loop:
// this process's environment with PATH replaced by the curated search path, the null
// device as standard input, both output channels merged. Never throws: a child that
// cannot start, is killed after `timeLimitMs`, or is ended through `cancel` gives an
// empty text and false.
QCoro::Task<SpawnResult> spawnProcess(QString path, QStringList args, int timeLimitMs = kSpawnTimeLimitMs,
                                      CancelToken cancel = {});

// The reading of "gws auth status" output.
struct GwsAuthStatus {
    bool signedIn = false;
    QString detail;  // "Signed in as …" or the not-signed-in line
};

// The JSON starts at the first line that begins with "{" (lines before it are skipped);
// signed in when it is an object whose "auth_method" is a string other than "none".
GwsAuthStatus readGwsAuthStatus(const QString& output);

QString gwsNotSignedInText();  // "Not signed in — complete auth in Terminal first"

// "<home>/.config/gws/client_secret.json".
QString gwsClientSecretPath(const QString& home);

// Creates "<home>/.config/gws" (parents as needed) owner-only (0700: it holds OAuth
// secrets); an existing folder is narrowed to 0700 too. Failures are ignored.
void ensureGwsConfigDir(const QString& home);

// The fixed record the wizard installs.
MCPServerConfig googleWorkspaceServer();

// The programs the wizard's checks run through (seams for tests).
struct GwsCheckPrograms {
    QString env = QStringLiteral("/usr/bin/env");
    QString which = QStringLiteral("/usr/bin/which");
};

}  // namespace qn
