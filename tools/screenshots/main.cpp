// Screenshots of the desktop application. Runs the same application object as
// orvex-note over a fresh notebook (the guide content the first start seeds), drives
// the central state to each main view, light and dark, and writes
// <out>/<view>-<appearance>.png. With --root-shot FILE it instead writes a picture of
// the whole screen (for the shot of the real program). Fails on a blank picture.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/store/AppStore.h"
#include "config/Creds.h"
#include "ui/MainWindow.h"
#include "ui/Theme.h"
#include "ui/Timings.h"
#include "ui/VozirUridAdaApp.h"

namespace {

using namespace qn;

void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool waitFor(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Blank: every pixel of the picture has one colour.
bool isBlank(const QImage& image) {
    if (image.isNull() || image.width() == 0 || image.height() == 0) return true;
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    const QRgb first = img.pixel(0, 0);
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            if (line[x] != first) return false;
        }
    }
    return true;
}

bool save(const QImage& image, const QString& path) {
    if (isBlank(image)) {
        std::fprintf(stderr, "screenshots: %s is blank\n", qUtf8Printable(path));
        return false;
    }
    if (!image.save(path)) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", qUtf8Printable(path));
        return false;
    }
    std::printf("%s\n", qUtf8Printable(path));
    return true;
}

// A version endpoint on 127.0.0.1 that offers a newer version to every request.
class VersionEndpoint : public QTcpServer {
public:
    VersionEndpoint() {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    if (!s->readAll().contains("\r\n\r\n")) return;
                    const QByteArray body =
                        R"({"pro":{"version":"9.9.9","download_url":"https://example.invalid/download",)"
                        R"("release_notes":"Faster start, a calmer sidebar and fixes for long cards."}})";
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                             QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
};

int shootViews(QApplication& app, const QString& out) {
    VersionEndpoint endpoint;
    ui::timings().animationMs = 0;  // pictures of settled states
    bool ok = true;
    for (const auto& [appearance, suffix] : {std::pair{ui::Appearance::light, "light"}, std::pair{ui::Appearance::dark, "dark"}}) {
        ui::applyAppearance(app, appearance);
        ui::VozirUridAdaApp::Options options;
        options.store.loadCreds = [] { return Creds::empty(); };
        options.store.runner.loadCreds = [] { return Creds::empty(); };
        options.store.startBackgroundTasks = false;
        options.updates.baseURL = endpoint.base();
        auto shell = std::make_unique<ui::VozirUridAdaApp>(options);
        AppStore& store = shell->store();
        ui::MainWindow* window = shell->showMainWindow();
        // The update check of the shown window offers 9.9.9; the banner shot keeps it,
        // the others are taken with it dismissed.
        waitFor([&] { return shell->updateChecker().availableUpdate().has_value(); });
        auto shoot = [&](const QString& name) {
            spin(60);
            ok = save(window->grab().toImage(), QStringLiteral("%1/%2-%3.png").arg(out, name, QLatin1String(suffix))) && ok;
        };
        std::optional<QString> cardID;
        for (const CardSummary& c : store.stableCards()) {
            if (c.title.startsWith(QStringLiteral("Welcome"))) cardID = c.id;
        }
        if (!cardID && !store.stableCards().isEmpty()) cardID = store.stableCards().first().id;

        if (cardID) store.setSelection(SidebarSelection::card(*cardID));
        shoot(QStringLiteral("banner"));
        shell->updateChecker().dismiss();
        QSettings().remove(UpdateChecker::dismissedKey(QStringLiteral("9.9.9")));

        store.setSelection(std::nullopt);
        shoot(QStringLiteral("none"));
        if (cardID) {
            store.setSelection(SidebarSelection::card(*cardID));
            shoot(QStringLiteral("card"));
            store.setToastMessage(QStringLiteral("Card moved to Projects"));
            shoot(QStringLiteral("toast"));
            store.setToastMessage(std::nullopt);
        }
        if (!store.folders().isEmpty()) {
            store.setSelection(SidebarSelection::folder(store.folders().first().id));
            shoot(QStringLiteral("folder"));
        }
        window->close();
        shell.reset();
        spin(20);
    }
    return ok ? 0 : 1;
}

int shootRoot(const QString& file) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "screenshots: no screen\n");
        return 1;
    }
    return save(screen->grabWindow(0).toImage(), file) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    const qsizetype rootAt = args.indexOf(QStringLiteral("--root-shot"));
    const qsizetype outAt = args.indexOf(QStringLiteral("--out"));
    if ((rootAt < 0 || rootAt + 1 >= args.size()) && (outAt < 0 || outAt + 1 >= args.size())) {
        std::fprintf(stderr, "usage: qn_screenshots --out DIR | --root-shot FILE\n");
        return 2;
    }
    if (rootAt >= 0 && rootAt + 1 < args.size()) {
        QApplication app(argc, argv);
        return shootRoot(args.at(rootAt + 1));
    }

    // A private home and notebook: the run never touches the user's.
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    const QByteArray h = QFile::encodeName(home.path());
    qputenv("HOME", h);
    qputenv("XDG_CONFIG_HOME", h + "/.config");
    qputenv("XDG_DATA_HOME", h + "/.local/share");
    qputenv("XDG_CACHE_HOME", h + "/.cache");
    qputenv("QN_DATA_DIR", h + "/data");
    qunsetenv("QN_DEV_DATA");
    qunsetenv("QN_UPDATE_BASE_URL");

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("orvex-note"));
    QCoreApplication::setApplicationName(QStringLiteral("orvex-note"));
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(13);
    QApplication::setFont(f);
    const QString out = args.at(outAt + 1);
    QDir().mkpath(out);
    return shootViews(app, out);
}
