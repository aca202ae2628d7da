#pragma once

// A central state over a fresh data folder, with the credentials and preferences of each
// test under its control: QSettings is emptied before and after every test, the keychain
// is replaced by a value, and nothing starts in the background unless asked.

#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

#include "TestRecords.h"
#include "app/store/AppStore.h"
#include "app/store/AppStoreOptions.h"
#include "blocks/Ulid.h"
#include "core/Clock.h"
#include "core/ProgramPool.h"
#include "store/AppDatabase.h"
#include "support/QuietNotebook.h"
#include "support/TestEnv.h"

namespace qn::test {

class AppStoreFixture : public ::testing::Test, public TestRecords {
protected:
    void SetUp() override {
        QSettings().clear();
        ASSERT_TRUE(dir_.isValid());
        dataDir_ = dir_.filePath("data");
        QDir().mkpath(dataDir_);
        qputenv("QN_DATA_DIR", QFile::encodeName(dataDir_));
    }
    void TearDown() override {
        store_.reset();
        // Credential loads run on the background pool and call this fixture's seam: none may
        // outlive it.
        backgroundPool().waitForDone();
        QSettings().clear();
        qunsetenv("QN_DATA_DIR");
    }

    AppStore::Options options() {
        AppStore::Options o;
        o.loadCreds = [this] { return creds_; };
        o.runner.loadCreds = [this] { return creds_; };
        o.runner.agentLogPath = dir_.filePath("agent.log");
        ExternalMCPHost::Options host;
        host.configDir = dir_.filePath("no-config");
        host.logPath = dir_.filePath("mcp.log");
        o.externalHost = host;
        o.startBackgroundTasks = false;
        // No look for other programs' writes unless a test asks for it: the tests that
        // write the file through a database of their own expect no reload they did not ask for.
        o.watchesOtherWriters = false;
        return o;
    }

    AppStore& start() {
        store_.reset();
        store_ = std::make_unique<AppStore>(options());
        waitForCardList(*store_);
        return *store_;
    }

    // Waits, within a bound, for the card list the store reads on a worker (the program's
    // own way) to arrive.
    static void waitForCardList(const AppStore& store) {
        ASSERT_TRUE(waitUntil([&] { return !store.cardListLoading(); })) << "the card list never arrived";
    }

    // Starts without any guide content: the seeding flags are set and the database
    // already holds `cards` (at least one, so that it does not count as new).
    AppStore& startQuiet(const QList<CardRecord>& cards) {
        prepareQuiet(cards);
        return start();
    }
    // What startQuiet does before the start, for tests that start the store themselves.
    void prepareQuiet(const QList<CardRecord>& cards) {
        {
            AppDatabase db(dbPath());
            for (const CardRecord& c : cards) db.insertCard(c);
        }
        markNotebookQuiet();
    }

    QString dbPath() const { return dataDir_ + "/db.sqlite"; }


    template <typename Card>
    static QStringList titles(const QList<Card>& cards) {
        QStringList out;
        for (const Card& c : cards) out.append(c.title);
        return out;
    }

    static QStringList titles(const OrderedCards& cards) { return titles(cards.toList()); }

    // Lets queued reactions run.
    static void settle(int ms = 50) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    QTemporaryDir dir_;
    QString dataDir_;
    Creds creds_;
    std::unique_ptr<AppStore> store_;
};

}  // namespace qn::test
