#pragma once

// A central state with one selected card whose model is answered by a replay server,
// and helpers that make real documents and audio files with the converters and audio
// tools a user would have (pandoc, abiword, sox, ffmpeg).

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include "AppStoreFixture.h"
#include "MediaFiles.h"
#include "RunnerReplay.h"
#include "support/AwaitTask.h"
#include "support/ReplayServer.h"
#include "app/store/AppStoreOptions.h"

namespace qn::test {

class StoreMediaFixture : public AppStoreFixture, public MediaFiles<StoreMediaFixture> {
    friend class MediaFiles<StoreMediaFixture>;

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

    ReplayServer server_;
    QString cardID_;
    std::function<std::unique_ptr<Transcriber>()> transcriberSeam_;
};

}  // namespace qn::test
