#pragma once

#include <QWidget>
#include <functional>

#include "config/McpServerList.h"

class QToolButton;

namespace qn::ui {

class MiddleElidedLabel;

// One installed server in the Servers tab: a green dot, the name over the command (its
// arguments joined by spaces without quotes, shortened in the middle), the "<n> env"
// badge when it has environment variables, and the edit and remove buttons, which only
// call back.
class InstalledServerRow : public QWidget {
    Q_OBJECT
public:
    InstalledServerRow(const MCPServerConfig& server, std::function<void()> onEdit, std::function<void()> onDelete,
                       QWidget* parent = nullptr);

    // Turns the edit and remove buttons on or off (off while the list cannot be written).
    void setEditable(bool editable);

    QToolButton* editButton() const { return edit_; }
    QToolButton* removeButton() const { return remove_; }
    MiddleElidedLabel* commandLabel() const { return command_; }

private:
    MiddleElidedLabel* command_ = nullptr;
    QToolButton* edit_ = nullptr;
    QToolButton* remove_ = nullptr;
};

// The text of a row's badge: "<n> env"; empty for a server without variables.
QString envBadgeText(const MCPServerConfig& server);

}  // namespace qn::ui
