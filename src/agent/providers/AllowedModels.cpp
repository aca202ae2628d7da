#include "agent/providers/AllowedModels.h"
#include "core/SettingsKeys.h"

#include <QVariant>
#include <QVariantList>

namespace qn {

QStringList currentAllowedModels(QSettings& settings) {
    const QVariant value = settings.value(settingskeys::allowedModels);
    switch (value.typeId()) {
    case QMetaType::QStringList:
        return value.toStringList();
    case QMetaType::QString:
        // The INI store cannot tell a one-element list from a single text: it writes
        // both as the bare text. Read it back as the list it was written as.
        return {value.toString()};
    case QMetaType::QVariantList: {
        QStringList out;
        for (const QVariant& element : value.toList()) {
            if (element.typeId() != QMetaType::QString) return {};
            out.append(element.toString());
        }
        return out;
    }
    default:
        return {};
    }
}

bool modelIsAllowed(QSettings& settings, const QString& qualifiedModelID) {
    const QStringList allowed = currentAllowedModels(settings);
    return allowed.isEmpty() || allowed.contains(qualifiedModelID, Qt::CaseSensitive);
}

void setAllowedModels(QSettings& settings, const QStringList& models) {
    settings.setValue(settingskeys::allowedModels, models);
    settings.sync();
}

QStringList currentAllowedModels() {
    QSettings settings;
    return currentAllowedModels(settings);
}

bool modelIsAllowed(const QString& qualifiedModelID) {
    QSettings settings;
    return modelIsAllowed(settings, qualifiedModelID);
}

void setAllowedModels(const QStringList& models) {
    QSettings settings;
    setAllowedModels(settings, models);
}

}  // namespace qn
