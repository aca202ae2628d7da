// The program itself seeding the guide: one notebook opened by two starts, the second
// under a settings folder that never saw it (another user, a fresh profile).

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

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
    QStringList cards() const {
        sql::Connection db(data_ + "/db.sqlite");
        sql::Statement s = db.prepare("SELECT folder_id || '/' || title FROM cards WHERE deleted_at IS NULL");
        QStringList out;
        while (s.step()) out << s.columnText(0);
        out.sort();
        return out;
    }

    QTemporaryDir root_;
    QString data_;
};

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
