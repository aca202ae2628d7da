#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "ui/settings/SettingsServices.h"

class QTabWidget;

namespace qn {
class AppStore;
}

namespace qn::ui {

// What the settings window is made with.
struct SettingsViewOptions {
    using TabFactory = std::function<QWidget*(AppStore& store, QWidget* parent)>;
    // Keychain, verifier, data directory and file manager.
    SettingsServices services = SettingsServices::standard();
    // The "Servers" tab (external MCP servers); empty: no such tab.
    TabFactory servers;
};

// The settings window's content: a tab view of fixed size (520 x 520 points) that opens
// on its first tab. Tabs in order, each with a tag (tabTag()): "API Keys" ("api"),
// "Model" ("model"), "Transcription" ("transcription"), "Storage" ("storage"), "Backup"
// ("backup"), "Privacy" ("privacy") and, when Options::servers is set, "Servers"
// ("servers"). The shell makes it anew at each opening and deletes it when the window
// closes; going away posts "mcpReloadNeeded" once.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    using Options = SettingsViewOptions;
    using TabFactory = SettingsViewOptions::TabFactory;

    explicit SettingsView(AppStore& store, Options options = Options(), QWidget* parent = nullptr);
    ~SettingsView() override;

    QTabWidget* tabs() const { return tabs_; }
    // The tag of the tab at `index` ("api", "model", ...); empty when there is none.
    QString tabTag(int index) const;
    // The index of the tab tagged `tag`, -1 when there is none.
    int tabIndex(const QString& tag) const;

    QSize sizeHint() const override;

private:
    QTabWidget* tabs_ = nullptr;
};

}  // namespace qn::ui
