#pragma once

// Shared fixture of the in-app tool server tests: a real database file and real spell
// tier files in a temporary folder, a registry built over them with recording callbacks,
// and calls made through dispatch with JSON argument text, as a model makes them.

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "app/toolserver/AppMCPServer.h"
#include "blocks/Block.h"
#include "core/Clock.h"
#include "mcp/MCPServer.h"
#include "spells/SpellTierStore.h"
#include "store/AppDatabase.h"
#include "store/ConnectionPool.h"
#include "store/Sqlite.h"
#include "support/AwaitTask.h"

namespace qn::test {

// 2024-03-01 12:00:00.000 UTC plus `ms` milliseconds.
inline QDateTime toolTime(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(1709294400000 + ms, Qt::UTC); }

class ToolServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Every reading of the clock moves one second on, so stamped times differ in
        // the whole-second dates of the results too.
        Clock::setSource([this] { return toolTime(1000 * clockTick_.fetch_add(1)); });
        dbPath_ = dir_.filePath(QStringLiteral("db.sqlite"));
        db_ = std::make_shared<AppDatabase>(dbPath_);
        dataDir_ = dir_.filePath(QStringLiteral("data"));
        QDir().mkpath(dataDir_);
        tiers_ = std::make_unique<SpellTierStore>(dataDir_);
        db_->insertFolder(FolderRecord{QStringLiteral("root"), std::nullopt, QStringLiteral("Notebook"), std::nullopt,
                                       true, false, std::nullopt, toolTime(0), toolTime(0), std::nullopt});
        rebuild();
    }
    void TearDown() override { Clock::setSource({}); }

    // A fresh registry with the fixture's callbacks (and the given seams).
    void rebuild(AppMCPServerSeams seams = {}) {
        AppMCPCallbacks cb;
        cb.onMutation = [this] { ++mutations_; };
        cb.activeCardID = [this] { return lockedCopy(activeCard_); };
        cb.activeFolderID = [this] { return lockedCopy(activeFolder_); };
        cb.selectCard = [this](const QString& id) {
            std::lock_guard lock(mutex_);
            selected_ << id;
        };
        cb.notify = [this](const QString& text) {
            std::lock_guard lock(mutex_);
            notified_ << text;
        };
        cb.currentBackendIsLocal = [this] { return local_.load(); };
        if (followCardWrites_) {
            cb.onCardWritten = [this](const CardRecord& card, std::uint64_t revision) {
                std::lock_guard lock(mutex_);
                cardWrites_.append({card, revision});
            };
        }
        server_ = AppMCPServer::build(db_, *tiers_, std::move(cb), std::move(seams));
    }

    // The notebook opened again with these pool options (a pool keeps the options it was
    // opened with, sql::ConnectionPool::defaultOptions(), which the caller restores) and a
    // registry built over it.
    void reopen(const sql::ConnectionPool::Options& options) {
        sql::ConnectionPool::defaultOptions() = options;
        db_ = std::make_shared<AppDatabase>(dbPath_);
        rebuild();
    }

    MCPToolResult call(const QString& tool, const QByteArray& argsJSON = "{}") {
        return awaitTask(server_.dispatch(tool, argsJSON));
    }
    // The result of a call that must succeed.
    QString ok(const QString& tool, const QByteArray& argsJSON = "{}") {
        const MCPToolResult r = call(tool, argsJSON);
        EXPECT_FALSE(r.isError) << tool.toStdString() << " " << argsJSON.toStdString() << " -> "
                                << r.content.toStdString();
        return r.content;
    }
    static QJsonObject object(const QString& json) { return QJsonDocument::fromJson(json.toUtf8()).object(); }
    static QJsonArray array(const QString& json) { return QJsonDocument::fromJson(json.toUtf8()).array(); }
    // JSON argument text from an object.
    static QByteArray args(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

    // ---- records ----
    CardRecord putCard(const QString& id, const QList<Block>& body = {}, const QString& folder = QStringLiteral("root"),
                       const QString& title = QStringLiteral("A card"), qint64 updatedMs = 0) {
        CardRecord card{id,           folder,       title,        bodyJSON(body), deriveBodyText(body), std::nullopt,
                        std::nullopt, toolTime(updatedMs), toolTime(updatedMs), false, false, std::nullopt};
        db_->insertCard(card);
        return card;
    }
    CardRecord putRawCard(const QString& id, const QString& rawBody) {
        CardRecord card{id,           QStringLiteral("root"), QStringLiteral("Broken"), rawBody, QStringLiteral("x"),
                        std::nullopt, std::nullopt,           toolTime(0),              toolTime(0), false,
                        false,        std::nullopt};
        db_->insertCard(card);
        return card;
    }
    FolderRecord putFolder(const QString& id, const QString& name, std::optional<QString> parent = std::nullopt,
                           bool isPrivate = false) {
        FolderRecord f{id,          std::move(parent), name, std::nullopt, false, isPrivate, std::nullopt,
                       toolTime(0), toolTime(0),       std::nullopt};
        db_->insertFolder(f);
        return f;
    }
    static Block textBlock(const QString& id, const QString& text, BlockType type = BlockType::Text) {
        return Block{id, type, BlockData::text(text), std::nullopt, std::nullopt};
    }
    CardRecord card(const QString& id) {
        auto c = db_->fetchCard(id);
        EXPECT_TRUE(c.has_value()) << id.toStdString();
        return c.value_or(CardRecord{});
    }
    QList<Block> blocksOf(const QString& id) { return blocks(card(id).bodyJSON); }
    qint64 rawCount(const char* sqlText) {
        sql::Connection c(dbPath_, sql::Connection::Mode::ReadWrite);
        return c.queryInt64(sqlText);
    }

    void setActive(std::optional<QString> cardID, std::optional<QString> folderID) {
        std::lock_guard lock(mutex_);
        activeCard_ = std::move(cardID);
        activeFolder_ = std::move(folderID);
    }
    QStringList selected() {
        std::lock_guard lock(mutex_);
        return selected_;
    }
    QStringList notified() {
        std::lock_guard lock(mutex_);
        return notified_;
    }
    // The card writes reported so far (with followCardWrites_), and forgets them.
    struct CardWrite {
        CardRecord card;
        std::uint64_t revision = 0;
    };
    QList<CardWrite> takeCardWrites() {
        std::lock_guard lock(mutex_);
        return std::exchange(cardWrites_, {});
    }

    QTemporaryDir dir_;
    QString dbPath_;
    QString dataDir_;
    std::shared_ptr<AppDatabase> db_;
    std::unique_ptr<SpellTierStore> tiers_;
    MCPServer server_;
    std::atomic<int> mutations_{0};
    std::atomic<bool> local_{false};
    std::atomic<qint64> clockTick_{100};
    // rebuild() gives the registry an onCardWritten that records into cardWrites_.
    bool followCardWrites_ = false;

private:
    std::optional<QString> lockedCopy(const std::optional<QString>& v) {
        std::lock_guard lock(mutex_);
        return v;
    }
    std::mutex mutex_;
    std::optional<QString> activeCard_;
    std::optional<QString> activeFolder_;
    QStringList selected_;
    QStringList notified_;
    QList<CardWrite> cardWrites_;
};

}  // namespace qn::test
