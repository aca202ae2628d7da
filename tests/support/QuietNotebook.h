#pragma once

// The settings of a notebook that a store opens without adding the guide's cards or the
// welcome card: every guide step marked as given, in the settings as earlier versions
// kept the marks (the store moves them into the notebook), and the welcome card shown.

#include <QSettings>
#include <QString>

#include "core/SettingsKeys.h"

namespace qn::test {

// The guide's last step.
inline constexpr int kGuideLastStep = 14;

// Marks guide steps 1 to `last` as given, the way earlier versions did: step 1 under the
// bare key, each later one with "_v<n>".
inline void markGuideInSettings(int last = kGuideLastStep) {
    QSettings settings;
    const QString base = settingskeys::guideSeeded;
    settings.setValue(base, true);
    for (int v = 2; v <= last; ++v) settings.setValue(base + QStringLiteral("_v%1").arg(v), true);
}

inline void markNotebookQuiet() {
    markGuideInSettings();
    QSettings().setValue(settingskeys::welcomeCardShown, true);
}

}  // namespace qn::test
