// A setting the user changes on a full disk: said, kept for this run, the old settings file
// left whole, and written by the next save once there is room.

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

#include "core/SettingsFile.h"
#include "support/FullDisk.h"
#include "support/ReadBack.h"

namespace qn {
namespace {

TEST(SettingsFile, ASettingTheDiskCannotTakeIsSaidKeptAndWrittenOnceThereIsRoom) {
    QN_ON_SMALL_TMPFS(disk);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, disk);
    EXPECT_EQ(saveSetting("before", 1), std::nullopt);
    const QString file = QSettings().fileName();
    ASSERT_TRUE(file.startsWith(disk)) << file.toStdString();
    const QByteArray old = test::readBack(file);
    ASSERT_TRUE(old.contains("before=1"));

    test::fillUp(disk);
    EXPECT_EQ(saveSetting("chosen", QString(8192, u'x')), QStringLiteral("the disk is full"));
    EXPECT_EQ(test::readBack(file), old) << "the old settings file stays whole";
    EXPECT_EQ(QSettings().value("chosen").toString().size(), 8192) << "the change is used meanwhile";

    ASSERT_TRUE(QFile::remove(disk + "/filler"));
    EXPECT_EQ(saveSetting("after", 2), std::nullopt);
    const QByteArray now = test::readBack(file);
    EXPECT_TRUE(now.contains("chosen=") && now.contains("after=2") && now.contains("before=1"))
        << now.toStdString();
}

}  // namespace
}  // namespace qn
