#pragma once

#include <QStyledItemDelegate>

namespace qn::ui::sidebar {

// Draws the rows of the sidebar list (SidebarModel): section headers, folders with
// their symbol, card rows with title, lock badge, excerpt and star, and the "Trash"
// entry. A click on a card's star is reported instead of selecting the row.
class SidebarRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit SidebarRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where a card row draws its star.
    static QRect starRect(const QRect& row);

Q_SIGNALS:
    void starClicked(const QString& cardID);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    void paintCard(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

// The colour of a favourite's star: the system yellow.
QColor starYellow();

}  // namespace qn::ui::sidebar
