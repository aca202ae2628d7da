// Screenshots of the desktop application. Runs the same application object as
// orvex-note over a fresh notebook (the guide content the first start seeds), drives
// the central state to each main view, light and dark, and writes
// <out>/<view>-<appearance>.png. With --root-shot FILE it instead writes a picture of
// the whole screen (for the shot of the real program), with --after-window XID once that
// window of another program has painted. Fails on a blank picture.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QTcpServer>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QPointer>
#include <cstdio>
#include <functional>
#include <memory>

#include "BlockViewsShot.h"
#include "EditorShots.h"
#include "GoogleWorkspaceShots.h"
#include "OnboardingShots.h"
#include "core/SettingsKeys.h"
#include "BlockShots.h"
#include "app/store/AppStore.h"
#include "app/store/GuideService.h"
#include "store/ConnectionPool.h"
#include "store/Sqlite.h"
#include "config/Config.h"
#include "config/Creds.h"
#include "app/runner/AgentRunner.h"
#include "RecordingShots.h"
#include "ui/dialog/DialogPaneView.h"
#include "ui/MainWindow.h"
#include "ui/dialog/ModelSelectorBadge.h"
#include "ui/Popover.h"
#include "ui/Theme.h"
#include "ui/Timings.h"
#include "ui/DesktopApp.h"
#include "ShotKit.h"
#include "SidebarShots.h"
#include "ui/ContentView.h"
#include "ui/spells/SpellEditorSheet.h"
#include "ui/spells/SpellEditorView.h"
#include "ui/spells/SpellListView.h"
#include "app/store/SpellStore.h"
#include <QLineEdit>
#include <QPlainTextEdit>
#include "ui/settings/SettingsView.h"
#include "ui/catalog/MCPServersSettingsTab.h"
#include "ServersShots.h"

namespace {

using namespace qn;
using namespace qn::shots;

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

// A model endpoint on 127.0.0.1 answering every request with one Anthropic event stream:
// reasoning, then text with an inline action tag, sent in timed pieces. The stream holds
// after its first text piece until release() is called, so a picture can show it running.
class ReplyEndpoint : public QTcpServer {
public:
    ReplyEndpoint() {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    buffer_ += s->readAll();
                    const qsizetype head = buffer_.indexOf("\r\n\r\n");
                    if (head < 0) return;
                    const QByteArray headers = buffer_.left(head).toLower();
                    const qsizetype at = headers.indexOf("content-length:");
                    const qsizetype length =
                        at < 0 ? 0 : headers.mid(at + 15, headers.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
                    if (buffer_.size() < head + 4 + length) return;
                    buffer_.clear();
                    answer(s);
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    void release() {
        released_ = true;
        for (const auto& rest : held_) rest();
        held_.clear();
    }
    void hold() { released_ = false; }
    bool holding() const { return !held_.isEmpty(); }

private:
    static QByteArray event(const char* type, const QByteArray& json) {
        return QByteArray("event: ") + type + "\ndata: " + json + "\n\n";
    }
    static QByteArray delta(int index, const char* kind, const char* field, const QString& text) {
        QByteArray escaped = text.toUtf8();
        escaped.replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n");
        return event("content_block_delta", "{\"type\":\"content_block_delta\",\"index\":" + QByteArray::number(index) +
                                                ",\"delta\":{\"type\":\"" + kind + "\",\"" + field + "\":\"" + escaped + "\"}}");
    }
    void answer(QTcpSocket* s) {
        s->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
        QByteArray first =
            event("message_start", R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant",)"
                                   R"("content":[],"model":"claude","usage":{"input_tokens":12,"output_tokens":1}}})");
        first += event("content_block_start",
                       R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})");
        first += delta(0, "thinking_delta", "thinking", QStringLiteral("The card lists three stops; a packing list fits as a new card."));
        first += event("content_block_stop", R"({"type":"content_block_stop","index":0})");
        first += event("content_block_start",
                       R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})");
        first += delta(1, "text_delta", "text", QStringLiteral("Here is a plan for the trip: Lisbon first, "));
        s->write(first);
        QPointer<QTcpSocket> socket(s);
        auto rest = [socket] {
            if (!socket) return;
            QByteArray body = delta(1, "text_delta", "text",
                                    QStringLiteral("then Porto by train.\n<qn:card_create><title>Packing list</title>"
                                                   "</qn:card_create>\nTell me if the dates change."));
            body += event("content_block_stop", R"({"type":"content_block_stop","index":1})");
            body += event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":40}})");
            body += event("message_stop", R"({"type":"message_stop"})");
            socket->write(body);
            socket->disconnectFromHost();
        };
        if (released_)
            rest();
        else
            held_.append(rest);
    }
    QByteArray buffer_;
    bool released_ = false;
    QList<std::function<void()>> held_;
};

// A picture of `window` with the popovers and popups floating over it drawn in, where
// they are on screen (a window's own grab leaves them out).
QImage withFloatingWindows(QWidget* window) {
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    QRect area(QPoint(0, 0), window->size());
    QList<QWidget*> floating;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == window || !top->isVisible()) continue;
        if (top->windowType() != Qt::Popup && top->windowType() != Qt::Tool) continue;
        floating.append(top);
        area |= QRect(top->mapToGlobal(QPoint(0, 0)) - origin, top->size());
    }
    QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x80, 0x80, 0x80));
    QPainter p(&image);
    p.drawPixmap(-area.topLeft(), window->grab());
    for (QWidget* top : floating) p.drawPixmap(top->mapToGlobal(QPoint(0, 0)) - origin - area.topLeft(), top->grab());
    return image;
}

// The dialog pane's looks, on the selected card's conversation.
void shootDialogPane(AppStore& store, ui::MainWindow* window, ReplyEndpoint& replies,
                     const std::function<void(const QString&)>& shoot) {
    auto* pane = window->findChild<ui::DialogPaneView*>();
    if (!pane) return;
    pane->setInputText(QStringLiteral("/"));
    shoot(QStringLiteral("pane-slash"));
    pane->setInputText(QString());
    if (auto* badge = pane->findChild<ui::ModelSelectorBadge*>()) {
        badge->openPicker();
        shoot(QStringLiteral("pane-badge"));
        if (badge->picker()) badge->picker()->close();
    }
    replies.hold();
    AgentRunner* runner = store.agentRunner();
    runner->send(QStringLiteral("plan the trip"));
    waitFor([&] { return replies.holding() && runner->firstTokenAt().has_value(); });
    spin(1100);  // the caption counts a second
    shoot(QStringLiteral("pane-streaming"));
    runner->send(QStringLiteral("and the budget?"));
    runner->send(QStringLiteral("and the hotels?"));
    shoot(QStringLiteral("pane-queue"));
    runner->setPendingMessages({});
    replies.release();
    waitFor([&] { return !runner->isStreaming(); });
    shoot(QStringLiteral("pane-reply"));
    // "/model" is answered in the message row under the transcript, as a notice.
    runner->send(QStringLiteral("/model"));
    waitFor([&] { return runner->errorMessage().has_value(); });
    shoot(QStringLiteral("pane-model-answer"));
    // Another program holds the notebook while a prompt runs: the row that says what waits.
    {
        sql::Connection other(AppStore::databasePath(), sql::Connection::Mode::ReadWrite);
        other.execute("BEGIN IMMEDIATE");
        runner->send(QStringLiteral("note the train times"));
        waitFor([&] { return !runner->isStreaming() && runner->recordsNotice().has_value(); });
        shoot(QStringLiteral("pane-records-waiting"));
        other.execute("ROLLBACK");
    }
    waitFor([&] { return !runner->recordsNotice().has_value(); });
    // A long prompt (a pasted log) shows in a row of its own height that scrolls.
    QStringList lines;
    for (int i = 0; i < 400; ++i)
        lines << QStringLiteral("2026-12-12T10:%1Z INFO worker-%2 processed batch %3 in 12ms")
                     .arg(i, 4, 10, QLatin1Char('0'))
                     .arg(i % 4)
                     .arg(i % 7);
    runner->send(lines.join(QLatin1Char('\n')));
    waitFor([&] { return !runner->isStreaming(); });
    shoot(QStringLiteral("pane-long-prompt"));
}

// The spell editors: the tier sheet (seed, error, saved), the spell list (empty and
// filled) and the form of a new spell.
void shootSpellEditors(AppStore& store, ui::MainWindow* window, const std::optional<QString>& cardID,
                       const std::function<void(const QString&, QWidget*)>& shootWidget) {
    const SpellTier tier = cardID ? SpellTier::card(*cardID) : SpellTier::root();
    auto* sheet = new ui::SpellEditorSheet(store, tier, QStringLiteral("Card: Welcome to orvex-note"), window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->show();
    const auto settled = [&] { return !sheet->isBusy() && !sheet->statusMessage().isEmpty(); };
    waitFor(settled);
    shootWidget(QStringLiteral("sheet-seed"), sheet);
    sheet->editor()->setPlainText(sheet->editor()->toPlainText() + QStringLiteral("\nname = "));
    sheet->save();
    waitFor(settled);
    shootWidget(QStringLiteral("sheet-error"), sheet);
    sheet->reload();
    waitFor(settled);
    sheet->editor()->setPlainText(sheet->editor()->toPlainText().replace(
        QStringLiteral("system_prompt = \"\"\"\n\"\"\""),
        QStringLiteral("system_prompt = \"\"\"\nAnswer briefly and cite the card's blocks.\n\"\"\"")));
    sheet->save();
    waitFor(settled);
    shootWidget(QStringLiteral("sheet-saved"), sheet);
    sheet->close();

    auto* content = window->findChild<ui::ContentView*>();
    SpellStore* spells = store.spellStore();
    if (!content || !spells) return;
    const auto showList = [&]() -> QWidget* {
        content->showSpellList(nullptr);
        auto* popover = content->findChild<ui::Popover*>();
        if (popover) waitFor([&] { return popover->isVisible(); });
        return popover;
    };
    if (QWidget* popover = showList()) {
        shootWidget(QStringLiteral("spells-empty"), popover);
        popover->close();
        spin(20);
    }
    try {
        spells->save(Spell{QStringLiteral("meeting-notes"), QStringLiteral("Meeting notes"),
                           QStringLiteral("Turns a transcript into decisions and tasks"),
                           QStringLiteral("anthropic/claude-sonnet-4-6"), QStringLiteral("Summarise meetings."),
                           {QStringLiteral("card.read")}});
        spells->save(Spell{QStringLiteral("translator"), QStringLiteral("Translator"), QString(),
                           QStringLiteral("openai/gpt-4o"), QStringLiteral("Translate to English."), {}});
        spells->save(Spell{QStringLiteral("daily-review"), QStringLiteral("Daily review"),
                           QStringLiteral("Looks over the day's cards each evening"), QStringLiteral("xai/grok-4"),
                           QStringLiteral("Review the day."), {}});
    } catch (...) {
    }
    if (QWidget* popover = showList()) {
        shootWidget(QStringLiteral("spells-list"), popover);
        if (auto* list = popover->findChild<ui::SpellListView*>()) {
            list->createSpell();
            if (ui::SpellEditorView* form = list->form()) {
                waitFor([&] { return form->isVisible(); });
                form->nameField()->setText(QStringLiteral("Travel planner"));
                form->descriptionField()->setText(QStringLiteral("Plans trips from a card's notes"));
                form->promptEditor()->setPlainText(QStringLiteral("You plan trips. Keep answers short."));
                shootWidget(QStringLiteral("spell-form"), form);
                form->idField()->setText(QStringLiteral("translator"));
                form->submit();
                shootWidget(QStringLiteral("spell-form-error"), form);
                form->reject();
            }
        }
        popover->close();
        spin(20);
    }
}


// Each tab of the settings window, over keys and backup settings stored in the (private)
// keyring of the run.
bool shootSettings(ui::DesktopApp& shell, const QString& out, const QString& suffix) {
    try {
        Creds creds;
        creds.anthropicAPIKey = QStringLiteral("sk-ant-screenshots-0123456789");
        creds.openaiAPIKey = QStringLiteral("sk-screenshots-0123456789");
        creds.customBaseURL = QStringLiteral("http://192.168.1.50:11434/v1");
        Config::saveCreds(creds, Config::configDir(), Config::defaultKeychainService);
        S3Config s3;
        s3.bucket = QStringLiteral("notebook-backup");
        s3.region = QStringLiteral("eu-central-1");
        s3.accessKeyID = QStringLiteral("AKIASCREENSHOTS");
        s3.secretAccessKey = QStringLiteral("secret-for-screenshots");
        s3.prefix = QStringLiteral("orvex");
        Config::saveS3Config(s3, Config::configDir(), Config::defaultKeychainService);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "screenshots: keyring: %s\n", e.what());
    }
    QSettings settings;
    settings.setValue(QStringLiteral("custom_endpoint_model"), QStringLiteral("qwen2.5:14b"));
    settings.setValue(QStringLiteral("custom_endpoint_verified"), true);
    settings.setValue(QStringLiteral("transcription_backend"), QStringLiteral("whisper"));
    settings.setValue(QStringLiteral("sanitize_before_send"), true);
    settings.setValue(QStringLiteral("last_s3_backup"), 1765555200.0);
    // The Servers tab starts from an empty list.
    QFile::remove(Config::configDir() + QStringLiteral("/mcp.toml"));
    if (!shell.openSettings()) return false;
    QWidget* window = shell.settingsWindow();
    auto* view = window ? window->findChild<ui::SettingsView*>() : nullptr;
    if (!view) return false;
    bool ok = true;
    for (int i = 0; i < view->tabs()->count(); ++i) {
        view->tabs()->setCurrentIndex(i);
        const QString tag = view->tabTag(i);
        QWidget* tab = view->tabs()->widget(i);
        if (tag == QLatin1String("api")) {
            waitFor([&] {
                auto* key = tab->findChild<QLineEdit*>(QStringLiteral("anthropicKey"));
                return key && !key->text().isEmpty();
            });
        } else if (tag == QLatin1String("servers")) {
            auto* servers = qobject_cast<ui::MCPServersSettingsTab*>(tab);
            if (!servers) {
                ok = false;
                continue;
            }
            waitFor([&] { return !servers->isBusy() && servers->canWrite(); });
            spin(150);
            ok = savePicture(window->grab().toImage(), QStringLiteral("%1/settings-%2-%3.png").arg(out, tag, suffix)) && ok;
            ok = shots::shootServers(window, servers, [&](const QImage& image, const QString& name) {
                     return savePicture(image, QStringLiteral("%1/%2-%3.png").arg(out, name, suffix));
                 }) && ok;
            continue;
        } else if (tag == QLatin1String("backup")) {
            waitFor([&] {
                auto* bucket = tab->findChild<QLineEdit*>(QStringLiteral("bucket"));
                return bucket && !bucket->text().isEmpty();
            });
        } else if (tag == QLatin1String("transcription")) {
            // Whisper chosen without a model, then the system recogniser: the engine line.
            waitFor([&] {
                auto* line = tab->findChild<QWidget*>(QStringLiteral("engineLine"));
                return line && line->isVisible();
            });
            spin(150);
            ok = savePicture(window->grab().toImage(), QStringLiteral("%1/settings-%2-%3.png").arg(out, tag, suffix)) && ok;
            if (auto* system = tab->findChild<QAbstractButton*>(QStringLiteral("backend-apple"))) system->click();
            spin(150);
            ok = savePicture(window->grab().toImage(),
                             QStringLiteral("%1/settings-%2-system-%3.png").arg(out, tag, suffix)) && ok;
            continue;
        }
        spin(150);
        ok = savePicture(window->grab().toImage(), QStringLiteral("%1/settings-%2-%3.png").arg(out, tag, suffix)) && ok;
    }
    window->close();
    spin(20);
    return ok;
}

int shootViews(QApplication& app, const QString& out) {
    VersionEndpoint endpoint;
    ReplyEndpoint replies;
    qputenv("ANTHROPIC_BASE_URL", replies.base().toUtf8());
    // A loader without captures: the store copies it into a coroutine.
    static Creds keys = Creds::empty();
    keys.anthropicAPIKey = QStringLiteral("sk-ant-screenshots-0123456789");
    keys.deepgramAPIKey = QStringLiteral("dg-screenshots-0123456789");
#ifdef QN_TEST_SEAMS
    // A write gives up on another program's lock soon (the editor's failed-save picture;
    // without the seam, after the program's own wait).
    sql::ConnectionPool::defaultOptions().writerBusyTimeoutMs = 300;
#endif
    ui::timings().animationMs = 0;  // pictures of settled states
    ui::timings().focusRingMs = 0;
    bool ok = true;
    // Each appearance gets a notebook of its own, so the dark pictures show the dark
    // run's conversation, not the light run's.
    const QByteArray dataBase = qgetenv("QN_DATA_DIR");
    for (const auto& [appearance, suffix] : {std::pair{ui::Appearance::light, "light"}, std::pair{ui::Appearance::dark, "dark"}}) {
        ui::applyAppearance(app, appearance);
        qputenv("QN_DATA_DIR", dataBase + "-" + suffix);
        {
            // The named spells live in the configuration folder, shared by both runs.
            const SpellStore spells;
            QDir(spells.folder()).removeRecursively();
        }
        ui::DesktopApp::Options options;
        options.store.loadCreds = [] { return keys; };
        options.store.runner.loadCreds = [] { return keys; };
        options.store.startBackgroundTasks = false;
        options.updates.baseURL = endpoint.base();
        auto shell = std::make_unique<ui::DesktopApp>(options);
        AppStore& store = shell->store();
        ui::MainWindow* window = shell->showMainWindow();
        // The update check of the shown window offers 9.9.9; the banner shot keeps it,
        // the others are taken with it dismissed.
        waitFor([&] { return shell->updateChecker().availableUpdate().has_value(); });
        waitFor([&] { return !store.cardListLoading(); });
        auto shoot = [&](const QString& name) {
            spin(60);
            ok = savePicture(withFloatingWindows(window), QStringLiteral("%1/%2-%3.png").arg(out, name, QLatin1String(suffix))) &&
                 ok;
        };
        auto shootWidget = [&](const QString& name, QWidget* w) {
            spin(60);
            ok = savePicture(w->grab().toImage(), QStringLiteral("%1/%2-%3.png").arg(out, name, QLatin1String(suffix))) && ok;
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
            store.setToastMessage(QStringLiteral(
                "XLSX import failed: The spreadsheet is too large to import: its worksheet and shared strings "
                "unpack to 412 MB, more than the 64 MB an import takes"));
            shoot(QStringLiteral("toast-long"));
            store.setToastMessage(QStringLiteral("Couldn't import Quarterly_figures_2026_all_regions_consolidated_"
                                                 "with_forecasts_and_board_comments_v12_final_FINAL.xlsx: the file "
                                                 "is empty."));
            shoot(QStringLiteral("toast-long-name"));
            store.setToastMessage(std::nullopt);
            shootDialogPane(store, window, replies, shoot);
            shootEditor(store, window, shoot, [&](const QString& name, const QImage& image) {
                ok = savePicture(image, QStringLiteral("%1/%2-%3.png").arg(out, name, QLatin1String(suffix))) && ok;
            });
            shootSpellEditors(store, window, cardID, shootWidget);
            ok = shots::shootRecording(*shell, *cardID, [&](const QImage& picture, const QString& name) {
                     return savePicture(picture, QStringLiteral("%1/%2-%3.png").arg(out, name, QLatin1String(suffix)));
                 }) && ok;
        }
        if (!store.folders().isEmpty()) {
            store.setSelection(SidebarSelection::folder(store.folders().first().id));
            shoot(QStringLiteral("folder"));
        }
        {
            // The card editor's block views: a card holding one block of each kind, as a
            // column of the views and as the editor shows it.
            const QString blocksCard = store.guide().createDemoCard(QStringLiteral("Block views"),
                                                            QStringLiteral("One block of each kind."), QStringLiteral("root"));
            QTemporaryDir work;
            shots::seedBlockViewsCard(store, blocksCard, work.path());
            std::unique_ptr<QWidget> column(shots::blockViewsColumn(store, blocksCard));
            spin(60);
            ok = savePicture(column->grab().toImage(),
                      QStringLiteral("%1/block-views-%2.png").arg(out, QLatin1String(suffix))) && ok;
            column.reset();
            store.setSelection(SidebarSelection::card(blocksCard));
            shoot(QStringLiteral("card-blocks"));
        }
        shootSidebar(store, window, shoot, [&](const QString& name, QWidget* w) {
            spin(60);
            ok = savePicture(w->grab().toImage(), QStringLiteral("%1/%2-%3.png").arg(out, name, QLatin1String(suffix))) && ok;
        });
        shootLongTitle(store, shoot);
        ok = shootSettings(*shell, out, QLatin1String(suffix)) && ok;
        window->close();
        shell.reset();
        spin(20);
    }
    return ok ? 0 : 1;
}

// The whole screen, once the window `after` (another program's, by its X id; 0: none)
// holds a picture that is not one plain colour, within two minutes.
int shootRoot(const QString& file, WId after) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "screenshots: no screen\n");
        return 1;
    }
    if (after != 0 && !waitFor([&] { return !isBlank(screen->grabWindow(after).toImage()); }, 120000)) {
        std::fprintf(stderr, "screenshots: window 0x%llx stayed blank\n", static_cast<unsigned long long>(after));
        return 1;
    }
    return savePicture(screen->grabWindow(0).toImage(), file) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    const qsizetype rootAt = args.indexOf(QStringLiteral("--root-shot"));
    const qsizetype outAt = args.indexOf(QStringLiteral("--out"));
    if ((rootAt < 0 || rootAt + 1 >= args.size()) && (outAt < 0 || outAt + 1 >= args.size())) {
        std::fprintf(stderr, "usage: qn_screenshots --out DIR | --root-shot FILE [--after-window XID]\n");
        return 2;
    }
    if (rootAt >= 0 && rootAt + 1 < args.size()) {
        QApplication app(argc, argv);
        const qsizetype afterAt = args.indexOf(QStringLiteral("--after-window"));
        const WId after = afterAt >= 0 && afterAt + 1 < args.size() ? args.at(afterAt + 1).toULongLong(nullptr, 0) : 0;
        return shootRoot(args.at(rootAt + 1), after);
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
    // The main views are shot past the first-run flow; the flow has shots of its own.
    QSettings().setValue(settingskeys::onboardingComplete, true);
    qn::shots::keepMapServicesLocal();
    const int views = shootViews(app, out);
    const bool blocks = qn::shots::shootBlockViews(app, out);
    const bool wizard = shootGoogleWorkspaceWizard(app, out);
    return shootOnboarding(app, out) && views == 0 && blocks && wizard ? 0 : 1;
}
