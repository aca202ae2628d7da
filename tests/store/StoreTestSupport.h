#pragma once

// Shared fixture of the store tests: a fresh database file in a temporary folder, a pinned
// clock, record builders and a raw connection for looking at the stored forms.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <memory>
#include <sys/stat.h>

#include "core/Clock.h"
#include "store/AppDatabase.h"
#include "store/Sqlite.h"

namespace qn::test {

// 2024-03-01 12:00:00.000 UTC plus `ms` milliseconds.
inline QDateTime at(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(1709294400000 + ms, Qt::UTC); }

inline CardRecord makeCard(const QString& id, const QString& folderID = QStringLiteral("root"),
                           const QString& title = QStringLiteral("A card"), qint64 updatedMs = 0) {
    return CardRecord{id,       folderID,        title,           QStringLiteral("[]"), QString(), std::nullopt,
                      std::nullopt, at(updatedMs), at(updatedMs), false,              false,     std::nullopt};
}

inline FolderRecord makeFolder(const QString& id, const QString& name = QStringLiteral("Folder"),
                               std::optional<QString> parentID = std::nullopt, bool isPrivate = false) {
    return FolderRecord{id, std::move(parentID), name, std::nullopt, false, isPrivate, std::nullopt, at(0), at(0),
                        std::nullopt};
}

// A pinned clock that moves one millisecond per reading, so that every stamped time is
// distinct and predictable.
class SteppingClock {
public:
    explicit SteppingClock(qint64 startMs = 1000000) : next_(startMs) {
        Clock::setSource([this] { return at(next_.fetch_add(1)); });
    }
    ~SteppingClock() { Clock::setSource({}); }
    // The time the next reading will give.
    QDateTime peek() const { return at(next_.load()); }
    void set(qint64 ms) { next_ = ms; }

private:
    std::atomic<qint64> next_;
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("db.sqlite"));
        db_ = std::make_unique<AppDatabase>(path_);
    }

    // A separate plain connection to the same file (WAL lets it read beside the pool).
    sql::Connection& raw() {
        if (!raw_) raw_ = std::make_unique<sql::Connection>(path_, sql::Connection::Mode::ReadWrite);
        return *raw_;
    }
    qint64 rawInt(const char* sqlText) { return raw().queryInt64(sqlText); }
    // A file in the test's folder for an artifact to name (an artifact is stored only
    // with its file there).
    QString blobFile(const QString& name) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }
    // Card ids in the full-text index, by rowid order.
    QStringList indexedCardIDs() {
        QStringList out;
        sql::Statement s = raw().prepare(
            "SELECT cards.id FROM cards WHERE cards.rowid IN (SELECT rowid FROM cards_fts_docsize) ORDER BY cards.rowid");
        while (s.step()) out << s.columnText(0);
        return out;
    }
    // Card ids that the index should hold: public cards whose direct folder is public
    // (or missing), trashed or not.
    QStringList expectedIndexedCardIDs() {
        QStringList out;
        sql::Statement s = raw().prepare(
            "SELECT id FROM cards WHERE is_private = 0 AND "
            "COALESCE((SELECT is_private FROM folders WHERE folders.id = cards.folder_id), 0) = 0 ORDER BY rowid");
        while (s.step()) out << s.columnText(0);
        return out;
    }
    // FTS5's own check of the index, and the index holds exactly the cards it should.
    void expectIndexConsistent() {
        EXPECT_NO_THROW(raw().execute("INSERT INTO cards_fts(cards_fts) VALUES('integrity-check')"));
        EXPECT_EQ(indexedCardIDs(), expectedIndexedCardIDs());
    }
    // The stricter check that also compares every entry with the `cards` row it came
    // from; meaningful only while every card is public.
    void expectIndexMatchesAllCards() {
        EXPECT_NO_THROW(raw().execute("INSERT INTO cards_fts(cards_fts, rank) VALUES('integrity-check', 1)"));
    }

    static QStringList ids(const QList<CardRecord>& cards) {
        QStringList out;
        for (const CardRecord& c : cards) out << c.id;
        return out;
    }

    QTemporaryDir dir_;
    QString path_;
    SteppingClock clock_;
    std::unique_ptr<AppDatabase> db_;
    std::unique_ptr<sql::Connection> raw_;
};

// A file planted beside a database, as it was before the database was opened (the name
// itself, not what a link names): refusing it must leave exactly that file there.
class PlantedFile {
public:
    explicit PlantedFile(const QString& path) : name_(QFile::encodeName(path)) {
        EXPECT_EQ(::lstat(name_.constData(), &before_), 0) << name_.constData();
    }
    // The same file under the same name: its inode, mode, owner and link count.
    void expectUnchanged() const {
        struct stat after {};
        ASSERT_EQ(::lstat(name_.constData(), &after), 0) << name_.constData();
        EXPECT_EQ(after.st_ino, before_.st_ino);
        EXPECT_EQ(after.st_mode, before_.st_mode);
        EXPECT_EQ(after.st_uid, before_.st_uid);
        EXPECT_EQ(after.st_nlink, before_.st_nlink);
    }

private:
    QByteArray name_;
    struct stat before_ {};
};

// `open` refuses with `Error`, naming the side file, why, and that it is left as it is.
template <typename Error>
void expectSideFileRefused(const std::function<void()>& open, const QString& side, const QString& why) {
    try {
        open();
        ADD_FAILURE() << "opened with a side file that is not the database's own";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains(side + " " + why + ", which is left as it is")) << e.message().toStdString();
    }
}

}  // namespace qn::test
