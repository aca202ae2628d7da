#pragma once

#include <QAnyStringView>
#include <QString>
#include <QVariant>
#include <optional>

namespace qn {

// Writes one setting the user changed (QSettings) and sees it to the settings file now.
// When the file cannot be written (a full disk, a folder that cannot be written), Qt keeps
// the change in memory, this run uses it, every later write of the settings tries it again
// and the old file stays whole: the caller tells the user (settingNotSavedText). Returns
// why it is not saved ("the disk is full"), or nothing once it is. Blocking (a small file).
std::optional<QString> saveSetting(QAnyStringView key, const QVariant& value);

// What the user is told of a setting that is not saved yet.
QString settingNotSavedText(const QString& why);

}  // namespace qn
