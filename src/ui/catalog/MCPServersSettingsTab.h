#pragma once

#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QCoro/QCoroTask>
#include <functional>
#include <optional>

#include "app/catalog/CatalogEntry.h"
#include "config/McpServerList.h"
#include "ui/catalog/InstallAction.h"

class QDialog;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QVBoxLayout;

namespace qn {
class AppStore;
}

namespace qn::ui {

class CatalogCard;
class RoundedPanel;
class SavedMark;
class Spinner;

// The "Servers" tab of the settings window: the external MCP servers of "mcp.toml"
// (installed list, custom and edit forms, removal), the catalog of known servers, and
// "Reload", which asks the running external MCP host to reconnect.
//
// The list is read afresh each time the tab is shown and written whole after every
// change; both happen on a worker thread, one after another in the order asked, and the
// tab redraws when each ends. Until the list is read, and for good when the file could
// not be read in full (it is then left as it is), nothing can be added, edited or
// removed. A failed write shows "Error: <reason>" in red instead of "Saved".
class MCPServersSettingsTab : public QScrollArea {
    Q_OBJECT
public:
    // Makes the Google Workspace setup window: a dialog that calls `onInstall` with the
    // server it sets up. The program installs it at start-up; empty: the catalog's
    // Google Workspace card opens nothing.
    using WizardFactory = std::function<QDialog*(InstallAction onInstall, QWidget* parent)>;
    static WizardFactory& googleWorkspaceWizardFactory();

    struct Options {
        // The directory of "mcp.toml"; empty: Config::configDir().
        QString configDir;
    };

    explicit MCPServersSettingsTab(AppStore& store, QWidget* parent = nullptr);
    MCPServersSettingsTab(AppStore& store, Options options, QWidget* parent = nullptr);
    ~MCPServersSettingsTab() override;

    // The list as last read (and changed since) in file order.
    const QList<MCPServerConfig>& servers() const { return servers_; }
    // Why the file is not written (it could not be read in full); empty when it is.
    const QString& problem() const { return problem_; }
    // True once the list has been read and writing is allowed.
    bool canWrite() const;
    // True while a read or write of the list waits for its worker.
    bool isBusy() const { return running_; }

    // What the sheets hand back. Each answers the refusal text, or nothing when the
    // change was taken (it is then being written).
    std::optional<QString> appendServer(const MCPServerConfig& server);
    std::optional<QString> replaceServer(const QString& originalName, const MCPServerConfig& edited);
    void removeServer(int index);

    // Reads the list again (as when the tab is shown).
    void reloadList();
    // Asks the external MCP host to reconnect every server.
    void reconnect();

    // The sheets, as the buttons open them (window-modal, deleted when closed).
    QDialog* openCustomForm();
    QDialog* openEditForm(int index);
    QDialog* openCatalogEntry(const CatalogEntry& entry);

Q_SIGNALS:
    // A read of the list ended (with or without a problem).
    void listLoaded();
    // A write of the list ended; `error` is empty when it succeeded.
    void listWritten(const QString& error);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    QVBoxLayout* buildInstalled(QWidget* content);
    QHBoxLayout* buildInstalledHeader(QWidget* content);
    QWidget* buildEmptyPanel(QWidget* content, const QColor& panelFill);
    QVBoxLayout* buildCatalog(QWidget* content);
    // `animated`: the user added or removed a server, and the list eases to its new height.
    void redraw(bool animated = false);
    void rebuildRows(bool animated);
    // Eases the list's height from `from` to its new size when servers come or go.
    void animateListHeight(int from);
    void refreshHeader();
    void persist();
    void pump();
    QCoro::Task<void> runJobs();
    void createDemoCardFor(const QString& serverName);
    QDialog* present(QDialog* sheet);

    AppStore& store_;
    QString configDir_;
    QList<MCPServerConfig> servers_;
    QString problem_;
    bool loaded_ = false;
    bool running_ = false;
    bool loadRequested_ = false;
    std::optional<QList<MCPServerConfig>> pendingWrite_;

    QLabel* saveError_ = nullptr;
    SavedMark* saved_ = nullptr;
    Spinner* busy_ = nullptr;
    QPushButton* reload_ = nullptr;
    QPushButton* custom_ = nullptr;
    QLabel* problemLabel_ = nullptr;
    RoundedPanel* listPanel_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QLabel* restartHint_ = nullptr;
    RoundedPanel* emptyPanel_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QList<CatalogCard*> cards_;
    QList<QWidget*> rows_;
    QPropertyAnimation* listResize_ = nullptr;
};

}  // namespace qn::ui
