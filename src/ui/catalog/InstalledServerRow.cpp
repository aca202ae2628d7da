/*
 * Shows one installed server as a row: dot, name above command, an optional badge, then the Edit
 * and Remove buttons. The server is read only during construction and not kept, so a changed
 * record needs a new row. The buttons run the two callbacks, which receive no argument and must
 * know by themselves which server they stand for.
 */
#include "ui/catalog/InstalledServerRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/Dot.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/blocks/BlockWidgets.h"
#include "ui/settings/SettingsWidgets.h"

namespace qn::ui {

// Three variables give "3 env"; none gives an empty string. Only the count is shown, not names or
// values.
QString envBadgeText(const MCPServerConfig& server) {
    if (server.env.isEmpty()) return {};
    return QString::number(server.env.size()) + QStringLiteral(" env");
}

InstalledServerRow::InstalledServerRow(const MCPServerConfig& server, std::function<void()> onEdit,
                                       std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("installedServerRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(px(12), px(8), px(10), px(8));
    row->setSpacing(px(10));

    // The colour is fixed: no state of the server is consulted here.
    row->addWidget(new Dot(color(ColorRole::green), 7, this), 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(px(1));
    auto* name = new QLabel(server.name, this);
    name->setObjectName(QStringLiteral("serverName"));
    name->setFont(styleFont(TextStyle::callout, QFont::Medium));
    // The name is shown literally, even when it contains markup characters.
    name->setTextFormat(Qt::PlainText);
    texts->addWidget(name);
    command_ = new MiddleElidedLabel(this);
    command_->setObjectName(QStringLiteral("serverCommand"));
    command_->setFont(monospacedFont(TextStyle::caption));
    command_->setTextFormat(Qt::PlainText);
    setTextRole(command_, ColorRole::secondaryLabel);
    // Joined for reading only. The arguments "run" and "my file" appear as run my file, so the
    // original list cannot be recovered from this text.
    command_->setFullText(server.command.join(QLatin1Char(' ')));
    texts->addWidget(command_);
    // The texts take the spare width, which pushes the badge and buttons to the right.
    row->addLayout(texts, 1);

    if (!server.env.isEmpty()) {
        auto* badge = new RoundedPanel(this);
        badge->setObjectName(QStringLiteral("envBadge"));
        badge->setColors(withOpacity(color(ColorRole::secondaryLabel), 0.12));
        badge->setRadii(3, 3);
        auto* badgeRow = new QHBoxLayout(badge);
        badgeRow->setContentsMargins(px(5), px(2), px(5), px(2));
        auto* text = new QLabel(envBadgeText(server), badge);
        text->setObjectName(QStringLiteral("envBadgeText"));
        text->setFont(styleFont(TextStyle::caption2));
        setTextRole(text, ColorRole::tertiaryLabel);
        badgeRow->addWidget(text);
        row->addWidget(badge, 0, Qt::AlignVCenter);
    }

    edit_ = borderlessButton(QString(), Symbol::pencil, TextStyle::body, color(ColorRole::secondaryLabel), this);
    edit_->setObjectName(QStringLiteral("editServerButton"));
    edit_->setToolTip(QStringLiteral("Edit"));
    edit_->setAccessibleName(QStringLiteral("Edit"));
    // The callback moves into the connection and lives as long as the button. It is called without
    // a test, so onEdit must hold a function; the same goes for onDelete below.
    connect(edit_, &QToolButton::clicked, this, [onEdit = std::move(onEdit)] { onEdit(); });
    row->addWidget(edit_, 0, Qt::AlignVCenter);

    remove_ = borderlessButton(QString(), Symbol::trash, TextStyle::body, color(ColorRole::red), this);
    remove_->setObjectName(QStringLiteral("removeServerButton"));
    remove_->setToolTip(QStringLiteral("Remove"));
    remove_->setAccessibleName(QStringLiteral("Remove"));
    connect(remove_, &QToolButton::clicked, this, [onDelete = std::move(onDelete)] { onDelete(); });
    row->addWidget(remove_, 0, Qt::AlignVCenter);
}

// Blocks only the two buttons; the rest of the row looks the same. They start enabled, as Qt
// widgets do, until this is called.
void InstalledServerRow::setEditable(bool editable) {
    edit_->setEnabled(editable);
    remove_->setEnabled(editable);
}

}  // namespace qn::ui
