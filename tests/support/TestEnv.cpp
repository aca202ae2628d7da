#include "support/TestEnv.h"

#include <QDir>
#include <QStandardPaths>
#include <cstdlib>
#include <unistd.h>

namespace qn::test {
namespace {
QString& homeDir() {
    static QString h;
    return h;
}
}  // namespace

QString isolateEnvironment() {
    if (!homeDir().isEmpty()) return homeDir();
    QByteArray base = qgetenv("TMPDIR");
    if (base.isEmpty()) base = "/tmp";
    QByteArray templ = base + "/qn-test-home-XXXXXX";
    char* made = mkdtemp(templ.data());
    if (!made) std::abort();
    homeDir() = QString::fromLocal8Bit(made);
    const QByteArray h = made;
    qputenv("HOME", h);
    qputenv("XDG_CONFIG_HOME", h + "/.config");
    qputenv("XDG_DATA_HOME", h + "/.local/share");
    qputenv("XDG_CACHE_HOME", h + "/.cache");
    qputenv("XDG_STATE_HOME", h + "/.local/state");
    for (const char* name : {"QN_DATA_DIR", "QN_DEV_DATA", "QN_MODELS_DIR", "ANTHROPIC_BASE_URL",
                             "OPENAI_BASE_URL", "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "QN_MCP_HOST_PID"}) {
        qunsetenv(name);
    }
    // Every map, tile, radar and location address points at a closed loopback port, so
    // a test that forgets its replay server fails instead of reaching a public service.
    qputenv("QN_GEOCODER_URL", "http://127.0.0.1:1");
    qputenv("QN_ROUTER_URL", "http://127.0.0.1:1");
    qputenv("QN_TILE_URL", "http://127.0.0.1:1/{z}/{x}/{y}.png");
    qputenv("QN_RADAR_URL", "http://127.0.0.1:1");
    qputenv("QN_NMEA_SOURCE", "socket://127.0.0.1:1");
    qputenv("QN_GEOCODER_INTERVAL_MS", "0");
    // The fonts are the build's own (fonts.conf), whatever the machine has installed; a
    // test entry may name another configuration of those fonts (QN_TEST_FONTS).
    const QByteArray fonts = qgetenv("QN_TEST_FONTS");
    qputenv("FONTCONFIG_FILE", fonts.isEmpty() ? QByteArray(QN_TEST_FONTS_CONF) : fonts);
    qunsetenv("FONTCONFIG_PATH");
    QDir().mkpath(homeDir() + "/.config");
    QDir().mkpath(homeDir() + "/.local/share");
    QStandardPaths::setTestModeEnabled(false);
    return homeDir();
}

QString isolatedHome() { return homeDir(); }

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

QString sourcePath(const QString& relative) {
    return QString::fromLocal8Bit(qgetenv("QN_SOURCE_DIR")) + "/" + relative;
}

QString buildPath(const QString& relative) {
    return QString::fromLocal8Bit(qgetenv("QN_BUILD_DIR")) + "/" + relative;
}

}  // namespace qn::test
