// A process killed with SIGKILL in the middle of a stream of card writes loses no
// committed card and leaves a sound file.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include "StoreTestSupport.h"

namespace qn::test {
namespace {

// Starts a helper process that writes cards and reports each write on its output, kills it after a
// set number of reports, then opens the file it left. Each write the test has read about must be
// in the file, so the helper's lines are the record the database is checked against. A raw
// connection checks the structure first, and AppDatabase then checks the cards and takes one more
// write.
TEST(CrashSafety, KilledWriterLosesNoCommittedCard) {
    for (const int killAfter : {40, 400}) {
        QTemporaryDir dir;
        const QString path = dir.filePath("db.sqlite");
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(QN_STORE_TEST_HELPER), {QStringLiteral("cards"), path});
        ASSERT_TRUE(child.waitForStarted(10000));

        QStringList inserted;
        QList<QPair<QString, QString>> edited;  // card, block id
        QElapsedTimer timer;
        timer.start();
        while (inserted.size() + edited.size() < killAfter && timer.elapsed() < 60000) {
            // Lines already buffered are read without waiting. A second without output is no
            // failure as long as the process still runs.
            if (!child.canReadLine() && !child.waitForReadyRead(1000)) {
                ASSERT_EQ(child.state(), QProcess::Running) << "the writer stopped on its own";
                continue;
            }
            // This drains all the lines at hand, so the count can pass killAfter before the outer
            // loop looks again.
            while (child.canReadLine()) {
                const QList<QByteArray> words = child.readLine().trimmed().split(' ');
                if (words.value(0) == "inserted") inserted << QString::fromUtf8(words.value(1));
                if (words.value(0) == "edited") {
                    edited.append({QString::fromUtf8(words.value(1)), "e" + QString::fromUtf8(words.value(2))});
                }
            }
        }
        child.kill();  // SIGKILL, in the middle of the stream
        ASSERT_TRUE(child.waitForFinished(10000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        ASSERT_GE(inserted.size() + edited.size(), killAfter);

        {
            sql::Connection c(path);
            EXPECT_EQ(c.queryText("PRAGMA integrity_check"), QStringLiteral("ok"));
            // With rank 1, FTS5 compares the index with the cards table as well as checking its
            // own structure.
            EXPECT_NO_THROW(c.execute("INSERT INTO cards_fts(cards_fts, rank) VALUES('integrity-check', 1)"));
        }
        AppDatabase db(path);
        for (const QString& id : inserted) EXPECT_TRUE(db.fetchCard(id)) << id.toStdString();
        for (const auto& [card, blockID] : edited) {
            const std::optional<CardRecord> c = db.fetchCard(card);
            ASSERT_TRUE(c) << card.toStdString();
            bool found = false;
            for (const Block& b : blocks(c->bodyJSON)) found = found || b.id == blockID;
            EXPECT_TRUE(found) << card.toStdString() << " lost " << blockID.toStdString();
            EXPECT_EQ(c->bodyText, deriveBodyText(blocks(c->bodyJSON)));
        }
        // The writer may have committed cards whose lines were never read, so the count can be
        // higher than the list.
        EXPECT_GE(db.countCards(), inserted.size());
        // The file takes new writes after the crash.
        EXPECT_NO_THROW(db.insertCard(makeCard("after-crash")));
    }
}

}  // namespace
}  // namespace qn::test
