/*
 * Builds two ready-styled pieces for block rows: a Translate button with its language menu, and a
 * red line for failures. Both belong to the parent passed in.
 */
#include "ui/blocks/BlockActions.h"

#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QToolButton>

#include "ui/blocks/BlockWidgets.h"
#include "ui/blocks/MediaRowRules.h"
#include "ui/MenuText.h"

namespace qn::ui {

QToolButton* translateMenuButton(TextStyle style, QWidget* parent, std::function<void(const QString& language)> pick) {
    auto* button = borderlessButton(QStringLiteral("Translate"), Symbol::characterBubble, style, tintColor(Tint::teal), parent);
    button->setObjectName(QStringLiteral("translateButton"));
    button->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("translateMenu"));
    for (const QString& language : translationLanguages()) {
        // Each entry holds its own copy of `pick` and of the plain language name, so the callback
        // gets the name itself and not the text prepared for the menu.
        menu->addAction(menuText(language), button, [pick, language] { pick(language); });
    }
    button->setMenu(menu);
    return button;
}

QLabel* actionErrorLine(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Keeps markup characters in an error message from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(styleFont(TextStyle::caption2));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, tintColor(Tint::red));
    label->setPalette(pal);
    return label;
}

}  // namespace qn::ui
