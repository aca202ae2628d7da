#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace qn::ui {

// The icon picker (the content of the formatting bar's "Insert icon" popover): a search
// field, category chips ("Recent" and the seven categories) and a grid of 8 columns.
// Choosing an icon types it into the target text view (one undo step, through the
// view's own input handling) and puts it first in the recent list ("icon_picker_recent").
// The target is watched: once it is gone, choosing an icon only updates the recents.
class IconPickerView : public QWidget {
    Q_OBJECT
public:
    explicit IconPickerView(QWidget* targetTV, QWidget* parent = nullptr);

    QString selectedCategory() const { return selectedCategory_; }
    void selectCategory(const QString& category);
    void setSearchText(const QString& text);
    // The icons the grid shows now.
    QStringList displayedIcons() const;
    void insert(const QString& icon);

    static QString recentKey() { return QStringLiteral("icon_picker_recent"); }

private:
    QHBoxLayout* buildSearchRow();
    QScrollArea* buildChipArea();
    QScrollArea* buildIconArea();
    void rebuild();

    QPointer<QWidget> target_;
    QString selectedCategory_ = QStringLiteral("Status");
    QLineEdit* search_;
    QList<QPushButton*> chips_;
    QWidget* grid_;
    QGridLayout* gridLayout_;
    QLabel* empty_;
};

}  // namespace qn::ui
