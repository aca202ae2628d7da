/*
 * Writes one setting through to disk and, when that fails, looks at the folder for a short reason,
 * which settingNotSavedText() sets into a sentence.
 */
#include "core/SettingsFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qn {

namespace {

// Why the settings file at `path` could not be written, as far as the folder shows.
QString whyNotWritten(const QString& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct statvfs fs {};
    // f_bavail counts the blocks open to unprivileged users, so a disk with only root's reserve
    // left counts as full.
    if (::statvfs(folder.constData(), &fs) == 0 && fs.f_bavail == 0)
        return QStringLiteral("the disk is full");
    if (::access(folder.constData(), W_OK) != 0) return QStringLiteral("its folder cannot be written");
    return QStringLiteral("the settings file could not be written");
}

}  // namespace

std::optional<QString> saveSetting(QAnyStringView key, const QVariant& value) {
    QSettings settings;
    settings.setValue(key, value);
    // setValue() alone may leave the change in memory; sync() writes it now, so status() below can
    // tell whether that failed.
    settings.sync();
    if (settings.status() == QSettings::NoError) return std::nullopt;
    return whyNotWritten(settings.fileName());
}

QString settingNotSavedText(const QString& why) {
    return QStringLiteral(
               "Couldn't save the setting: %1. It is used for now and saved as soon as the settings file "
               "can be written.")
        .arg(why);
}

}  // namespace qn
