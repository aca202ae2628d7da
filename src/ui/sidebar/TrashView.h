#pragma once

#include <QAbstractListModel>
#include <QDialog>
#include <QStyledItemDelegate>

class QButtonGroup;
class QListView;
class QPushButton;
class QStackedWidget;

namespace qn {
class AppStore;
}

namespace qn::ui::sidebar {

// The rows of one trash tab: two lines each (a title and "Deleted …"), keyed by id.
class TrashRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    struct Row {
        QString id;
        QString title;
        QString detail;
    };
    enum Role { IDRole = Qt::UserRole + 1, DetailRole };

    using QAbstractListModel::QAbstractListModel;
    void setRows(QList<Row> rows);
    const QList<Row>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QList<Row> rows_;
};

// Draws a trash row (title, "Deleted …", "Restore" and "Delete Forever") and reports
// clicks on its two buttons.
class TrashRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    static QRect restoreRect(const QRect& row);
    static QRect purgeRect(const QRect& row);

Q_SIGNALS:
    void restoreClicked(int row);
    void purgeClicked(int row);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
};

// The trash sheet: the trashed cards and the trashed blocks, each with "Restore" and
// "Delete Forever". Opens on the Cards tab; re-reads both lists when shown and after
// every action (through the store's trash operations).
class TrashView : public QDialog {
    Q_OBJECT
public:
    enum class Tab { cards, blocks };

    explicit TrashView(AppStore& store, QWidget* parent = nullptr);

    Tab tab() const { return tab_; }
    void setTab(Tab tab);
    QListView* list(Tab tab) const;
    TrashRowsModel* rows(Tab tab) const;
    // True when the tab shows its empty state.
    bool showsEmptyState(Tab tab) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLayout* buildHeader();
    QWidget* buildTabPicker();
    QWidget* buildDivider();
    QWidget* buildPages();
    void connectRowActions();
    void rebuildCards();
    void rebuildBlocks();
    void updatePage();
    void restore(Tab tab, int row);
    void purge(Tab tab, int row);

    AppStore& store_;
    Tab tab_ = Tab::cards;
    QButtonGroup* tabs_;
    QStackedWidget* pages_;
    QListView* cardList_;
    QListView* blockList_;
    TrashRowsModel* cardRows_;
    TrashRowsModel* blockRows_;
    QWidget* cardsEmpty_;
    QWidget* blocksEmpty_;
};

}  // namespace qn::ui::sidebar
