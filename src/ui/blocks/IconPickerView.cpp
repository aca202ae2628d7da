/*
 * Lets the user find an icon by category, recent use or search, and types the chosen one into a
 * target widget. Chips, search field and grid cells all lead to rebuild(), which restyles the
 * chips and refills the grid from displayedIcons(). That method decides what is shown: a non-empty
 * query wins over the selected category. The recent list is not held in a member; it is read from
 * QSettings when needed and written back by insert().
 */
#include "ui/blocks/IconPickerView.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/blocks/BlockWidgets.h"
#include "ui/blocks/IconCatalog.h"

namespace qn::ui {

namespace {

// A Plain QFrame line is drawn in the palette's WindowText colour, so the separator colour is set
// there.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette pal = line->palette();
    pal.setColor(QPalette::WindowText, color(ColorRole::separator));
    line->setPalette(pal);
    return line;
}

// A key that was never written gives an empty string, which icons::recentIcons() turns into an
// empty list.
QString recentRaw() { return QSettings().value(IconPickerView::recentKey()).toString(); }

}  // namespace

IconPickerView::IconPickerView(QWidget* targetTV, QWidget* parent) : QWidget(parent), target_(targetTV) {
    setObjectName(QStringLiteral("iconPicker"));
    setFixedWidth(px(316));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addLayout(buildSearchRow());
    column->addWidget(divider(this));
    column->addWidget(buildChipArea());
    column->addWidget(divider(this));
    column->addWidget(buildIconArea());

    // Each time the picker opens: "Status" when there are no recent icons yet.
    if (icons::recentIcons(recentRaw()).isEmpty()) selectedCategory_ = QStringLiteral("Status");
    // Must come after the build methods: rebuild() uses search_, grid_, gridLayout_ and empty_,
    // and those pointers are set only there.
    rebuild();
}

// "Search icons".
QHBoxLayout* IconPickerView::buildSearchRow() {
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(px(10), px(8), px(10), px(8));
    searchRow->setSpacing(px(6));
    searchRow->addWidget(symbolLabel(Symbol::magnifyingglass, 12, color(ColorRole::tertiaryLabel), this));
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("iconSearch"));
    search_->setPlaceholderText(QStringLiteral("Search icons"));
    search_->setFrame(false);
    search_->setFont(styleFont(TextStyle::caption));
    // Typing and setSearchText() both refill the grid through this signal; selectCategory() blocks
    // it and refills the grid itself.
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });
    searchRow->addWidget(search_, 1);
    return searchRow;
}

// One chip per category, "Recent" first, in a row one chip high.
QScrollArea* IconPickerView::buildChipArea() {
    auto* chipArea = new QScrollArea(this);
    chipArea->setObjectName(QStringLiteral("chipArea"));
    chipArea->setFrameShape(QFrame::NoFrame);
    chipArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipArea->setWidgetResizable(true);
    auto* chips = new QWidget(chipArea);
    auto* chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(px(8), px(6), px(8), px(6));
    chipRow->setSpacing(px(5));
    QStringList names{QStringLiteral("Recent")};
    names += icons::categoryOrder();
    for (const QString& name : names) {
        auto* chip = new QPushButton(name, chips);
        chip->setObjectName(QStringLiteral("chip:") + name);
        chip->setFlat(true);
        chip->setFont(styleFont(TextStyle::caption));
        chip->setCursor(Qt::PointingHandCursor);
        // The name is captured by value because the list it comes from is local to this method.
        connect(chip, &QPushButton::clicked, this, [this, name] { selectCategory(name); });
        chipRow->addWidget(chip);
        chips_.append(chip);
    }
    chipRow->addStretch(1);
    chipArea->setWidget(chips);
    // Measured after all chips are in the row, since the size hint covers only what the layout
    // already holds.
    chipArea->setFixedHeight(chips->sizeHint().height());
    return chipArea;
}

// The grid of icons, and the text shown when nothing matches.
QScrollArea* IconPickerView::buildIconArea() {
    auto* iconArea = new QScrollArea(this);
    iconArea->setObjectName(QStringLiteral("iconArea"));
    iconArea->setFrameShape(QFrame::NoFrame);
    iconArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    iconArea->setWidgetResizable(true);
    // Fixed, so the picker keeps its size whatever number of icons is shown. Before scaling, 196
    // is the top margin of 8 plus five rows of 36 with four gaps of 2.
    iconArea->setFixedHeight(px(196));
    auto* content = new QWidget(iconArea);
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(px(8), px(8), px(8), px(8));
    contentColumn->setSpacing(0);
    grid_ = new QWidget(content);
    gridLayout_ = new QGridLayout(grid_);
    gridLayout_->setContentsMargins(0, 0, 0, 0);
    gridLayout_->setSpacing(px(2));
    contentColumn->addWidget(grid_);
    empty_ = textLabel(QString(), TextStyle::caption, ColorRole::secondaryLabel, content);
    empty_->setObjectName(QStringLiteral("emptyText"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setContentsMargins(px(24), px(24), px(24), px(24));
    empty_->setWordWrap(true);
    contentColumn->addWidget(empty_);
    contentColumn->addStretch(1);
    iconArea->setWidget(content);
    return iconArea;
}

// displayedIcons() uses the category only when the query is empty, so the search field is cleared
// along with the switch. The blocker keeps textChanged from running a second rebuild(), hence the
// explicit call.
void IconPickerView::selectCategory(const QString& category) {
    selectedCategory_ = category;
    const QSignalBlocker block(search_);
    search_->clear();
    rebuild();
}

// The grid is refilled through textChanged, which QLineEdit emits only when the text differs, so
// setting the same text again does nothing.
void IconPickerView::setSearchText(const QString& text) { search_->setText(text); }

QStringList IconPickerView::displayedIcons() const {
    const QString query = search_->text();
    // searchResults() is case-sensitive and expects lower case. The query is not trimmed, so a
    // single space already counts as a search.
    if (!query.isEmpty()) return icons::searchResults(query.toLower());
    if (selectedCategory_ == QLatin1String("Recent")) return icons::recentIcons(recentRaw());
    return icons::categoryIcons(selectedCategory_);
}

void IconPickerView::insert(const QString& icon) {
    if (QWidget* target = target_.data()) {
        if (target->window()) {
            target->activateWindow();
            target->setFocus(Qt::OtherFocusReason);
        }
        // Typed text: the view's own input handling makes it one undoable change that
        // reaches the block's text like any typing.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, icon);
        // sendEvent() delivers the event before it returns and does not take ownership, so an
        // event on the stack is enough.
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, icon);
        QApplication::sendEvent(target, &release);
    }
    // With "a,b,c" stored, choosing c stores "c,a,b".
    QSettings().setValue(recentKey(), icons::recordRecent(recentRaw(), icon));
    // While the search field still has text, the grid keeps showing the search results; the recent
    // list appears once the field is empty.
    selectedCategory_ = QStringLiteral("Recent");
    rebuild();
}

void IconPickerView::rebuild() {
    for (QPushButton* chip : chips_) {
        const bool selected = chip->text() == selectedCategory_;
        const QColor fill = selected ? color(ColorRole::accent) : withOpacity(color(ColorRole::secondaryLabel), 0.15);
        const QColor text = selected ? QColor(Qt::white) : color(ColorRole::label);
        chip->setProperty("selected", selected);
        // The radius is half the text height plus the vertical padding, which gives round ends:
        // for a font height of 14 and a padding of 3, the chip is 20 high and the radius 10.
        // HexArgb keeps the alpha of the unselected fill, which the default colour name would
        // drop.
        chip->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: %1px; padding: %2px %3px;"
                                           " background: %4; color: %5; }")
                                .arg(chip->fontMetrics().height() / 2 + px(3))
                                .arg(px(3))
                                .arg(px(8))
                                .arg(fill.name(QColor::HexArgb), text.name(QColor::HexArgb)));
    }
    // The cell that was pressed may be among them: take the cells out now, delete later.
    while (QLayoutItem* item = gridLayout_->takeAt(0)) {
        // takeAt() hands over the layout item, but the widget is still a child of grid_, so each
        // is disposed of separately. insert() runs inside a cell's clicked signal; deleting that
        // cell at once would destroy the sender while it is still emitting.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    const QStringList shown = displayedIcons();
    QFont iconFont = font();
    iconFont.setPixelSize(px(20));
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QString icon = shown.at(i);
        auto* cell = new QToolButton(grid_);
        cell->setObjectName(QStringLiteral("icon:") + icon);
        cell->setAutoRaise(true);
        cell->setText(icon);
        cell->setToolTip(icon);
        cell->setFont(iconFont);
        cell->setMinimumSize(px(10), px(36));
        cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        cell->setFixedHeight(px(36));
        connect(cell, &QToolButton::clicked, this, [this, icon] { insert(icon); });
        // Fills row by row: index 10 goes to row 1, column 2.
        gridLayout_->addWidget(cell, int(i / 8), int(i % 8));
    }
    // Columns without a cell get the same stretch, so a row of three icons takes three eighths of
    // the width instead of spreading over all of it.
    for (int c = 0; c < 8; ++c) gridLayout_->setColumnStretch(c, 1);
    grid_->setVisible(!shown.isEmpty());
    empty_->setVisible(shown.isEmpty());
    const QString query = search_->text();
    empty_->setText(query.isEmpty() ? QStringLiteral("No recent icons yet")
                                    : QStringLiteral("No results for \"%1\"").arg(query));
}

}  // namespace qn::ui
