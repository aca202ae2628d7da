#pragma once

#include <QString>
#include <functional>

class QImage;
class QWidget;

namespace qn::ui {
class MCPServersSettingsTab;
}

namespace qn::shots {

// The Servers tab of the settings window `window` once its list holds a few servers
// ("settings-servers-list"), the setup sheet of a catalog entry ("servers-setup-sheet")
// the edit form of a server with variables ("servers-form"), the custom form refusing a
// taken name ("servers-form-refused") and a list file that is not TOML
// ("settings-servers-problem"). The list is written to
// the run's private configuration folder and removed again afterwards. `save` writes a
// picture under a name (the appearance is added by the caller).
bool shootServers(QWidget* window, ui::MCPServersSettingsTab* tab,
                  const std::function<bool(const QImage&, const QString&)>& save);

}  // namespace qn::shots
