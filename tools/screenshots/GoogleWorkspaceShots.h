#pragma once

#include <QString>

class QApplication;

// Pictures of the Google Workspace setup sheet with stand-in check programs, light and
// dark: <out>/gws-wizard-<state>-<appearance>.png for a machine with nothing set up, one
// waiting for the sign-in and one ready to install. False when one is blank.
bool shootGoogleWorkspaceWizard(QApplication& app, const QString& out);
