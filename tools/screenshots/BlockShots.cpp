/*
 * Builds PNG screenshots of the map, map search and log blocks and of the drawing, map and URL
 * ingest sheets, once in a light and once in a dark appearance. An HTTP server in the same process
 * supplies the tiles, routes, geocoder replies and web pages, and environment variables point the
 * map code at it. One store holding a single sample card backs the views. Each picture follows the
 * same path: build the widget, wait for its network content, let events run, grab it, reject a
 * blank image, then write the file. Server and widgets share one thread, so replies arrive only
 * while events are being processed.
 */
#include "BlockShots.h"
#include "ShotKit.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/store/AppStore.h"
#include "app/store/AppStoreOptions.h"
#include "blocks/Ulid.h"
#include "config/Creds.h"
#include "maps/TileCache.h"
#include "store/AppDatabase.h"
#include "support/StoreDatabase.h"
#include "ui/Theme.h"
#include "ui/blocks/DraftLogBlockView.h"
#include "ui/blocks/LogBlockView.h"
#include "ui/blocks/MapBlockView.h"
#include "ui/blocks/MapCanvas.h"
#include "ui/blocks/MapFrame.h"
#include "ui/blocks/MapSearchBlockView.h"
#include "ui/sheets/DrawingCanvas.h"
#include "ui/sheets/DrawingSheetView.h"
#include "ui/sheets/MapBlockSheet.h"
#include "ui/sheets/URLIngestSheetView.h"

namespace qn::shots {

namespace {

// Encodes in memory, so the bytes can go straight into an HTTP reply without a temporary file.
QByteArray png(const QImage& img) {
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return bytes;
}

// A made-up street map: a grid of streets (every fifth a main road) around blocks, some
// of them parks or ponds, the same for every tile address.
QImage tile(int z, long long x, long long y) {
    // Everything is placed by world pixel coordinates and then shifted by the tile's own origin,
    // which is what makes streets and blocks continue across tile edges.
    QImage img(256, 256, QImage::Format_RGB32);
    img.fill(QColor(242, 239, 233));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    constexpr int S = 64;  // pixels between streets
    const long long gx0 = x * 256, gy0 = y * 256;
    // A block's colour depends only on its world indices and the zoom, so two tiles that both draw
    // a block at their shared edge agree on it. The cast keeps the low 32 bits, which also makes
    // negative products usable with the modulo tests below.
    auto hash = [z](long long a, long long b) {
        return static_cast<quint32>((a * 73856093LL) ^ (b * 19349663LL) ^ (z * 83492791LL));
    };
    // Starts one block before the tile's left and top edges. For x = 3, gx0 is 768, so bx0 is 768
    // / 64 - 1 = 11 and the first block lies just outside the picture.
    const long long bx0 = gx0 / S - 1, by0 = gy0 / S - 1;
    p.setPen(Qt::NoPen);
    for (long long bx = bx0; bx <= bx0 + 256 / S + 1; ++bx) {
        for (long long by = by0; by <= by0 + 256 / S + 1; ++by) {
            // Leaves 5 pixels free on each side, so a block is 54 pixels wide with a 10 pixel gap
            // to the next. The street drawn later down the middle of that gap is 4 or 7 pixels
            // wide, and the fill colour shows beside it.
            const QRectF block(bx * S - gx0 + 5, by * S - gy0 + 5, S - 10, S - 10);
            const quint32 h = hash(bx, by);
            // The order decides ties: a hash divisible by both 7 and 13, such as 91, takes the
            // first colour.
            if (h % 7 == 0)
                p.setBrush(QColor(205, 232, 192));
            else if (h % 13 == 0)
                p.setBrush(QColor(170, 211, 223));
            else
                p.setBrush(QColor(226, 222, 214));
            p.drawRoundedRect(block, 3, 3);
        }
    }
    // Streets come after the blocks so that they lie on top. The main road test uses the world
    // index: with x = 3, bx runs from 11 to 17 and the main road is bx = 15, at 15 * 64 - 768 =
    // 192.
    for (long long bx = bx0; bx <= bx0 + 256 / S + 2; ++bx) {
        const bool main = bx % 5 == 0;
        p.setPen(QPen(main ? QColor(250, 212, 150) : QColor(255, 255, 255), main ? 7 : 4));
        const double px = bx * S - gx0;
        // The line overshoots the tile by 2 pixels at both ends, so its caps are cut off and it
        // meets the neighbouring tile without a gap. A street on the edge itself is drawn by both
        // tiles, half its width in each.
        p.drawLine(QPointF(px, -2), QPointF(px, 258));
    }
    for (long long by = by0; by <= by0 + 256 / S + 2; ++by) {
        const bool main = by % 5 == 0;
        p.setPen(QPen(main ? QColor(250, 212, 150) : QColor(255, 255, 255), main ? 7 : 4));
        const double py = by * S - gy0;
        p.drawLine(QPointF(-2, py), QPointF(258, py));
    }
    return img;
}

// One HTTP server for the pictures: tiles, directions, geocoding and two web pages.
class LocalServices : public QTcpServer {
public:
    LocalServices() {
        // Port 0 lets the system pick a free port, so base() gives a usable address only after
        // this call has succeeded.
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // A request may arrive in several pieces, so bytes are collected per socket
                    // until the blank line that ends the headers is found. Request bodies are not
                    // read.
                    QByteArray& buffer = buffers_[s];
                    buffer += s->readAll();
                    const qsizetype end = buffer.indexOf("\r\n\r\n");
                    if (end < 0) return;
                    const QByteArray line = buffer.left(buffer.indexOf("\r\n"));
                    // Emptied before answering, because the reply closes the connection and the
                    // disconnected handler removes this map entry. The reference must not be used
                    // once answer() has been called.
                    buffer.clear();
                    // The second word of the request line is the target: "GET /tiles/3/4/2.png
                    // HTTP/1.1" gives "/tiles/3/4/2.png". A line without one gives an empty
                    // target, which ends in the 404 branch.
                    answer(s, line.split(' ').value(1));
                });
                connect(s, &QTcpSocket::disconnected, s, [this, s] {
                    buffers_.remove(s);
                    s->deleteLater();
                });
            }
        });
    }
    ~LocalServices() override {
        // Sockets go while the buffers still exist (their disconnection touches them).
        const auto sockets = findChildren<QTcpSocket*>();
        // Sockets taken from nextPendingConnection() are children of the server. Left alone, they
        // would be deleted by the QObject base destructor, which runs after the members are
        // destroyed.
        for (QTcpSocket* s : sockets) {
            s->disconnect(this);
            delete s;
        }
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    // Read when a /search request arrives, not when the lookup is started, so it must stay set
    // until events have run and the request has been received.
    bool holdGeocoder = false;

private:
    static void reply(QTcpSocket* s, int status, const QByteArray& type, const QByteArray& body) {
        s->write("HTTP/1.1 " + QByteArray::number(status) + " OK\r\nContent-Type: " + type +
                 "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        // disconnectFromHost() first sends what is still waiting to be written, so the body is not
        // cut short. Each connection carries one reply, as the Connection header announces.
        s->disconnectFromHost();
    }
    void answer(QTcpSocket* s, const QByteArray& target) {
        const QUrl url(QString::fromUtf8(target));
        const QString path = url.path();
        if (path.startsWith(QLatin1String("/tiles/"))) {
            // Drops the "/tiles/" prefix and the four characters of ".png", so "/tiles/3/4/2.png"
            // leaves "3/4/2", read as zoom, x and y.
            const QStringList parts = path.mid(7).chopped(4).split(QLatin1Char('/'));
            reply(s, 200, "image/png", png(tile(parts.value(0).toInt(), parts.value(1).toLongLong(), parts.value(2).toLongLong())));
        } else if (path.startsWith(QLatin1String("/route/v1/"))) {
            // A road that wanders between the two points.
            const QStringList ends = path.section(QLatin1Char('/'), 4).split(QLatin1Char(';'));
            // Section 4 of a path such as "/route/v1/driving/-122.4194,37.7749;-122.2712,37.8044"
            // is the coordinate list. Points are separated by semicolons with longitude first, and
            // only the first two are used.
            const QStringList a = ends.value(0).split(QLatin1Char(',')), b = ends.value(1).split(QLatin1Char(','));
            const double lon0 = a.value(0).toDouble(), lat0 = a.value(1).toDouble();
            const double lon1 = b.value(0).toDouble(), lat1 = b.value(1).toDouble();
            QJsonArray coords;
            for (int i = 0; i <= 20; ++i) {
                const double t = i / 20.0;
                // The sine is zero at t = 0 and at t = 1, so the road still begins and ends on the
                // requested points. In between it strays by at most 8 percent of their distance in
                // degrees, scaling with the route's length.
                const double wobble = std::sin(t * M_PI * 3) * 0.08 * std::hypot(lat1 - lat0, lon1 - lon0);
                coords.append(QJsonArray{lon0 + (lon1 - lon0) * t + wobble, lat0 + (lat1 - lat0) * t - wobble * 0.5});
            }
            // A rough length, with longitude shrunk by 0.75 before the degrees become metres. For
            // the San Francisco to Oakland block the differences are 0.0295 and 0.1482 degrees,
            // giving about 16.6 km and, at 14 metres per second, roughly 1185 seconds.
            const double metres = std::hypot(lat1 - lat0, (lon1 - lon0) * 0.75) * 111000 * 1.3;
            const QJsonObject route{{"geometry", QJsonObject{{"coordinates", coords}, {"type", "LineString"}}},
                                    {"distance", metres}, {"duration", metres / 14.0}, {"legs", QJsonArray{}}};
            reply(s, 200, "application/json",
                  QJsonDocument(QJsonObject{{"code", "Ok"}, {"routes", QJsonArray{route}}}).toJson(QJsonDocument::Compact));
        } else if (path == QLatin1String("/slow")) {
            return;  // never answers: the sheet stays in its fetching face
        } else if (path == QLatin1String("/search")) {
            if (holdGeocoder) return;  // never answers: the sheet stays busy
            // An empty list means no match, which is how the map sheet is brought to its error
            // face.
            reply(s, 200, "application/json", "[]");
        } else if (path == QLatin1String("/article")) {
            reply(s, 200, "text/html",
                  "<html><body><h1>Herons of the estuary</h1><p>Notes from a morning walk.</p>"
                  "<img src=\"img/1.png\"><img src=\"img/2.png\"><img src=\"img/3.png\"><img src=\"img/4.png\">"
                  "<img src=\"img/missing.png\"></body></html>");
        } else if (path.startsWith(QLatin1String("/img/")) && !path.contains(QLatin1String("missing"))) {
            // Only the first digit after "/img/" counts. "/img/2.png" gives n = 2, the third
            // colour and a circle centred at x = 140, while n = 4 wraps round to the first colour
            // but has its circle at 200, so all four pictures differ.
            const int n = path.mid(5, 1).toInt();
            QImage img(260, 176, QImage::Format_RGB32);
            QLinearGradient g(0, 0, 260, 176);
            const QColor colours[] = {QColor(90, 140, 180), QColor(200, 150, 90), QColor(110, 170, 120), QColor(170, 110, 160)};
            g.setColorAt(0, colours[n % 4]);
            g.setColorAt(1, colours[n % 4].darker(160));
            QPainter p(&img);
            p.fillRect(img.rect(), g);
            p.setBrush(QColor(255, 255, 255, 120));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPointF(80 + n * 30, 70), 40, 40);
            // Painting must be finished before the image is encoded on the next line.
            p.end();
            reply(s, 200, "image/png", png(img));
        } else {
            reply(s, 404, "text/plain", "not found");
        }
    }
    QHash<QTcpSocket*, QByteArray> buffers_;
};

// Map blocks carry no data of their own here: places, stops and route mode all travel as strings
// in the metadata. Each call makes a new id, so a block has to be built once and reused wherever
// the same one is meant.
Block mapBlock(BlockMetadata meta) {
    return Block{ULID::generate(), BlockType::Map, BlockData::empty(), std::nullopt, std::move(meta)};
}

// Saves the pictures for one appearance, named like "block-map-pin-light.png". A blank image or a
// failed write sets ok to false and nothing sets it back, so the remaining pictures are still
// taken and the failure is reported at the end.
struct Shooter {
    QString out;
    QString suffix;
    bool ok = true;
    void save(QWidget* w, const QString& name) {
        // Lets pending layout, painting and network events run before the grab. The sheet pictures
        // depend on this, since several are taken right after an action with no other wait.
        spin(80);
        const QImage img = w->grab().toImage();
        const QString path = QStringLiteral("%1/%2-%3.png").arg(out, name, suffix);
        if (isBlank(img)) {
            std::fprintf(stderr, "screenshots: %s is blank\n", qUtf8Printable(path));
            ok = false;
            return;
        }
        if (!img.save(path)) {
            std::fprintf(stderr, "screenshots: cannot write %s\n", qUtf8Printable(path));
            ok = false;
            return;
        }
        std::printf("%s\n", qUtf8Printable(path));
    }
};

// A row view on the window background, as the card editor shows it.
QWidget* framed(QWidget* view, int width = 720) {
    // The box becomes the view's parent, so deleting the returned box deletes the view too. Its
    // height is taken once from the size hint, so the view must already be in its final state, for
    // example expanded, when it is passed in.
    auto* box = new QWidget;
    ui::setBackground(box, ui::color(ui::ColorRole::windowBackground));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(16, 16, 16, 16);
    view->setParent(box);
    v->addWidget(view);
    box->resize(width, box->sizeHint().height());
    box->show();
    return box;
}

// Ready means that every canvas has nothing pending and shows at least one tile, so a canvas that
// has drawn nothing yet does not count as finished. Without any canvas, as in the log views, the
// answer is true at once.
bool tilesIn(QWidget* root) {
    const auto canvases = root->findChildren<ui::MapCanvas*>();
    for (auto* c : canvases)
        if (c->tilesPending() > 0 || c->tilesShown() == 0) return false;
    return true;
}

void mouse(QWidget* w, QEvent::Type type, QPointF at) {
    // Follows Qt's convention for the two button arguments: a move reports no causing button but
    // the left one held, and a release reports the left button as the cause with none held any
    // more.
    QMouseEvent e(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// Draws through mouse events, so the canvas records strokes as it would from a user. All
// coordinates fit in the 600 by 400 area that the stored picture is rendered at later.
void drawSomething(ui::DrawingCanvas* canvas) {
    // Needs at least one point, since the first and last are used for the press and the release.
    auto stroke = [&](const QList<QPointF>& pts) {
        mouse(canvas, QEvent::MouseButtonPress, pts.first());
        for (const QPointF& p : pts) mouse(canvas, QEvent::MouseMove, p);
        mouse(canvas, QEvent::MouseButtonRelease, pts.last());
    };
    QList<QPointF> house{{120, 300}, {120, 180}, {220, 100}, {320, 180}, {320, 300}, {120, 300}};
    stroke(house);
    QList<QPointF> sun;
    // Steps of pi / 20 from 0 to 40 make one full turn, so the circle closes where it began, at
    // (515, 110).
    for (int i = 0; i <= 40; ++i) sun << QPointF(470 + 45 * std::cos(i * M_PI / 20), 110 + 45 * std::sin(i * M_PI / 20));
    stroke(sun);
    QList<QPointF> hill;
    for (int i = 0; i <= 60; ++i) hill << QPointF(20 + i * 9.5, 340 - 25 * std::sin(i * M_PI / 30));
    stroke(hill);
    stroke({{200, 300}, {200, 240}, {240, 240}, {240, 300}});
    // A press and release at one spot with no move between them, the case of a single click.
    mouse(canvas, QEvent::MouseButtonPress, QPointF(420, 250));
    mouse(canvas, QEvent::MouseButtonRelease, QPointF(420, 250));
}

}  // namespace

// Replaces only variables that are unset or empty, so addresses given by the caller's environment
// are kept. The defaults point at port 1 on the loopback address, which keeps requests on this
// machine.
void keepMapServicesLocal() {
    for (const char* name : {"QN_GEOCODER_URL", "QN_ROUTER_URL", "QN_RADAR_URL"})
        if (qEnvironmentVariableIsEmpty(name)) qputenv(name, "http://127.0.0.1:1");
    if (qEnvironmentVariableIsEmpty("QN_TILE_URL")) qputenv("QN_TILE_URL", "http://127.0.0.1:1/tiles/{z}/{x}/{y}.png");
    if (qEnvironmentVariableIsEmpty("QN_NMEA_SOURCE")) qputenv("QN_NMEA_SOURCE", "socket://127.0.0.1:1");
}

// Returns false if a Shooter in either appearance reported a failure. The server is declared
// before the store and so outlives it, and every view is deleted before the store it refers to.
bool shootBlockViews(QApplication& app, const QString& out) {
    LocalServices services;
    const QByteArray base = services.base().toUtf8();
    // Unlike keepMapServicesLocal(), this overwrites whatever was set. The path layout and the
    // ".png" ending must match what answer() takes apart.
    qputenv("QN_TILE_URL", base + "/tiles/{z}/{x}/{y}.png");
    qputenv("QN_ROUTER_URL", base);
    qputenv("QN_GEOCODER_URL", base);
    qputenv("QN_GEOCODER_INTERVAL_MS", "0");
    // Clears the whole default tile directory, so tiles kept from another source or an earlier run
    // cannot appear in the pictures.
    QDir(TileCache::defaultDirectory()).removeRecursively();

    // Static, so the two loaders can read it without capturing anything and it outlives any copy
    // of them. Both hand out empty credentials, which keeps the pictures independent of the user's
    // own.
    static Creds keys = Creds::empty();
    AppStore::Options options;
    options.loadCreds = [] { return keys; };
    options.runner.loadCreds = [] { return keys; };
    options.startBackgroundTasks = false;
    // The port is known only once the server is listening, so the guard has to be built after it.
    // The ingest sheet fetches its pages from this port.
    options.fetchGuard = FetchGuard::permittingLoopbackPort(services.serverPort());
    auto store = std::make_unique<AppStore>(options);

    QStringList lines;
    // Fourteen lines, the number repeated by hand as line_count in both log blocks. The last, i =
    // 13, reads 09:23:03, worker-1 and 103 ms.
    for (int i = 0; i < 14; ++i)
        lines << QStringLiteral("2026-12-12T09:%1:0%2Z INFO worker-%3 request served in %4 ms")
                     .arg(10 + i)
                     .arg(i % 10)
                     .arg(i % 3)
                     .arg(12 + i * 7);
    const Block pin = mapBlock({{"lat", "48.8584"}, {"lon", "2.2945"}, {"address", "Champ de Mars, Paris, Ile-de-France"}});
    const Block route = mapBlock({{"origin_lat", "37.7749"}, {"origin_lon", "-122.4194"}, {"origin_address", "San Francisco, California"},
                                  {"dest_lat", "37.8044"}, {"dest_lon", "-122.2712"}, {"dest_address", "Oakland, California"},
                                  {"route_mode", "driving"}});
    // Three stops make two legs, both numbered from zero. The totals are written out and must
    // agree with the legs: 0.8 + 3.4 = 4.2 miles and 6 + 17 = 23 minutes.
    const Block stops = mapBlock({{"stop_count", "3"},
                                  {"stop_0_lat", "40.7580"}, {"stop_0_lon", "-73.9855"}, {"stop_0_address", "Times Square, New York"},
                                  {"stop_1_lat", "40.7484"}, {"stop_1_lon", "-73.9857"}, {"stop_1_address", "Empire State Building"},
                                  {"stop_2_lat", "40.7061"}, {"stop_2_lon", "-73.9969"}, {"stop_2_address", "Brooklyn Bridge"},
                                  {"leg_0_distance_mi", "0.8"}, {"leg_0_duration_min", "6"},
                                  {"leg_1_distance_mi", "3.4"}, {"leg_1_duration_min", "17"},
                                  {"total_distance_mi", "4.2"}, {"total_duration_min", "23"}, {"route_mode", "driving"}});
    // The results are a JSON array in the block's text, and result_count repeats its length. Only
    // the first entry has a phone number, so both kinds of row are pictured.
    const Block search{ULID::generate(), BlockType::MapSearch,
                       BlockData::text(QStringLiteral(
                           R"([{"name":"Blue Bottle Coffee","address":"1 Ferry Building, San Francisco","lat":37.7955,"lon":-122.3937,"distance_mi":0.3,"phone":"+1 510-653-3394"},)"
                           R"({"name":"Sightglass Coffee","address":"270 7th St, San Francisco","lat":37.7770,"lon":-122.4085,"distance_mi":1.4},)"
                           R"({"name":"Ritual Coffee Roasters","address":"1026 Valencia St, San Francisco","lat":37.7565,"lon":-122.4214,"distance_mi":2.9},)"
                           R"({"name":"Four Barrel Coffee","address":"375 Valencia St, San Francisco","lat":37.7670,"lon":-122.4220,"distance_mi":2.2},)"
                           R"({"name":"Philz Coffee","address":"3101 24th St, San Francisco","lat":37.7524,"lon":-122.4148,"distance_mi":3.3}])")),
                       std::nullopt,
                       BlockMetadata{{"query", "coffee"}, {"near", "Ferry Building, San Francisco"}, {"result_count", "5"}}};
    const Block draft{ULID::generate(), BlockType::DraftLog, BlockData::text(lines.join('\n')), std::nullopt,
                      BlockMetadata{{"filename", "worker.log"}, {"line_count", "14"}, {"locked", "false"}}};
    const Block locked{ULID::generate(), BlockType::Log, BlockData::text(lines.join('\n')), std::nullopt,
                       BlockMetadata{{"filename", "worker.log"}, {"line_count", "14"}, {"token_count", "212"}, {"locked", "true"}}};

    CardRecord card;
    card.id = ULID::generate();
    card.folderID = QStringLiteral("root");
    card.title = QStringLiteral("Map and log views");
    // The card stores the same blocks, ids included, that are later handed to the views, so a
    // view's card and block ids match the database.
    card.bodyJSON = bodyJSON({pin, route, stops, search, draft, locked});
    card.createdAt = card.updatedAt = QDateTime::currentDateTimeUtc();
    test::storeDb(*store)->insertCard(card);
    store->loadCards();
    // The card is written directly to the database, so the store has to finish loading its list
    // before the card is selected.
    waitFor([&] { return !store->cardListLoading(); });
    store->setSelection(SidebarSelection::card(card.id));

    bool ok = true;
    for (const auto& [appearance, suffix] : {std::pair{ui::Appearance::light, "light"}, std::pair{ui::Appearance::dark, "dark"}}) {
        ui::applyAppearance(app, appearance);
        Shooter shoot{out, QLatin1String(suffix)};
        auto shootRow = [&](QWidget* view, const QString& name) {
            std::unique_ptr<QWidget> box(framed(view));
            waitFor([&] { return tilesIn(box.get()); });
            // Tiles and routes arrive separately. Any shape other than a pin also waits for its
            // line, which may be a single route or a set of leg routes; a pin has none to wait
            // for.
            if (auto* map = qobject_cast<ui::MapBlockView*>(view))
                if (map->shape() != ui::MapShape::pin)
                    waitFor([&] { return map->route() || !map->legRoutes().isEmpty(); });
            spin(100);
            shoot.save(box.get(), name);
        };
        shootRow(new ui::MapBlockView(*store, card.id, pin), QStringLiteral("block-map-pin"));
        shootRow(new ui::MapBlockView(*store, card.id, route), QStringLiteral("block-map-route"));
        shootRow(new ui::MapBlockView(*store, card.id, stops), QStringLiteral("block-map-multistop"));
        shootRow(new ui::MapSearchBlockView(*store, card.id, search), QStringLiteral("block-map-search"));
        {
            auto* expanded = new ui::MapSearchBlockView(*store, card.id, search);
            // Must come before shootRow(), which fixes the box height from the size hint.
            expanded->setExpanded(true);
            shootRow(expanded, QStringLiteral("block-map-search-expanded"));
        }
        shootRow(new ui::DraftLogBlockView(*store, card.id, draft), QStringLiteral("block-log-draft"));
        shootRow(new ui::LogBlockView(*store, card.id, locked), QStringLiteral("block-log-locked"));

        // The drawing sheet with a drawing on it, and the picture it stores.
        {
            ui::DrawingSheetView sheet(*store, card.id);
            sheet.show();
            spin(50);
            shoot.save(&sheet, QStringLiteral("sheet-drawing-empty"));
            drawSomething(sheet.canvas());
            shoot.save(&sheet, QStringLiteral("sheet-drawing"));
            // Rendered from the strokes themselves rather than grabbed from the sheet, so it shows
            // the drawing without the window around it and does not pass through Shooter.
            const auto bytes = ui::DrawingCanvas::renderPNG(sheet.canvas()->strokes(), QSizeF(600, 400));
            QImage drawn;
            if (bytes && drawn.loadFromData(*bytes)) {
                const QString path = QStringLiteral("%1/drawing-stored-%2.png").arg(out, QLatin1String(suffix));
                if (drawn.save(path)) std::printf("%s\n", qUtf8Printable(path));
            }
            sheet.reject();
        }
        // The "Add Map" sheet: pin, route, busy, error.
        {
            ui::MapBlockSheet sheet(*store);
            sheet.show();
            spin(50);
            shoot.save(&sheet, QStringLiteral("sheet-map-pin"));
            sheet.setMode(ui::MapSheetRules::Mode::route);
            // Fields are found by object name, and findChild() returns null for an unknown one, so
            // a name changed in the sheet must be changed here as well.
            sheet.findChild<QLineEdit*>(QStringLiteral("mapOrigin"))->setText(QStringLiteral("San Francisco"));
            sheet.findChild<QLineEdit*>(QStringLiteral("mapDestination"))->setText(QStringLiteral("Oakland"));
            shoot.save(&sheet, QStringLiteral("sheet-map-route"));
            sheet.setMode(ui::MapSheetRules::Mode::pin);
            sheet.findChild<QLineEdit*>(QStringLiteral("mapAddress"))->setText(QStringLiteral("Atlantis"));
            sheet.addPin();
            waitFor([&] { return !sheet.isBusy(); });
            shoot.save(&sheet, QStringLiteral("sheet-map-error"));
            // Set before the lookup starts and cleared only after the picture, because the request
            // reaches the server while save() is running events.
            services.holdGeocoder = true;
            sheet.findChild<QLineEdit*>(QStringLiteral("mapAddress"))->setText(QStringLiteral("Ferry Building, San Francisco"));
            sheet.addPin();
            shoot.save(&sheet, QStringLiteral("sheet-map-busy"));
            services.holdGeocoder = false;
            sheet.reject();
        }
        // The "Ingest URL" sheet: entry, error, fetching, picker.
        {
            auto* sheet = new ui::URLIngestSheetView(*store);
            // Closing the sheet may delete it. The guarded pointer then turns null and the later
            // delete does nothing; otherwise that delete frees the sheet.
            QPointer<ui::URLIngestSheetView> guard(sheet);
            sheet->show();
            auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("ingestURLField"));
            spin(50);
            shoot.save(sheet, QStringLiteral("sheet-ingest-entry"));
            field->setText(QStringLiteral("example.com/article"));
            sheet->startFetch();
            shoot.save(sheet, QStringLiteral("sheet-ingest-error"));
            field->setText(services.base() + QStringLiteral("/slow"));
            sheet->startFetch();
            shoot.save(sheet, QStringLiteral("sheet-ingest-fetching"));
            sheet->reject();
            delete guard.data();
            // A new sheet is used because the first was left waiting on /slow, and the guard is
            // pointed at the new one.
            sheet = new ui::URLIngestSheetView(*store);
            guard = sheet;
            sheet->show();
            field = sheet->findChild<QLineEdit*>(QStringLiteral("ingestURLField"));
            field->setText(services.base() + QStringLiteral("/article"));
            sheet->startFetch();
            waitFor([&] { return sheet->phase() == ui::URLIngestSheetView::Phase::pickingImages; });
            // Waits only for loading to end, not for success, since one picture on the page is
            // answered with 404. The phase is awaited first because with no thumbnails yet this
            // test would pass at once.
            waitFor([&] {
                for (auto* t : sheet->findChildren<ui::ImageThumbnail*>())
                    if (t->state() == ui::ImageThumbnail::State::loading) return false;
                return true;
            });
            // Flips the second picture's selection, so that the picker shows it in a different
            // state from before.
            sheet->toggle(sheet->imageURLs().value(1));
            shoot.save(sheet, QStringLiteral("sheet-ingest-picker"));
            sheet->reject();
            delete guard.data();
        }
        ok = shoot.ok && ok;
    }
    store.reset();
    // Events run once more after the store is gone and while the server still exists, so that
    // deferred deletions and closing connections can be handled.
    spin(20);
    return ok;
}

}  // namespace qn::shots
