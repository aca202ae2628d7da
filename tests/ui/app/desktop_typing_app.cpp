// orvex-note's desktop mode (the program's own start, DesktopApp::main) with a typist: it
// makes a new card and, once the card's text is on screen, prints "ready"; for each line
// "type TEXT" on standard input it types TEXT into that text, key by key as a keyboard
// sends them, and prints "typed". The desktop process tests type into it, then end the
// process as a desktop session does (SIGTERM, SIGHUP, SIGINT).
//
// With QN_TEST_OPEN_CARD set it opens that card instead and prints "ready <window id>"
// once the card's editor shows (QN_TEST_READY_WHEN=opening: while the card still opens,
// the keys going to the editor; else once it is open, the keys going to its first text):
// the X tests type into the window themselves; while it opens, the opening is held until
// the line "open" on standard input, so the keys surely come while it opens ("open wait":
// and says so once the card is open). "settled" says "settled 1" (the large-paste question
// shows) or "settled 0" once no paste is on its way or going in, the keys the X server
// delivered went in, no text view holds input back and the card's edits are written;
// "going-in" says "going in" once another program's paste was read and goes into the text
// piece by piece ("in": it is in already). With QN_TEST_FOCUS=none the focus is left where
// the window has it, and "ready" names also a blank point under the opening card's note
// (in the window), for the test to click; with QN_TEST_FOCUS=title the keys go to the
// card's title, the caret at its end. The line
// "block" on standard input (in either mode) blocks the window's thread for good (as a
// read that never ends would). QN_TEST_SIGNAL_WAIT_MS
// and QN_TEST_SIGNAL_WATCHDOG_MS set how long a signal's end waits and when its watchdog
// ends the process.
//
// The line "blob" starts storing a blob in the notebook's blob folder whose source gives
// one MiB and then nothing more, for good (as a picture whose server stops sending); the
// line "quit" triggers the File menu's Quit, and "close" closes the main window.
//
// The line "record" starts a recording of the microphone on the new card (a batch that only
// records, as the capture panel starts one with transcription off) and prints "recording"
// once two seconds of audio have come (or "not recording: WHY" when the start failed, was
// refused or, with WHY empty, cancelled); "cancel-start" gives up the start under way, as the
// capture panel's Cancel does; "stop" presses the recording window's Stop & Save;
// "quit-recording" types Ctrl+Q into the recording window; "saved" prints "saved" once the
// recording's session is over; "lost" prints "lost STATUS | ERROR LINE", what the recording
// window shows, once the recording's microphone went away. "record-live" starts a live
// recording instead (transcribed as it goes by the on-device engine), "recording" likewise.
// "ingest URL" does what the Ingest URL sheet does for URL with "Include images from page"
// ticked, "ingest-text URL" with it unticked (the sheet is opened, the address typed and
// "Ingest" pressed), and says "started". "audio PATH" imports the audio file PATH into the
// new card (Import Audio); "transcribe" presses the Transcribe button of its first audio
// row once the row shows, and says "transcribing". QN_TEST_LOOPBACK_PORT lets the page
// server of the test on this machine through the fetch guard.
// With QN_TEST_TOASTS set, every toast the store shows is printed as "toast TEXT". The line
// "watch-hurry" adds a writer to the program's end that prints "hurried" each time the end
// hurries its writers (after the writers added before it, a recording's included).
// "stall MS" prints "stalling", then holds the window's thread until a signal has arrived
// and MS milliseconds after its arrival (a long edit the signal comes in). Once the end's
// wait and its last try are over, "end-wait-over MS" gives the time since the signal's
// arrival.
//
// "alert" prints "alert TEXT | INFORMATIVE TEXT" once the quit's alert shows, and again
// each time what it says changes; "alert-quit" presses its Quit button.
// QN_TEST_FETCH_TIMEOUT_MS sets when a page's or a picture's fetch gives up.
//
// "photo PATH", "import PATH" and "export PATH" do what Add Photo, Import File and Export
// as HTML… do once their chooser or save panel returned PATH (the photo and the import
// into the new card, the export of it), and say "started". "… sigterm" after the path
// sends the program SIGTERM right after the write started.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <cstdio>
#include <unistd.h>

#include <QScrollArea>

#include "app/editor/CardWorkingCopy.h"
#include "app/store/AppStore.h"
#include "app/store/ExportService.h"
#include "app/store/ImportService.h"
#include "app/store/MediaService.h"
#include "config/Config.h"
#include "ingest/URLIngestor.h"
#include "mcp/Completion.h"
#include "store/Blobs.h"
#include "platform/QuitFlush.h"
#include "platform/QuitSignals.h"
#include "app/capture/LiveTranscriptionSession.h"
#include "ui/capture/CaptureStart.h"
#include "ui/capture/LiveRecordingWindowView.h"
#include "ui/AppInput.h"
#include "ui/DeliveredInput.h"
#include "ui/DesktopApp.h"
#include "ui/MainWindow.h"
#include "ui/editor/CardEditorView.h"
#include "ui/editor/QNTextView.h"
#include "ui/blocks/AudioBlockRow.h"
#include "ui/sheets/URLIngestSheetView.h"

namespace {

void say(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QCoro::Task<QByteArray> heldPiece(std::shared_ptr<bool> given) {
    if (!std::exchange(*given, true)) co_return QByteArray(1 << 20, 'p');
    const qn::Completion<bool> never;
    co_await never;
    co_return QByteArray();
}

QCoro::Task<void> storeHeldBlob() {
    auto given = std::make_shared<bool>(false);
    auto storing = qn::writeBlobFrom(QDir(qn::Config::dataDir()).filePath(QStringLiteral("blobs")),
                                     [given] { return heldPiece(given); });
    co_await std::move(storing);
}

// Starts a recording on the selected card; "recording" once two seconds of audio came.
QCoro::Task<void> record(QPointer<qn::ui::QNTextView> view, qn::RecordingMode mode) {
    qn::ui::DesktopApp* app = qn::ui::DesktopApp::current();
    if (!app || !app->store().selectedCardID()) co_return;
    const qn::ui::CapturePlan plan{{}, std::move(mode), std::nullopt};
    auto starting = qn::ui::CaptureStart::start(app->store(), *app->store().selectedCardID(), plan);
    const qn::ui::CaptureStart::Outcome outcome = co_await std::move(starting);
    if (outcome.kind != qn::ui::CaptureStart::Outcome::Kind::started) {
        say(("not recording: " + outcome.text).toUtf8().constData());
        co_return;
    }
    auto* look = new QTimer(view);
    look->setInterval(20);
    QObject::connect(look, &QTimer::timeout, view, [look, app] {
        const auto& session = app->store().activeSession();
        if (!session || session->receivedSeconds() < 2) return;
        look->stop();
        say("recording");
    });
    look->start();
}

// The recording window's content, when it is open.
qn::ui::LiveRecordingWindowView* recordingView() {
    qn::ui::DesktopApp* app = qn::ui::DesktopApp::current();
    QWidget* window = app ? app->window(QLatin1String(qn::ui::DesktopApp::kLiveRecordingID)) : nullptr;
    return window ? window->findChild<qn::ui::LiveRecordingWindowView*>() : nullptr;
}

// Starts what Add Photo, Import File or Export as HTML… start once the user chose `path`.
void startUserWrite(const QByteArray& what, const QString& path) {
    qn::AppStore& store = qn::ui::DesktopApp::current()->store();
    const std::optional<QString> cardID = store.selectedCardID();
    if (what == "photo") {
        store.media().addPhoto(path);
    } else if (what == "import") {
        store.imports().importFile(path);
    } else if (cardID) {
        if (const std::optional<qn::CardRecord> card = store.cardForExport(*cardID))
            store.exports().exportCardAsHTML(*card, path);
    }
    say("started");
}

// Opens the Ingest URL sheet over `window`, types `url` and presses "Ingest", with or
// without the page's images.
void ingestThroughSheet(QWidget* window, const QString& url, bool images) {
    auto* sheet = new qn::ui::URLIngestSheetView(qn::ui::DesktopApp::current()->store(), window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->show();
    sheet->findChild<QCheckBox*>(QStringLiteral("ingestIncludeImages"))->setChecked(images);
    QTest::keyClicks(sheet->findChild<QLineEdit*>(QStringLiteral("ingestURLField")), url);
    sheet->findChild<QPushButton*>(QStringLiteral("ingestButton"))->click();
    say("started");
}

// Presses the Transcribe button of the first audio row of `window` once one shows.
void transcribeOnceShown(QWidget* window) {
    auto* look = new QTimer(window);
    look->setInterval(20);
    QObject::connect(look, &QTimer::timeout, window, [look, window] {
        auto* row = window->findChild<qn::ui::AudioBlockRow*>();
        auto* button = row ? row->findChild<QAbstractButton*>(QStringLiteral("transcribeButton")) : nullptr;
        if (!button || !button->isVisible()) return;
        look->stop();
        button->click();
        say("transcribing");
    });
    look->start();
}

// Holds this thread until a signal has arrived and `ms` after its arrival.
void stallUntilAfterSignal(int ms) {
    say("stalling");
    while (!qn::QuitSignals::firstArrival()) ::usleep(1000);
    std::this_thread::sleep_until(*qn::QuitSignals::firstArrival() + std::chrono::milliseconds(ms));
}

// Prints what the quit's alert says once it shows, and again each time it changes.
void watchAlert(QWidget* view) {
    auto* look = new QTimer(view);
    look->setInterval(20);
    auto said = std::make_shared<QString>();
    QObject::connect(look, &QTimer::timeout, view, [said] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || box->objectName() != QLatin1String("unsavedEditsAlert") || !box->isVisible()) continue;
            const QString text = box->text() + QStringLiteral(" | ") + box->informativeText();
            if (text == *said) return;
            *said = text;
            say(("alert " + text).toUtf8().constData());
        }
    });
    look->start();
}

void typeFromInput(QPointer<qn::ui::QNTextView> view) {
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, view);
    auto pending = std::make_shared<QByteArray>();
    QObject::connect(input, &QSocketNotifier::activated, view, [view, input, pending] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input->setEnabled(false);
            return;
        }
        pending->append(buffer, n);
        for (qsizetype end = pending->indexOf('\n'); end >= 0; end = pending->indexOf('\n')) {
            const QByteArray line = pending->left(end);
            pending->remove(0, end + 1);
            if (line == "blob") storeHeldBlob();
            for (const QByteArray& what : {QByteArray("photo"), QByteArray("import"), QByteArray("export")}) {
                if (!line.startsWith(what + ' ')) continue;
                QByteArray path = line.mid(what.size() + 1);
                const bool signal = path.endsWith(" sigterm");
                if (signal) path.chop(8);
                startUserWrite(what, QString::fromUtf8(path));
                if (signal) ::kill(::getpid(), SIGTERM);
            }
            if ((line.startsWith("ingest ") || line.startsWith("ingest-text ")) && view) {
                const bool images = line.startsWith("ingest ");
                ingestThroughSheet(view->window(), QString::fromUtf8(line.mid(line.indexOf(' ') + 1)),
                                   images);
            }
            if (line.startsWith("audio ")) {
                qn::AppStore& store = qn::ui::DesktopApp::current()->store();
                store.imports().importAudioFile(QString::fromUtf8(line.mid(6)), store.selectedCardID());
                say("started");
            }
            if (line == "transcribe" && view) transcribeOnceShown(view->window());
            if (line == "block") {
                say("blocking");
                for (;;) ::pause();
            }
            if (line.startsWith("stall ")) stallUntilAfterSignal(line.mid(6).toInt());
            if (line == "watch-hurry" && view) {
                qn::QuitFlush::addWriter(
                    view, [] { say("hurried"); },
                    []() -> std::optional<qn::Unwritten> { return std::nullopt; });
                say("watching");
            }
            if (line == "alert" && view) watchAlert(view);
            if (line == "alert-quit") {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (w->objectName() != QLatin1String("unsavedEditsAlert") || !w->isVisible()) continue;
                    if (auto* quit = w->findChild<QAbstractButton*>(QStringLiteral("quitAnywayButton"))) quit->click();
                }
            }
            if (line == "quit" && view) {
                if (auto* quit = view->window()->findChild<QAction*>(QStringLiteral("quitAction"))) quit->trigger();
            }
            if (line == "close" && view) view->window()->close();
            if (line == "record") record(view, qn::RecordingMode::batch(std::nullopt));
            if (line == "record-live") record(view, qn::RecordingMode::live());
            if (line == "cancel-start") qn::ui::CaptureStart::cancelStart();
            if (line == "stop") {
                if (auto* recording = recordingView()) recording->stopSession();
            }
            if (line == "quit-recording") {
                if (auto* recording = recordingView())
                    QTest::keyClick(recording->window(), Qt::Key_Q, Qt::ControlModifier);
            }
            if (line == "saved" && view) {
                auto* look = new QTimer(view);
                look->setInterval(20);
                QObject::connect(look, &QTimer::timeout, view, [look] {
                    qn::ui::DesktopApp* app = qn::ui::DesktopApp::current();
                    if (app && app->store().activeSession()) return;
                    look->stop();
                    say("saved");
                });
                look->start();
            }
            if (line == "lost" && view) {
                auto* look = new QTimer(view);
                look->setInterval(20);
                QObject::connect(look, &QTimer::timeout, view, [look] {
                    qn::ui::DesktopApp* app = qn::ui::DesktopApp::current();
                    const auto& session = app ? app->store().activeSession() : nullptr;
                    qn::ui::LiveRecordingWindowView* recording = recordingView();
                    if (!session || !session->sourceLost() || !recording) return;
                    auto* status = recording->findChild<QLabel*>(QStringLiteral("batchStatus"));
                    auto* error = recording->findChild<QLabel*>(QStringLiteral("chunkErrorText"));
                    if (!status || !error) return;
                    look->stop();
                    const QString shown = error->isVisibleTo(recording) ? error->text() : QString();
                    say(("lost " + status->text() + " | " + shown).toUtf8().constData());
                });
                look->start();
            }
            if (!line.startsWith("type ") || !view) continue;
            view->setFocus();
            QTest::keyClicks(view, QString::fromUtf8(line.mid(5)));
            say("typed");
        }
    });
}

// Says "settled <question>" once no paste is on its way or going into a text, the keys
// the X server delivered so far have gone to their widgets, no text view holds input back
// any more (the keys it held for a text going in were typed), the card's edits are
// written and the window's thread is free again: <question> is 1 while the large-paste
// question shows, else 0. It only looks: nothing here types a held key or writes an edit
// (the program's end does both), so input held for good keeps it from being said, and
// the notebook can be read as it is before the program ends.
void sayWhenSettled(QObject* owner) {
    auto* look = new QTimer(owner);
    look->setInterval(20);
    QObject::connect(look, &QTimer::timeout, owner, [look, owner] {
        QWidget* window = qobject_cast<QWidget*>(owner);
        const auto holding = [window] {
            if (qn::ui::AppInput::current() && qn::ui::AppInput::current()->pastes().isPasting()) return true;
            const auto views = window->findChildren<qn::ui::QNTextView*>();
            return std::any_of(views.cbegin(), views.cend(), [](const auto* view) { return view->holdsInput(); });
        };
        if (holding()) return;
        qn::ui::applyDeliveredInput(QDeadlineTimer(60000));
        // Keys delivered just now may have started another paste, or wait for one.
        if (holding()) return;
        // A large paste still as pasted is asked about once the keys typed before went in.
        const bool question = window->findChild<QWidget*>(QStringLiteral("largePasteDialog")) != nullptr;
        auto* editor = window->findChild<qn::ui::CardEditorView*>();
        if (!question && editor && editor->workingCopy().pendingDedup()) return;
        if (editor && (editor->workingCopy().pendingEdit() || editor->workingCopy().saveWaiting())) return;
        look->stop();
        look->deleteLater();
        say(question ? "settled 1" : "settled 0");
    });
    look->start();
}

// Says "going in" once another program's paste was read and goes into a text piece by
// piece, "in" when it is in already.
void sayWhenGoingIn(QObject* owner) {
    auto* look = new QTimer(owner);
    look->setInterval(5);
    QObject::connect(look, &QTimer::timeout, owner, [look, owner] {
        if (qn::ui::AppInput::current() && qn::ui::AppInput::current()->pastes().isPasting()) return;
        look->stop();
        look->deleteLater();
        for (auto* view : qobject_cast<QWidget*>(owner)->findChildren<qn::ui::QNTextView*>()) {
            if (view->isPasting()) {
                say("going in");
                return;
            }
        }
        say("in");
    });
    look->start();
}

// Obeys lines on standard input: "block" blocks the window's thread for good; "open"
// applies the keys the X server delivered so far (kept by the opening card), then lets
// the held opening go on and says "opened" ("open wait": once `editor`'s card is open).
void obeyInput(QObject* owner, QPointer<qn::ui::CardEditorView> editor) {
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, owner);
    QObject::connect(input, &QSocketNotifier::activated, owner, [input, owner, editor] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input->setEnabled(false);
            return;
        }
        const QByteArray line(buffer, n);
        if (line.startsWith("block")) {
            say("blocking");
            for (;;) ::pause();
        }
        if (line.startsWith("settled")) {
            sayWhenSettled(owner);
            return;
        }
        if (line.startsWith("going-in")) {
            sayWhenGoingIn(owner);
            return;
        }
        if (line.startsWith("open")) {
            qn::ui::applyDeliveredInput(QDeadlineTimer(60000));
            qn::CardWorkingCopy::releaseOpenings();
            if (!line.startsWith("open wait")) {
                say("opened");
                return;
            }
            auto* look = new QTimer(owner);
            look->setInterval(10);
            QObject::connect(look, &QTimer::timeout, owner, [look, editor] {
                if (editor && editor->workingCopy().isOpening()) return;
                look->stop();
                say("opened");
            });
            look->start();
        }
    });
}

// Opens the card `cardID` and says "ready <window id>" once its editor is as asked.
void openCard(qn::ui::DesktopApp& app, qn::ui::MainWindow& window, const QString& cardID, bool whileOpening,
              bool focus, bool title) {
    if (whileOpening) qn::CardWorkingCopy::holdOpenings();
    app.store().setSelection(qn::SidebarSelection::card(cardID));
    auto* look = new QTimer(&window);
    look->setInterval(10);
    QObject::connect(look, &QTimer::timeout, &window, [&window, look, whileOpening, focus, title] {
        auto* editor = window.findChild<qn::ui::CardEditorView*>();
        if (!editor || !editor->isVisible()) return;
        if (whileOpening) {
            // Keys are kept only once the card is being read (held until "open").
            if (!editor->workingCopy().isOpening()) return;
            if (focus) editor->scrollArea()->setFocus();
        } else {
            if (editor->workingCopy().isOpening()) return;
            auto* view = editor->findChild<qn::ui::QNTextView*>();
            if (!view || !view->isVisible()) return;
            if (title) {
                editor->titleField()->setFocus();
                editor->titleField()->end(false);
            } else {
                view->setFocus();
            }
        }
        look->stop();
        obeyInput(&window, editor);
        QByteArray ready = QByteArray("ready ").append(QByteArray::number(window.winId()));
        if (!focus) {
            QWidget* content = editor->scrollArea()->widget();
            const QPoint blank = content->mapTo(&window, QPoint(content->width() / 2, content->height() - 8));
            ready.append(' ').append(QByteArray::number(blank.x())).append(' ').append(QByteArray::number(blank.y()));
        }
        say(ready.constData());
    });
    look->start();
}

int envMs(const char* name, int fallback) {
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue(name, &ok);
    return ok ? ms : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    qn::QuitFlush::signalWaitMs() = envMs("QN_TEST_SIGNAL_WAIT_MS", qn::QuitFlush::kSignalWaitMs);
    qn::QuitFlush::signalWatchdogMs() = envMs("QN_TEST_SIGNAL_WATCHDOG_MS", qn::QuitFlush::signalWatchdogMs());
    qn::URLIngestor::timeoutMs() = envMs("QN_TEST_FETCH_TIMEOUT_MS", qn::URLIngestor::kTimeoutMs);
    const QString cardID = qEnvironmentVariable("QN_TEST_OPEN_CARD");
    const bool whileOpening = qEnvironmentVariable("QN_TEST_READY_WHEN") == QLatin1String("opening");
    const bool focus = qEnvironmentVariable("QN_TEST_FOCUS") != QLatin1String("none");
    const bool title = qEnvironmentVariable("QN_TEST_FOCUS") == QLatin1String("title");
    return qn::ui::DesktopApp::main(argc, argv, [cardID, whileOpening, focus, title](qn::ui::DesktopApp& app, qn::ui::MainWindow& window) {
        app.store().setHasCompletedOnboarding(true);
        if (qEnvironmentVariableIsSet("QN_TEST_TOASTS")) {
            QObject::connect(&app.store(), &qn::AppStore::toastMessageChanged, &window, [&app] {
                if (const std::optional<QString>& toast = app.store().toastMessage())
                    say(("toast " + *toast).toUtf8().constData());
            });
        }
        // Heard after the quit's own flush (connected first, by the desktop's run): the end's
        // wait and its last try are over.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
            if (const auto arrival = qn::QuitSignals::firstArrival()) {
                const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - *arrival);
                say(("end-wait-over " + QByteArray::number(qint64(since.count()))).constData());
            }
        });
        if (!cardID.isEmpty()) {
            openCard(app, window, cardID, whileOpening, focus, title);
            return;
        }
        app.store().newCard();
        auto* look = new QTimer(&window);
        look->setInterval(20);
        QObject::connect(look, &QTimer::timeout, &window, [&window, look] {
            auto* view = window.findChild<qn::ui::QNTextView*>();
            if (!view || !view->isVisible()) return;
            look->stop();
            typeFromInput(view);
            say("ready");
        });
        look->start();
    });
}
