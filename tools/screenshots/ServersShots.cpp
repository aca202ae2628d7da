#include "ServersShots.h"
#include "ShotKit.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include "app/catalog/CatalogEntry.h"
#include "config/Config.h"
#include "config/McpServerList.h"
#include "ui/catalog/CatalogEntrySetupSheet.h"
#include "ui/catalog/MCPServerFormSheet.h"
#include "ui/catalog/MCPServersSettingsTab.h"

namespace qn::shots {

namespace {

bool reread(ui::MCPServersSettingsTab* tab) {
    tab->reloadList();
    return waitFor([tab] { return !tab->isBusy() && tab->canWrite(); });
}

}  // namespace

bool shootServers(QWidget* window, ui::MCPServersSettingsTab* tab,
                  const std::function<bool(const QImage&, const QString&)>& save) {
    const QString dir = Config::configDir();
    saveMCPServers({MCPServerConfig{QStringLiteral("GitHub"), QStringLiteral("stdio"),
                                    {QStringLiteral("npx"), QStringLiteral("-y"),
                                     QStringLiteral("@modelcontextprotocol/server-github")},
                                    {{QStringLiteral("GITHUB_PERSONAL_ACCESS_TOKEN"), QStringLiteral("ghp_0123456789")}}},
                    MCPServerConfig{QStringLiteral("Filesystem"), QStringLiteral("stdio"),
                                    {QStringLiteral("npx"), QStringLiteral("-y"),
                                     QStringLiteral("@modelcontextprotocol/server-filesystem"),
                                     QStringLiteral("/home/ada/Documents/Research notes/2026 field work/archive")},
                                    {}},
                    MCPServerConfig{QStringLiteral("weather"), QStringLiteral("stdio"),
                                    {QStringLiteral("node"), QStringLiteral("/opt/mcp/weather/index.js")},
                                    {{QStringLiteral("API_BASE"), QStringLiteral("http://127.0.0.1:8080")},
                                     {QStringLiteral("LOG_LEVEL"), QStringLiteral("info")}}}},
                   dir);
    bool ok = reread(tab);
    spin(150);
    ok = save(window->grab().toImage(), QStringLiteral("settings-servers-list")) && ok;

    // The setup sheet of a catalog entry with credentials, one of them typed.
    for (const CatalogEntry& entry : CatalogEntry::all()) {
        if (entry.id != QLatin1String("slack")) continue;
        if (QDialog* sheet = tab->openCatalogEntry(entry)) {
            if (auto* setup = qobject_cast<ui::CatalogEntrySetupSheet*>(sheet)) {
                if (QLineEdit* token = setup->credentialField(QStringLiteral("SLACK_BOT_TOKEN")))
                {
                    token->setText(QStringLiteral("xoxb-1234-5678-abcdef"));
                    Q_EMIT token->textEdited(token->text());  // as if typed: the sheet takes it in
                }
            }
            spin(150);
            ok = save(sheet->grab().toImage(), QStringLiteral("servers-setup-sheet")) && ok;
            sheet->close();
        } else {
            ok = false;
        }
    }
    spin(30);

    // The edit form of the server with variables.
    if (QDialog* form = tab->openEditForm(2)) {
        spin(150);
        ok = save(form->grab().toImage(), QStringLiteral("servers-form")) && ok;
        form->close();
    } else {
        ok = false;
    }
    spin(30);

    // The custom form refusing a name that is taken.
    if (auto* form = qobject_cast<ui::MCPServerFormSheet*>(tab->openCustomForm())) {
        form->nameField()->setText(QStringLiteral("GitHub"));
        form->commandField()->setText(QStringLiteral("npx -y @modelcontextprotocol/server-github"));
        form->actionButton()->click();
        spin(150);
        ok = save(form->grab().toImage(), QStringLiteral("servers-form-refused")) && ok;
        form->close();
    } else {
        ok = false;
    }
    spin(30);

    // A file that is not TOML: said, and nothing can be changed.
    {
        QFile file(dir + QStringLiteral("/mcp.toml"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write("[[server]\nname = \"broken\"\n");
    }
    tab->reloadList();
    ok = waitFor([tab] { return !tab->isBusy(); }) && ok;
    spin(150);
    ok = save(window->grab().toImage(), QStringLiteral("settings-servers-problem")) && ok;

    QFile::remove(dir + QStringLiteral("/mcp.toml"));
    ok = reread(tab) && ok;
    return ok;
}

}  // namespace qn::shots
