#pragma once

// The environment of the program when a test starts it as a child process: the test
// run's own, with the user's folders under `home`, the notebook in `dataDir`, and none
// of the variables that would point it at another notebook, models or provider.

#include <QProcessEnvironment>
#include <QString>

namespace qn::test {

inline QProcessEnvironment childEnvironment(const QString& home, const QString& dataDir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("QN_DATA_DIR"), dataDir);
    for (const char* name : {"QN_DEV_DATA", "QN_MODELS_DIR", "ANTHROPIC_BASE_URL", "OPENAI_BASE_URL"}) {
        env.remove(QLatin1String(name));
    }
    return env;
}

}  // namespace qn::test
