#pragma once

#include <QWidget>

#include "blocks/Block.h"

class QLabel;
class QToolButton;

namespace qn {
class AppStore;
}

namespace qn::ui {

// A locked "log" block in the card editor: a header with the log's name, size and lock,
// and its first six lines in a monospaced font. Its menu's one item, "Unlock for
// editing", turns it back into a draft log through the central state.
class LogBlockView : public QWidget {
    Q_OBJECT
public:
    LogBlockView(AppStore& store, const QString& cardID, const Block& block, QWidget* parent = nullptr);

    void setBlock(const Block& block);
    // What the menu item does.
    void unlock();
    QToolButton* menuButton() const { return menuButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    AppStore& store_;
    QString cardID_;
    Block block_;
    QLabel* title_;
    QLabel* lines_;
    QLabel* tokenDot_;
    QLabel* tokens_;
    QLabel* preview_;
    QToolButton* menuButton_;
};

}  // namespace qn::ui
