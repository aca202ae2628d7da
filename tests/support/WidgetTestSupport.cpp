/*
 * Searches live widget trees for labels and menus, and routes chosen URL schemes to a recording
 * object between its construction and destruction.
 */
#include "support/WidgetTestSupport.h"

#include <QAbstractScrollArea>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>

namespace qn::test {

bool showsLabel(const QWidget* root, const QString& text) {
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        // The text must match whole; root itself may be hidden, since isVisibleTo looks only at
        // what lies below it.
        if (label->text() == text && label->isVisibleTo(root)) return true;
    }
    return false;
}

QMenu* openContextMenu(QWidget* field, QPoint at) {
    // Menus left from earlier calls may still be children, so only one missing from this list
    // counts as new.
    const QList<QMenu*> before = field->findChildren<QMenu*>();
    auto* area = qobject_cast<QAbstractScrollArea*>(field);
    QWidget* target = area ? area->viewport() : field;
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
    // The handler runs before this returns, so one that calls QMenu::exec() blocks here until its
    // menu closes.
    QCoreApplication::sendEvent(target, &event);
    for (QMenu* menu : field->findChildren<QMenu*>()) {
        if (!before.contains(menu) && menu->isVisible()) return QTest::qWaitForWindowExposed(menu) ? menu : nullptr;
    }
    return nullptr;
}

QAction* menuAction(const QMenu* menu, const QString& textStart) {
    QAction* found = nullptr;
    for (QAction* action : menu->actions()) {
        // Without a break, the last of several matches wins.
        if (action->text().startsWith(textStart)) found = action;
    }
    return found;
}

}  // namespace qn::test

#include <QDesktopServices>

namespace qn::test {

OpenedURLs::OpenedURLs(QStringList schemes) : schemes_(std::move(schemes)) {
    for (const QString& s : schemes_) QDesktopServices::setUrlHandler(s, this, "open");
}

OpenedURLs::~OpenedURLs() {
    for (const QString& s : schemes_) QDesktopServices::unsetUrlHandler(s);
}

}  // namespace qn::test
