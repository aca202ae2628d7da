#include "GoogleWorkspaceShots.h"
#include "ShotKit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <cstdio>

#include "ui/Theme.h"
#include "ui/catalog/GoogleWorkspaceWizardSheet.h"

namespace {

using namespace qn;
using namespace qn::shots;

void writeScript(const QString& path, const QByteArray& body) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace

bool shootGoogleWorkspaceWizard(QApplication& app, const QString& out) {
    QTemporaryDir dir;
    if (!dir.isValid()) return false;
    const QString home = dir.path() + QStringLiteral("/home");
    // Stand-ins for "/usr/bin/env gws …" and "/usr/bin/which npx", driven by files.
    const QString env = dir.path() + QStringLiteral("/env");
    const QString which = dir.path() + QStringLiteral("/which");
    writeScript(env,
                "d=\"$(dirname \"$0\")\"\n"
                "[ -f \"$d/tool\" ] || { echo \"env: 'gws': No such file or directory\"; exit 127; }\n"
                "case \"$2\" in\n"
                "  --version) echo 'gws 0.4.1'; exit 0 ;;\n"
                "  auth) if [ -f \"$d/signed-in\" ]; then echo '{\"auth_method\":\"oauth\",\"user\":\"ada@example.org\"}';\n"
                "        else echo '{\"auth_method\":\"none\"}'; fi ;;\n"
                "esac\n");
    writeScript(which, "[ -f \"$(dirname \"$0\")/tool\" ] && echo /usr/bin/npx\n");
    auto touch = [&](const QString& name) {
        QDir().mkpath(QFileInfo(name).path());
        QFile f(name);
        (void)f.open(QIODevice::WriteOnly);
    };

    bool ok = true;
    for (const auto& [appearance, suffix] :
         {std::pair{ui::Appearance::light, "light"}, std::pair{ui::Appearance::dark, "dark"}}) {
        ui::applyAppearance(app, appearance);
        QFile::remove(dir.path() + QStringLiteral("/tool"));
        QFile::remove(dir.path() + QStringLiteral("/signed-in"));
        QFile::remove(home + QStringLiteral("/.config/gws/client_secret.json"));
        const struct {
            const char* name;
            bool tool;
            bool secret;
            bool signedIn;
        } states[] = {{"start", false, false, false}, {"sign-in", true, true, false}, {"ready", true, true, true}};
        for (const auto& s : states) {
            if (s.tool) touch(dir.path() + QStringLiteral("/tool"));
            if (s.secret) touch(home + QStringLiteral("/.config/gws/client_secret.json"));
            if (s.signedIn) touch(dir.path() + QStringLiteral("/signed-in"));
            ui::GoogleWorkspaceWizardSheet::Options options;
            options.checks.home = home;
            options.checks.programs.env = env;
            options.checks.programs.which = which;
            options.openLink = [](const QUrl&) {};
            ui::GoogleWorkspaceWizardSheet sheet([](const MCPServerConfig&) { return std::optional<QString>(); },
                                                 options);
            sheet.show();
            QElapsedTimer clock;
            clock.start();
            while (sheet.model().runningChecks() > 0 && clock.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QCoreApplication::processEvents();
            // Past the first state the news is in Step 4, at the end of the list.
            if (s.tool) {
                if (auto* steps = sheet.findChild<QScrollArea*>(QStringLiteral("steps")))
                    steps->verticalScrollBar()->setValue(steps->verticalScrollBar()->maximum());
                QCoreApplication::processEvents();
            }
            ok = savePicture(sheet.grab().toImage(), out + QStringLiteral("/gws-wizard-%1-%2.png")
                                               .arg(QLatin1String(s.name), QLatin1String(suffix))) &&
                 ok;
        }
    }
    return ok;
}
