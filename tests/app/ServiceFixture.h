#pragma once

// The services of the central state, each built on its own over a fresh notebook: the
// database opened as the program opens it, the real card writer on it, toasts that are
// recorded, a selection the test sets and a model with credentials the test controls.
// The notebook holds the root folder, as every notebook the program has opened does.
// QSettings is emptied before and after every test; the data folder is private to it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "MediaFiles.h"
#include "agent/services/Transcriber.h"
#include "app/store/CardWriter.h"
#include "app/store/DatabaseOpener.h"
#include "app/store/ExportService.h"
#include "app/store/ImportService.h"
#include "app/store/MediaService.h"
#include "app/store/MonoWavDecoder.h"
#include "app/store/ModelAccess.h"
#include "app/store/SelectedCard.h"
#include "app/store/Toasts.h"
#include "app/store/TranscriptionService.h"
#include "TestRecords.h"
#include "blocks/Block.h"
#include "blocks/Ulid.h"
#include "core/Clock.h"
#include "core/ProgramPool.h"
#include "RunnerReplay.h"
#include "store/AppDatabase.h"
#include "support/AwaitTask.h"
#include "support/ReplayServer.h"
#include "support/TestEnv.h"

namespace qn::test {

// Every toast shown, in order.
class RecordedToasts : public Toasts {
public:
    void showToast(const QString& message) override { shown.append(message); }
    // The toast on screen: the last one shown, none before any.
    std::optional<QString> last() const {
        return shown.isEmpty() ? std::nullopt : std::optional<QString>(shown.last());
    }
    void clear() { shown.clear(); }

    QStringList shown;
};

// The card the test says is open.
class SettableSelection : public SelectedCard {
public:
    std::optional<QString> selectedCardID() const override { return cardID; }

    std::optional<QString> cardID;
};

// One model for every card and folder, and the credentials the test holds at the time
// of each call.
class FixedModel : public ModelAccess {
public:
    ModelID resolveModel(const std::optional<QString>&, const std::optional<QString>&) override { return model; }
    Creds knownCreds() const override { return creds; }
    QCoro::Task<std::optional<Creds>> loadCredsInBackground() override {
        const Creds now = creds;
        co_return now;
    }

    ModelID model{QStringLiteral("anthropic"), QStringLiteral("claude-haiku-4-5")};
    Creds creds;
};

class ServiceFixture : public ::testing::Test, public TestRecords {
protected:
    void SetUp() override {
        QSettings().clear();
        ASSERT_TRUE(dir_.isValid());
        openNotebookIn(dir_.filePath("data"));
    }
    // A notebook of its own in `dataDir` (the data folder), with its root folder, and the
    // card writer over it.
    void openNotebookIn(const QString& dataDir) {
        dataDir_ = dataDir;
        ASSERT_TRUE(QDir().mkpath(dataDir_));
        qputenv("QN_DATA_DIR", QFile::encodeName(dataDir_));
        db_ = DatabaseOpener::open(dbPath());
        // The root folder, which the program adds to a notebook without folders when it opens it.
        FolderRecord root = folder(QStringLiteral("root"), QStringLiteral("All Cards"));
        root.isRoot = true;
        db_->insertFolder(root);
        writer_ = std::make_unique<CardWriter>(db_, toasts_);
    }
    void TearDown() override {
        transcription_.reset();
        imports_.reset();
        media_.reset();
        exports_.reset();
        // Work handed to the global pool (credential loads, conversions) may not outlive
        // the test.
        backgroundPool().waitForDone();
        QSettings().clear();
        qunsetenv("QN_DATA_DIR");
    }

    QString dbPath() const { return dataDir_ + "/db.sqlite"; }

    // The services, each made on first use from the fixture's pieces only.
    MediaService& media() {
        if (!media_) media_ = std::make_unique<MediaService>(db_, *writer_, toasts_, selection_);
        return *media_;
    }
    ImportService& imports() {
        if (!imports_) imports_ = std::make_unique<ImportService>(*writer_, media(), toasts_, selection_, models_);
        return *imports_;
    }
    // Transcribes with makeTranscriber_ (empty: the transcriber the settings choose).
    TranscriptionService& transcription() {
        if (!transcription_) {
            transcription_ = std::make_unique<TranscriptionService>(
                TranscriptionService::Needs{.writer = *writer_,
                                            .imports = imports(),
                                            .toasts = toasts_,
                                            .selection = selection_,
                                            .models = models_,
                                            .readArtifact = media().artifactReader()},
                makeTranscriber_);
        }
        return *transcription_;
    }
    // The folder tree is the stored one.
    ExportService& exports() {
        if (!exports_) {
            exports_ = std::make_unique<ExportService>(db_, toasts_, [db = db_] { return db->fetchFolders(); });
        }
        return *exports_;
    }

    static Block textBlock(const QString& id, const QString& t) {
        return Block{id, BlockType::Text, BlockData::text(t), std::nullopt, std::nullopt};
    }
    static QStringList ids(const QList<Block>& list) {
        QStringList out;
        for (const Block& b : list) out << b.id;
        return out;
    }
    // The stored blocks of a card; none for a missing or unreadable one.
    QList<Block> blocksOf(const QString& cardID) const { return writer_->stored(cardID).blocks; }

    // Lets queued reactions run.
    static void settle(int ms = 50) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    QTemporaryDir dir_;
    QString dataDir_;
    std::shared_ptr<AppDatabase> db_;
    RecordedToasts toasts_;
    SettableSelection selection_;
    FixedModel models_;
    std::unique_ptr<CardWriter> writer_;
    std::function<std::unique_ptr<Transcriber>()> makeTranscriber_;

private:
    std::unique_ptr<MediaService> media_;
    std::unique_ptr<ImportService> imports_;
    std::unique_ptr<TranscriptionService> transcription_;
    std::unique_ptr<ExportService> exports_;
};

// One selected card whose model is answered by a replay server, and helpers that make
// real documents and audio files with the converters and audio tools a user would have
// (pandoc, abiword, sox, ffmpeg).
class ServiceMediaFixture : public ServiceFixture, public MediaFiles<ServiceMediaFixture> {
    friend class MediaFiles<ServiceMediaFixture>;

protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // The media backend the program picks when it starts, before any audio is decoded.
        selectMediaBackend();
        qputenv("ANTHROPIC_BASE_URL", server_.baseUrl().toString().toUtf8());
        models_.creds.anthropicAPIKey = QStringLiteral("sk-ant-api03-TESTKEY-abcdefghijklmnopqrstuvwxyz012345");
        ASSERT_TRUE(files_.isValid());
    }
    void TearDown() override {
        ServiceFixture::TearDown();
        qunsetenv("ANTHROPIC_BASE_URL");
    }

    // One selected card "Notes" holding the text blocks a and b.
    void startWithCard() {
        CardRecord c = card("Notes");
        c.bodyJSON = bodyJSON({textBlock("a", "alpha"), textBlock("b", "bravo")});
        cardID_ = c.id;
        db_->insertCard(c);
        selection_.cardID = cardID_;
    }

    QList<Block> stored() const { return blocksOf(cardID_); }

    // Takes a block off the card (as the block trash does).
    void removeBlock(const QString& id) {
        db_->editCard(cardID_, [&](QList<Block>& list) {
            list.removeIf([&](const Block& b) { return b.id == id; });
        });
    }

    ReplayServer server_;
    QString cardID_;
};

}  // namespace qn::test
