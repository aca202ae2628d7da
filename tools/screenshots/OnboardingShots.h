#pragma once

#include <QString>

class QApplication;

// Pictures of every step of the first-run flow, light and dark, over the notebook of
// the main run: <out>/onboarding-<step>-<appearance>.png, and the models step of an
// offline first run (onboarding-models-offline-<appearance>.png). False when one is blank.
bool shootOnboarding(QApplication& app, const QString& out);
