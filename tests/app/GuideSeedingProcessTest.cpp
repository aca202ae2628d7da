// The program itself seeding the guide: one notebook opened by two starts, the second
// under a settings folder that never saw it (another user, a fresh profile).

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "store/Sqlite.h"
#include "support/ChildEnvironment.h"

namespace qn {
namespace {

constexpr int kStartMs = 60000;  // a sanitizer build on a busy machine starts slowly

class GuideSeedingProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        data_ = root_.filePath("data");
        QDir().mkpath(data_);
    }

    // One start in the headless server mode with the settings under `home`, ended by the
    // end of its input.
    void start(const QString& home) {
        QDir().mkpath(home + "/.config");
        QProcess p;
        p.setProcessEnvironment(test::childEnvironment(home, data_));
        p.start(QStringLiteral(QN_ORVEX_NOTE_BIN), {"--mcp-serve"});
        ASSERT_TRUE(p.waitForStarted(kStartMs));
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(kStartMs * 2)) << p.readAllStandardError().toStdString();
        ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }

    // Every card's folder and title, sorted.
    QStringList cards() const { return cards(data_); }
    static QStringList cards(const QString& data) {
        sql::Connection db(data + "/db.sqlite");
        sql::Statement s = db.prepare("SELECT folder_id || '/' || title FROM cards WHERE deleted_at IS NULL");
        QStringList out;
        while (s.step()) out << s.columnText(0);
        out.sort();
        return out;
    }

    QTemporaryDir root_;
    QString data_;
};

// Two programs (an agent's server and another) start together on a new notebook, each
// under settings of its own, and each is asked to initialize: the first cards are made
// once, round after round.
TEST_F(GuideSeedingProcess, TwoProgramsOpeningANewNotebookTogetherSeedItOnce) {
    const QByteArray initialize =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
        R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
        "\n";
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const QString data = root_.filePath(QStringLiteral("data-%1").arg(round));
        QDir().mkpath(data);
        std::vector<std::unique_ptr<QProcess>> programs;
        for (int i = 0; i < 2; ++i) {
            const QString home = root_.filePath(QStringLiteral("home-%1-%2").arg(round).arg(i));
            QDir().mkpath(home + "/.config");
            auto& p = programs.emplace_back(std::make_unique<QProcess>());
            p->setProcessEnvironment(test::childEnvironment(home, data));
            p->start(QStringLiteral(QN_ORVEX_NOTE_BIN), {"--mcp-serve"});
        }
        for (auto& p : programs) {
            ASSERT_TRUE(p->waitForStarted(kStartMs));
            p->write(initialize);
        }
        // Each answers initialize once it has opened (and seeded) the notebook.
        for (auto& p : programs) {
            QByteArray out;
            while (!out.contains("\"id\":1")) {
                ASSERT_TRUE(p->waitForReadyRead(kStartMs * 2)) << p->readAllStandardError().toStdString();
                out += p->readAllStandardOutput();
            }
            p->closeWriteChannel();
        }
        for (auto& p : programs) {
            ASSERT_TRUE(p->waitForFinished(kStartMs * 2)) << p->readAllStandardError().toStdString();
            EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        }
        const QStringList seeded = cards(data);
        EXPECT_EQ(seeded.size(), 38);
        EXPECT_EQ(QSet<QString>(seeded.cbegin(), seeded.cend()).size(), seeded.size())
            << seeded.join('\n').toStdString();
    }
}

TEST_F(GuideSeedingProcess, ANotebookOpenedUnderFreshSettingsGetsNoSecondGuide) {
    start(root_.filePath("first-home"));
    const QStringList seeded = cards();
    ASSERT_EQ(seeded.size(), 38);
    EXPECT_TRUE(seeded.contains("user-guide-intro/Welcome to Orvex Razi"));

    start(root_.filePath("fresh-home"));
    EXPECT_EQ(cards(), seeded);
    start(root_.filePath("first-home"));
    EXPECT_EQ(cards(), seeded);
}

}  // namespace
}  // namespace qn
