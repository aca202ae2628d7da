#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

namespace qn {

// True when the stored list is absent or empty, else whether it holds `qualifiedModelID`
// exactly (case-sensitive).
bool modelIsAllowed(const QString& qualifiedModelID);
// Stores `models` in the given order, replacing what was there; an empty list allows
// every model.
void setAllowedModels(const QStringList& models);
// The stored list; empty when absent or not an array of texts.
QStringList currentAllowedModels();

// The same three on an explicit settings store (the ones above use the application's
// default QSettings).
bool modelIsAllowed(QSettings& settings, const QString& qualifiedModelID);
void setAllowedModels(QSettings& settings, const QStringList& models);
QStringList currentAllowedModels(QSettings& settings);

}  // namespace qn
