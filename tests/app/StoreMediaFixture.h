#pragma once

// A central state with one selected card whose model is answered by a replay server,
// and helpers that make real documents and audio files with the converters and audio
// tools a user would have (pandoc, abiword, sox, ffmpeg).

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include "AppStoreFixture.h"
#include "RunnerReplay.h"
#include "support/AwaitTask.h"
#include "support/ReplayServer.h"
#include "app/store/AppStoreOptions.h"

namespace qn::test {

class StoreMediaFixture : public AppStoreFixture {
protected:
    void SetUp() override {
        AppStoreFixture::SetUp();
        qputenv("ANTHROPIC_BASE_URL", server_.baseUrl().toString().toUtf8());
        creds_.anthropicAPIKey = QStringLiteral("sk-ant-api03-TESTKEY-abcdefghijklmnopqrstuvwxyz012345");
        ASSERT_TRUE(files_.isValid());
    }
    void TearDown() override {
        qunsetenv("ANTHROPIC_BASE_URL");
        AppStoreFixture::TearDown();
    }

    // Starts with one selected card "Notes" holding the text blocks a and b, answered
    // by the replay server's Anthropic model.
    AppStore& startWithCard(AppStore::Options extra = {}) {
        CardRecord c = card("Notes");
        c.bodyJSON = bodyJSON({Block{"a", BlockType::Text, BlockData::text("alpha"), std::nullopt, std::nullopt},
                               Block{"b", BlockType::Text, BlockData::text("bravo"), std::nullopt, std::nullopt}});
        cardID_ = c.id;
        transcriberSeam_ = std::move(extra.makeTranscriber);
        prepareQuiet({c});
        store_.reset();
        AppStore::Options o = options();
        o.makeTranscriber = transcriberSeam_;
        store_ = std::make_unique<AppStore>(o);
        waitForCardList(*store_);
        store_->setDefaultModel(ModelID("anthropic", "claude-haiku-4-5"));
        store_->setSelection(SidebarSelection::card(cardID_));
        return *store_;
    }

    QList<Block> stored() const { return store_->loadBlocks(cardID_).blocks; }

    // Runs a program to make a test input; fails the test when it does not succeed.
    static void run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
        QProcess p;
        p.start(program, args);
        ASSERT_TRUE(p.waitForStarted(10000)) << program.toStdString() << " is not installed";
        p.write(input);
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    }

    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = files_.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    static QByteArray read(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return f.readAll();
    }

    // The block with that id on the card.
    std::optional<Block> blockWithID(const QString& id) const {
        for (const Block& b : stored()) {
            if (b.id == id) return b;
        }
        return std::nullopt;
    }

    // Waits until the block's "format_status" is no longer "pending" (or the time runs out).
    QString settledFormatStatus(const QString& id, int timeoutMs = 10000) {
        QString status;
        waitUntil(
            [&] {
                const auto b = blockWithID(id);
                status = b && b->metadata ? b->metadata->value("format_status") : QString();
                return status != "pending";
            },
            timeoutMs);
        return status;
    }

    ReplayServer server_;
    QTemporaryDir files_;
    QString cardID_;
    std::function<std::unique_ptr<Transcriber>()> transcriberSeam_;
};

}  // namespace qn::test
