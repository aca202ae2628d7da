#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <memory>
#include <vector>

#include "app/TestRecords.h"
#include "blocks/Block.h"
#include "store/AppDatabase.h"
#include "support/ClipboardOwner.h"
#include "support/TestEnv.h"

// The program's desktop mode on a real X server (this entry runs under its own Xvfb)
// ended by a signal right after keys typed through the X server (xdotool), on a large
// card, while other processes keep every core busy: the keys the X server delivered
// before the signal are in the notebook once it has ended, and it ends with status 0
// exactly when they are. The same for keys typed while another program's paste is read,
// whichever way the program ends.

namespace qn::test {
namespace {

// A large card's text: `lines` lines, then the last one.
QString largeText(int lines) {
    QString text;
    text.reserve(lines * 64);
    for (int i = 0; i < lines; ++i) text += QStringLiteral("Line %1 of a long card, with words to fill it out.\n").arg(i);
    return text + QStringLiteral("The end.");
}

// The text the tests' X client serves for --bytes N: log lines, cut to N bytes.
QString servedLines(int bytes) {
    QString text;
    for (int i = 0; text.size() < bytes; ++i) {
        text += QStringLiteral("2026-12-13T10:%1:%2Z INFO worker %3 finished step %4\n")
                    .arg((i / 60) % 60, 2, 10, QLatin1Char('0'))
                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                    .arg(i % 7)
                    .arg(i);
    }
    return text.left(bytes);
}

// A large card's lines: about 8 MB of text (the first key on it holds the window's thread
// while the rest still wait in the X server's queue).
constexpr int kCardLines = 160000;

// Processes that keep a core busy while they live.
class BusyLoops {
public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; ++i) {
            auto p = std::make_unique<QProcess>();
            p->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            loops_.push_back(std::move(p));
        }
    }
    ~BusyLoops() {
        for (auto& p : loops_) {
            p->kill();
            p->waitForFinished(5000);
        }
    }

private:
    std::vector<std::unique_ptr<QProcess>> loops_;
};

class QuitSignalTest : public ::testing::Test, public TestRecords {
protected:
    void SetUp() override { fresh(); }
    // A folder of its own for the next start.
    void fresh() {
        dir_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir_->isValid());
    }
    void TearDown() override {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // A notebook holding one card of `text`; its id.
    QString prepare(const QString& text, const QString& title = QStringLiteral("Large")) {
        QDir().mkpath(dir_->filePath("data"));
        CardRecord c = card(title);
        c.bodyJSON = bodyJSON({Block{QStringLiteral("t1"), BlockType::Text, BlockData::text(text), std::nullopt,
                                     std::nullopt}});
        {
            AppDatabase db(dir_->filePath("data/db.sqlite"));
            db.insertCard(c);
        }
        // No guide cards, no welcome card: the notebook is the test's.
        QSettings settings(dir_->filePath(".config/orvex-note/orvex-note.conf"), QSettings::IniFormat);
        settings.setValue("demo_db_seeded", true);
        for (int v = 2; v <= 14; ++v) settings.setValue(QStringLiteral("demo_db_seeded_v%1").arg(v), true);
        settings.setValue("welcome_card_shown", true);
        return c.id;
    }

    // Starts the desktop mode on the card; the id of its window once it is as asked.
    QString start(const QString& cardID, bool whileOpening, const QStringList& extra = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir_->path());
        env.insert("XDG_CONFIG_HOME", dir_->filePath(".config"));
        env.insert("XDG_DATA_HOME", dir_->filePath(".local/share"));
        env.insert("QN_DATA_DIR", dir_->filePath("data"));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("QN_TEST_OPEN_CARD", cardID);
        env.insert("QN_TEST_READY_WHEN", whileOpening ? "opening" : "open");
        for (const QString& e : extra) env.insert(e.section('=', 0, 0), e.section('=', 1));
        process_.setProcessEnvironment(env);
        process_.start(QStringLiteral(QN_DESKTOP_TYPING_APP), {});
        if (!waitUntil([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; }, 240000))
            return {};
        const QByteArray line = process_.readLine().trimmed();
        if (!line.startsWith("ready ")) return {};
        return QString::fromLatin1(line.mid(6));
    }

    // Keys through the X server into the focused window, as a keyboard sends them.
    static bool xdotool(const QStringList& args) {
        QProcess x;
        x.start(QStringLiteral("xdotool"), args);
        return x.waitForFinished(60000) && x.exitStatus() == QProcess::NormalExit && x.exitCode() == 0;
    }

    // The card's title once the program has ended.
    QString storedTitle(const QString& cardID) {
        AppDatabase db(dir_->filePath("data/db.sqlite"));
        const std::optional<CardRecord> c = db.fetchCard(cardID);
        return c ? c->title : QString();
    }

    // The card's text once the program has ended.
    QString storedText(const QString& cardID) {
        AppDatabase db(dir_->filePath("data/db.sqlite"));
        const std::optional<CardRecord> c = db.fetchCard(cardID);
        if (!c) return {};
        const QList<Block> list = blocks(c->bodyJSON);
        return list.isEmpty() ? QString() : list.first().data.textValue();
    }

    std::unique_ptr<QTemporaryDir> dir_;
    QProcess process_;
};

// Keys at the end or at the start of a large card that is open, or typed while it still
// opens (the typing app holds the opening until the test lets it go: the keys surely come
// while it opens); each case ends with one of the three signals as soon as xdotool has
// sent them, the last one once the card opened after the keys. It proves what a user's
// build does: the optimised tree runs it (scripts/valgrind-fetch.sh). Under the sanitizers
// with busy loops such a card is too slow for the signal's wait, so it is skipped there.
TEST_F(QuitSignalTest, KeysTypedJustBeforeASignalAreStoredAndTheStatusSaysSo) {
    struct Case {
        const char* name;
        bool whileOpening;
        const char* move;  // the key that puts the caret where the word goes
        bool atEnd;
        int signal;
        // While it opens: the opening goes on once the keys are in (else the signal comes
        // while it still opens).
        bool openAfterKeys;
    };
    const Case cases[] = {
        {"at the end, SIGTERM", false, "ctrl+End", true, SIGTERM, false},
        {"at the start, SIGHUP", false, "ctrl+Home", false, SIGHUP, false},
        {"while it opens, SIGINT", true, "ctrl+End", true, SIGINT, false},
        {"once it opened after the keys, SIGTERM", true, "ctrl+End", true, SIGTERM, true},
    };
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "an optimised build's test (scripts/valgrind-fetch.sh)";
#endif
    const QString text = largeText(kCardLines);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        const QString cardID = prepare(text);
        const QString window = start(cardID, c.whileOpening);
        ASSERT_FALSE(window.isEmpty()) << process_.readAllStandardError().toStdString();
        const QString word = QStringLiteral("signalword%1").arg(++n);
        {
            const BusyLoops busy(QThread::idealThreadCount() + 1);
            ASSERT_TRUE(xdotool({"windowfocus", "--sync", window}));
            ASSERT_TRUE(xdotool({"key", "--clearmodifiers", c.move}));
            ASSERT_TRUE(xdotool({"type", "--delay", "0", "--", " " + word}));
            if (c.openAfterKeys) {
                process_.write("open\n");
                ASSERT_TRUE(waitUntil([&] { return process_.canReadLine(); }, 120000));
                ASSERT_EQ(process_.readLine().trimmed(), "opened");
            }
            ASSERT_EQ(::kill(static_cast<pid_t>(process_.processId()), c.signal), 0);
            ASSERT_TRUE(process_.waitForFinished(120000));
        }
        const QString err = QString::fromLocal8Bit(process_.readAllStandardError());
        const QString stored = storedText(cardID);
        const bool holds = c.atEnd ? stored.endsWith(" " + word) : stored.startsWith(" " + word);
        EXPECT_TRUE(holds) << "the word typed before the signal is in the notebook where it was typed: "
                           << stored.left(40).toStdString() << " ... " << stored.right(40).toStdString();
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process_.exitCode() == 0, holds) << err.toStdString();
    }
}

// A card over the size read on a worker, clicked while it opens (the focus where nothing
// takes it: the blank under its note), then keys through the X server while it opens and
// once it opened, or only once it opened: all of them are in its text, in order, once a
// signal has ended the program.
TEST_F(QuitSignalTest, KeysTypedAfterAClickInAnOpeningCardAreAllStored) {
    const QString text = largeText(6000);
    ASSERT_GT(text.size(), 256 * 1024);
    struct Case {
        const char* name;
        QString whileOpening;
        QString onceOpen;
    };
    const Case cases[] = {{"only once it opened", "", "abcd"}, {"while it opens and once it opened", "ab", "cd"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        const QString cardID = prepare(text);
        const QStringList ready = start(cardID, true, {"QN_TEST_FOCUS=none"}).split(' ');
        ASSERT_EQ(ready.size(), 3) << process_.readAllStandardError().toStdString();
        const QString& window = ready[0];
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", window}));
        ASSERT_TRUE(xdotool({"mousemove", "--window", window, ready[1], ready[2], "click", "1"}));
        if (!c.whileOpening.isEmpty()) {
            ASSERT_TRUE(xdotool({"type", "--delay", "0", "--", c.whileOpening}));
        }
        process_.write("open wait\n");
        ASSERT_TRUE(waitUntil([&] { return process_.canReadLine(); }, 120000));
        ASSERT_EQ(process_.readLine().trimmed(), "opened");
        ASSERT_TRUE(xdotool({"type", "--delay", "0", "--", c.onceOpen}));
        ASSERT_EQ(::kill(static_cast<pid_t>(process_.processId()), SIGTERM), 0);
        ASSERT_TRUE(process_.waitForFinished(120000));
        const QString err = QString::fromLocal8Bit(process_.readAllStandardError());
        const QString typed = c.whileOpening + c.onceOpen;
        const QString stored = storedText(cardID);
        EXPECT_EQ(stored.left(20), (typed + text).left(20));
        EXPECT_EQ(stored.size(), text.size() + typed.size());
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process_.exitCode(), 0) << err.toStdString();
    }
}

// Keys typed into the card's title or text while another program's paste into it is read
// (a slow owner, or one that never hands its text over), then the program ended every way
// it can be (Quit's Ctrl+Q, the window manager's close, each signal) before the paste is
// in: the keys are typed where they were typed before the last save, which stores them
// (the paste is dropped), and the program ends with status 0. "BackSpace" among the keys
// in the text acts there as typed.
TEST_F(QuitSignalTest, KeysTypedWhileAPasteIsReadAreStoredWhenTheProgramEnds) {
    // A line handed over ten bytes a second: about twenty seconds to come.
    const QStringList slow{"--text", QString(200, QLatin1Char('p')), "--chunk", "10", "--answer-after-ms",
                           "1000"};
    const QStringList silent{"--text", "never handed over", "--answer-after-ms", "60000"};
    enum class End { ctrlQ, closed, signal };
    struct Case {
        const char* name;
        bool title;  // the keys go to the title (else to the text)
        const QStringList& owner;
        End end;
        int signal;
    };
    const Case cases[] = {
        {"title, Ctrl+Q", true, slow, End::ctrlQ, 0},
        {"title, window closed", true, silent, End::closed, 0},
        {"title, SIGTERM", true, slow, End::signal, SIGTERM},
        {"text, Ctrl+Q", false, silent, End::ctrlQ, 0},
        {"text, SIGTERM", false, slow, End::signal, SIGTERM},
        {"text, SIGHUP", false, silent, End::signal, SIGHUP},
        {"text, SIGINT", false, slow, End::signal, SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        const QString cardID = prepare(QStringLiteral("Text."), QStringLiteral("Mine"));
        ClipboardOwner owner("clipboard", c.owner);
        ASSERT_TRUE(owner.started());
        const QString window =
            start(cardID, false, c.title ? QStringList{"QN_TEST_FOCUS=title"} : QStringList{});
        ASSERT_FALSE(window.isEmpty()) << process_.readAllStandardError().toStdString();
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", window}));
        if (c.title) {
            ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+v"}));
            ASSERT_TRUE(xdotool({"type", "--delay", "0", "--", "QK"}));
        } else {
            ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+End"}));
            ASSERT_TRUE(xdotool({"type", "--delay", "0", "--", "hello"}));
            ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+v"}));
            ASSERT_TRUE(xdotool({"type", "--delay", "0", "--", "ab"}));
            ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "BackSpace"}));
            ASSERT_TRUE(xdotool({"type", "--delay", "0", "--", "cd"}));
        }
        switch (c.end) {
            case End::ctrlQ:
                ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+q"}));
                break;
            case End::closed: {
                QProcess close;
                close.start(qEnvironmentVariable("QN_X_CLIENT"), {QStringLiteral("close"), window});
                ASSERT_TRUE(close.waitForFinished(10000));
                break;
            }
            case End::signal:
                ASSERT_EQ(::kill(static_cast<pid_t>(process_.processId()), c.signal), 0);
                break;
        }
        ASSERT_TRUE(process_.waitForFinished(120000));
        const QString err = QString::fromLocal8Bit(process_.readAllStandardError());
        if (c.title) {
            EXPECT_EQ(storedTitle(cardID).toStdString(), "MineQK");
        } else {
            EXPECT_EQ(storedText(cardID).toStdString(), "Text.helloacd");
        }
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process_.exitCode(), 0) << err.toStdString();
    }
}

// "hello ", Ctrl+V of another program's large text (handed over at once), then at once
// "ab", BackSpace, "cd" (or "abcd"), all through the X server: once the paste and the keys
// the X server delivered are in, the card holds the paste with every key after it, in
// order, and the notebook holds it while the program still runs (read before the end,
// which would type keys still held), and still once a signal has ended it. A text longer
// than two pieces goes into the text a piece per turn of the event loop, the keys waiting
// for it; the large-paste question follows it. The question, modal to the window, once
// dropped the keys still on their way to it. 8 MB once, as a user pastes a large log;
// 300 KB, past the size that goes in by pieces, several times; 200 KB on one line (no
// question follows it: the keys once waited there for a later key) several times; 100 KB,
// which goes in at once, as the control, on lines and on one line. Keys the text view
// still held would keep the program from being settled: the case fails then.
TEST_F(QuitSignalTest, KeysTypedRightBehindALargePasteAllLandAfterIt) {
    struct Case {
        const char* name;
        int bytes;
        bool backSpace;
        bool oneLine = false;  // one line with no line end (no large-paste question)
    };
    const Case cases[] = {
        {"100 KB, abcd", 100000, false},
        {"100 KB on one line, ab BackSpace cd", 100000, true, true},
        {"300 KB, ab BackSpace cd", 300000, true},
        {"300 KB, ab BackSpace cd (2)", 300000, true},
        {"300 KB, ab BackSpace cd (3)", 300000, true},
        {"300 KB, abcd", 300000, false},
        {"8 MB, ab BackSpace cd", 8000000, true},
        {"200 KB on one line, ab BackSpace cd", 200000, true, true},
        {"200 KB on one line, ab BackSpace cd (2)", 200000, true, true},
        {"200 KB on one line, ab BackSpace cd (3)", 200000, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        const QString cardID = prepare(QStringLiteral("Text."), QStringLiteral("Mine"));
        ClipboardOwner owner("clipboard", {c.oneLine ? "--word-bytes" : "--bytes", QString::number(c.bytes)});
        ASSERT_TRUE(owner.started());
        const QString window = start(cardID, false);
        ASSERT_FALSE(window.isEmpty()) << process_.readAllStandardError().toStdString();
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", window}));
        ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+End"}));
        ASSERT_TRUE(xdotool({"type", "--delay", "0", "--", "hello "}));
        // One burst from one client: a key sent later (a second xdotool) may come after the
        // question opened in a fast build, and belongs to it.
        QStringList keys{"key", "--clearmodifiers", "--delay", "0", "ctrl+v", "a", "b"};
        if (c.backSpace) keys << "BackSpace";
        keys << "c" << "d";
        ASSERT_TRUE(xdotool(keys));
        process_.write("settled\n");
        ASSERT_TRUE(waitUntil([&] { return process_.canReadLine(); }, 240000))
            << "never settled: keys still held, or the edits never written";
        EXPECT_EQ(process_.readLine().trimmed(), c.oneLine ? "settled 0" : "settled 1")
            << "the large-paste question shows for the lines";
        // One line is the served lines with their spaces and line ends taken out: one word.
        QString served = servedLines(c.oneLine ? c.bytes + c.bytes / 4 : c.bytes);
        if (c.oneLine) served = served.remove(QLatin1Char(' ')).remove(QLatin1Char('\n')).left(c.bytes);
        const QString expected = QStringLiteral("Text.hello ") + served +
                                 (c.backSpace ? QStringLiteral("acd") : QStringLiteral("abcd"));
        const QString written = storedText(cardID);
        EXPECT_TRUE(written == expected) << written.size() << " characters written before the end, "
                                         << expected.size() << " expected; it ends with: "
                                         << written.right(30).toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(process_.processId()), SIGTERM), 0);
        ASSERT_TRUE(process_.waitForFinished(120000));
        const QString err = QString::fromLocal8Bit(process_.readAllStandardError());
        const QString stored = storedText(cardID);
        EXPECT_TRUE(stored == expected) << stored.size() << " characters stored, " << expected.size()
                                        << " expected; it ends with: " << stored.right(30).toStdString();
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process_.exitCode(), 0) << err.toStdString();
    }
}

// Ctrl+Q or SIGTERM while another program's 8 MB text, read already, goes into the card's
// text (a piece per turn of the event loop), "ab" typed right behind Ctrl+V: the program
// ends as at once with status 0, and the notebook holds what it held as the paste went
// in, the whole paste, with the keys typed after it. It once held the window's thread
// until the whole text was in and then asked the large-paste question, which dropped
// Ctrl+Q (the program kept running); later it gave the paste up as it ended. The same
// keys with no paste are the control.
TEST_F(QuitSignalTest, CtrlQAndASignalWhileALargePasteGoesInKeepItWithTheKeysTypedAfterIt) {
    struct Case {
        const char* name;
        bool paste;
        bool ctrlQ;  // else SIGTERM
    };
    const Case cases[] = {
        {"Ctrl+Q", true, true},
        {"SIGTERM", true, false},
        {"Ctrl+Q, no paste", false, true},
        {"SIGTERM, no paste", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        const QString cardID = prepare(QStringLiteral("Text."), QStringLiteral("Mine"));
        ClipboardOwner owner("clipboard", {"--bytes", QString::number(8000000)});
        ASSERT_TRUE(owner.started());
        const QString window = start(cardID, false);
        ASSERT_FALSE(window.isEmpty()) << process_.readAllStandardError().toStdString();
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", window}));
        ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+End"}));
        ASSERT_TRUE(xdotool({"type", "--delay", "0", "--", "hello"}));
        if (c.paste) {
            ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+v"}));
        }
        ASSERT_TRUE(xdotool({"type", "--delay", "0", "--", "ab"}));
        if (c.paste) {
            process_.write("going-in\n");
            ASSERT_TRUE(waitUntil([&] { return process_.canReadLine(); }, 120000));
            ASSERT_EQ(process_.readLine().trimmed(), "going in");
        }
        if (c.ctrlQ) {
            ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+q"}));
        } else {
            ASSERT_EQ(::kill(static_cast<pid_t>(process_.processId()), SIGTERM), 0);
        }
        ASSERT_TRUE(process_.waitForFinished(120000)) << "the program ended";
        const QString err = QString::fromLocal8Bit(process_.readAllStandardError());
        const QString stored = storedText(cardID);
        const QString expected = QStringLiteral("Text.hello") + (c.paste ? servedLines(8000000) : QString()) +
                                 QStringLiteral("ab");
        EXPECT_TRUE(stored == expected) << stored.size() << " characters stored, " << expected.size()
                                        << " expected; it ends with: " << stored.right(30).toStdString();
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process_.exitCode(), 0) << err.toStdString();
    }
}

// A window's thread that never comes back (a read that blocks for good): the signal's
// watchdog ends the process all the same, with a status that is not 0 and a line that
// says why.
TEST_F(QuitSignalTest, ASignalEndsTheProcessEvenWhenTheWindowsThreadIsStuck) {
    const QString cardID = prepare(QStringLiteral("small"));
    const QString window =
        start(cardID, false, {"QN_TEST_SIGNAL_WAIT_MS=500", "QN_TEST_SIGNAL_WATCHDOG_MS=1000"});
    ASSERT_FALSE(window.isEmpty()) << process_.readAllStandardError().toStdString();
    process_.write("block\n");
    ASSERT_TRUE(waitUntil([&] { return process_.canReadLine(); }, 60000));
    ASSERT_EQ(process_.readLine().trimmed(), "blocking");
    ASSERT_EQ(::kill(static_cast<pid_t>(process_.processId()), SIGTERM), 0);
    ASSERT_TRUE(process_.waitForFinished(60000));
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(process_.exitCode(), 0);
    EXPECT_TRUE(process_.readAllStandardError().contains("still running after a signal"));
}

}  // namespace
}  // namespace qn::test
