/*
 * Shows deleted cards and deleted blocks in a dialog with one tab for each, where a row can be
 * restored or removed for good. Row contents are copied from the store into a small list model,
 * and a delegate paints the two buttons of a row and turns releases inside them into signals
 * carrying a row number. The dialog maps that number back to an id and calls the store. It does
 * not edit its own rows: they change when the store's signals trigger a rebuild, which also picks
 * between the list and the empty page. The pages must exist before the first rebuild.
 */
#include "ui/sidebar/TrashView.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/store/AppStore.h"
#include "core/Clock.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/sidebar/SidebarTexts.h"

namespace qn::ui::sidebar {

// ---- rows -------------------------------------------------------------------------------

void TrashRowsModel::setRows(QList<Row> rows) {
    // The list is swapped between the two reset calls, so the view drops its old indexes and never
    // reads a row from a list that is gone. Row numbers held from before the reset may then mean
    // another entry.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// The list is flat, so a valid parent, meaning a row asked for its children, gets 0.
int TrashRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant TrashRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const Row& row = rows_[index.row()];
    switch (role) {
        case Qt::DisplayRole: return row.title;
        case IDRole: return row.id;
        case DetailRole: return row.detail;
        default: return {};
    }
}

namespace {

// The system red of a destructive button, fixed in both appearances.
QColor destructiveRed() { return QColor(255, 59, 48); }

// The text size in the button font plus padding: with px(n) equal to n, a text 60 wide and 15 high
// gives 76 by 23. Painting uses the same subheadline font, so the label fits.
QSize buttonSize(const QString& text) {
    const QFont font = styleFont(TextStyle::subheadline);
    return {QFontMetrics(font).horizontalAdvance(text) + px(16), QFontMetrics(font).height() + px(8)};
}

const QString kRestore = QStringLiteral("Restore");
const QString kPurge = QStringLiteral("Delete Forever");

}  // namespace

// Places the button at the right end of the row, centred vertically. The + 1 is there because
// QRect::right() is the last pixel inside: for a row from x 0 to 399, a margin of 12 and a button
// 100 wide, left is 288 and the button ends at 387, leaving 12 pixels free.
QRect TrashRowDelegate::purgeRect(const QRect& row) {
    const QSize size = buttonSize(kPurge);
    return QRect(row.right() - px(12) - size.width() + 1, row.center().y() - size.height() / 2, size.width(),
                 size.height());
}

// Measured from purgeRect, so a change to that button's width or margin moves this one along. Both
// rects depend on the row rect and fixed texts only, which lets paint and editorEvent arrive at
// the same places.
QRect TrashRowDelegate::restoreRect(const QRect& row) {
    const QSize size = buttonSize(kRestore);
    const QRect purge = purgeRect(row);
    return QRect(purge.left() - px(8) - size.width(), purge.top(), size.width(), size.height());
}

// Height is one body line, one caption line and px(14) of padding, the same for every row whatever
// its text. The list relies on that, since it is set to uniform item sizes.
QSize TrashRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const int h = QFontMetrics(styleFont(TextStyle::body)).height() + QFontMetrics(styleFont(TextStyle::caption)).height();
    return {option.rect.width(), h + px(14)};
}

void TrashRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The painter is shared with the other rows, so the font, pen and render hint set below must
    // be undone by the restore at the end.
    p->save();
    const QPalette& pal = option.palette;
    const QRect row = option.rect;
    const QRect restore = restoreRect(row);
    const QRect purge = purgeRect(row);

    const QFont body = styleFont(TextStyle::body);
    const QFont caption = styleFont(TextStyle::caption);
    const int left = row.left() + px(12);
    // The text gets what is left before the restore button, less a gap. In a very narrow row that
    // would be negative, so it stops at 0.
    const int width = std::max(0, restore.left() - px(12) - left);
    const int bodyH = QFontMetrics(body).height();
    const int capH = QFontMetrics(caption).height();
    // Centres the two lines as one block: with lines of 18 and 14 in a row from y 0 to 45, the
    // centre is 22 and the text starts at 6.
    const int top = row.center().y() - (bodyH + capH) / 2;
    p->setFont(body);
    p->setPen(color(ColorRole::label, pal));
    p->drawText(QRect(left, top, width, bodyH), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(body).elidedText(oneLine(index.data(Qt::DisplayRole).toString()), Qt::ElideRight, width));
    p->setFont(caption);
    p->setPen(color(ColorRole::secondaryLabel, pal));
    p->drawText(QRect(left, top + bodyH, width, capH), Qt::AlignLeft | Qt::AlignVCenter,
                index.data(TrashRowsModel::DetailRole).toString());

    // Without a widget in the option, the application's style draws the button. No real button
    // exists in the row, so its rect, text, palette and state are filled in by hand.
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    QStyleOptionButton button;
    button.rect = restore;
    button.text = kRestore;
    button.palette = pal;
    button.state = QStyle::State_Enabled | QStyle::State_Raised;
    button.fontMetrics = QFontMetrics(styleFont(TextStyle::subheadline));
    p->setFont(styleFont(TextStyle::subheadline));
    style->drawControl(QStyle::CE_PushButton, &button, p, widget);

    // This button is painted directly instead of by the style, which keeps its red fill the same
    // under any style. The half-pixel inset keeps the smoothed edge inside purgeRect.
    p->setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(purge).adjusted(0.5, 0.5, -0.5, -0.5), px(5), px(5));
    p->fillPath(path, destructiveRed());
    p->setPen(Qt::white);
    p->drawText(purge, Qt::AlignCenter, kPurge);

    p->setPen(color(ColorRole::separator, pal));
    p->drawLine(row.left() + px(12), row.bottom(), row.right() - px(12), row.bottom());
    p->restore();
}

bool TrashRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    // Acts on release, testing the position against the rects that paint used. Returning true
    // marks the event as handled and leaves at once, without using the index after a signal whose
    // handler may lead to new rows. Other events, and releases outside both buttons, go to the
    // base class.
    if (event->type() == QEvent::MouseButtonRelease) {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        if (restoreRect(option.rect).contains(at)) {
            Q_EMIT restoreClicked(index.row());
            return true;
        }
        if (purgeRect(option.rect).contains(at)) {
            Q_EMIT purgeClicked(index.row());
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// ---- the sheet --------------------------------------------------------------------------

namespace {

QWidget* emptyState(const QString& title, const QString& name, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(name);
    auto* column = new QVBoxLayout(box);
    // Equal stretches above and below keep the symbol and text in the middle of the page at any
    // height.
    column->addStretch(1);
    auto* symbol = new QLabel(box);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(pixmap(Symbol::trash, px(40), color(ColorRole::secondaryLabel), box->devicePixelRatioF()));
    column->addWidget(symbol);
    auto* text = new QLabel(title, box);
    text->setAlignment(Qt::AlignCenter);
    text->setFont(styleFont(TextStyle::title3, QFont::DemiBold));
    column->addWidget(text);
    column->addStretch(1);
    return box;
}

QListView* rowList(QAbstractItemModel* model, const QString& name, QWidget* parent) {
    auto* list = new QListView(parent);
    list->setObjectName(name);
    list->setModel(model);
    // Rows are acted on through their painted buttons, so there is nothing to select.
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFrameShape(QFrame::NoFrame);
    list->setUniformItemSizes(true);
    list->setMouseTracking(true);
    return list;
}

}  // namespace

TrashView::TrashView(AppStore& store, QWidget* parent)
    : QDialog(parent), store_(store), tabs_(new QButtonGroup(this)), pages_(new QStackedWidget(this)),
      cardList_(nullptr), blockList_(nullptr), cardRows_(new TrashRowsModel(this)), blockRows_(new TrashRowsModel(this)),
      cardsEmpty_(nullptr), blocksEmpty_(nullptr) {
    setObjectName(QStringLiteral("trashView"));
    setWindowTitle(QStringLiteral("Trash"));
    setMinimumSize(px(480), px(360));
    resize(px(560), px(420));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(buildHeader());
    column->addWidget(buildDivider());
    column->addWidget(buildPages(), 1);
    // Needs the lists that buildPages creates, so it has to come after it.
    connectRowActions();

    connect(&store_, &AppStore::trashedCardsChanged, this, &TrashView::rebuildCards);
    connect(&store_, &AppStore::trashedBlocksChanged, this, &TrashView::rebuildBlocks);
    // A block row shows the title of the card it came from, so a change to the cards can make
    // block rows out of date as well.
    connect(&store_, &AppStore::cardsChanged, this, &TrashView::rebuildBlocks);
    // Fills both lists from what the store holds now, so the dialog has the right page before any
    // load is asked for.
    rebuildCards();
    rebuildBlocks();
}

QLayout* TrashView::buildHeader() {
    auto* header = new QHBoxLayout;
    header->setContentsMargins(px(16), px(12), px(16), px(12));
    auto* title = new QLabel(QStringLiteral("Trash"), this);
    title->setFont(styleFont(TextStyle::title2, QFont::Bold));
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(buildTabPicker());
    header->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("trashDone"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
    // one of them.
    done->setAutoDefault(false);
    header->addWidget(done);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    return header;
}

QWidget* TrashView::buildTabPicker() {
    auto* picker = new QWidget(this);
    picker->setObjectName(QStringLiteral("trashTabs"));
    picker->setFixedWidth(px(160));
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    int id = 0;
    for (const QString& name : {QStringLiteral("Cards"), QStringLiteral("Blocks")}) {
        auto* segment = new QPushButton(name, picker);
        segment->setObjectName(QStringLiteral("trashTab") + name);
        segment->setCheckable(true);
        segment->setAutoDefault(false);
        // A segmented control: the chosen segment in the accent colour, in both appearances.
        segment->setStyleSheet(QStringLiteral("QPushButton:checked { background: palette(highlight); "
                                              "color: palette(highlighted-text); border: 1px solid palette(highlight); "
                                              "border-radius: 4px; padding: 3px; }"));
        segments->addWidget(segment, 1);
        // The ids follow the order of the names, 0 for cards and 1 for blocks. The click handler
        // below and setTab both depend on this numbering.
        tabs_->addButton(segment, id++);
    }
    tabs_->setExclusive(true);
    tabs_->button(0)->setChecked(true);
    connect(tabs_, &QButtonGroup::idClicked, this, [this](int which) { setTab(which == 0 ? Tab::cards : Tab::blocks); });
    return picker;
}

QWidget* TrashView::buildDivider() {
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    return divider;
}

QWidget* TrashView::buildPages() {
    // The lists and empty pages are all children of one stack, which shows a single page at a
    // time; updatePage chooses it.
    cardList_ = rowList(cardRows_, QStringLiteral("trashCardList"), pages_);
    blockList_ = rowList(blockRows_, QStringLiteral("trashBlockList"), pages_);
    cardsEmpty_ = emptyState(QStringLiteral("No Trashed Cards"), QStringLiteral("trashCardsEmpty"), pages_);
    blocksEmpty_ = emptyState(QStringLiteral("No Trashed Blocks"), QStringLiteral("trashBlocksEmpty"), pages_);
    for (QWidget* page : {static_cast<QWidget*>(cardList_), static_cast<QWidget*>(blockList_), cardsEmpty_, blocksEmpty_})
        pages_->addWidget(page);
    return pages_;
}

// Each list's delegate draws its rows' buttons; a click restores or purges the row.
void TrashView::connectRowActions() {
    for (auto [list, tab] : {std::pair{cardList_, Tab::cards}, std::pair{blockList_, Tab::blocks}}) {
        // Each list has its own delegate, so a signal needs to carry only the row and the
        // connection supplies the tab. The list is the parent because setItemDelegate does not
        // take ownership.
        auto* delegate = new TrashRowDelegate(list);
        list->setItemDelegate(delegate);
        // A plain copy, since lambdas could not capture a structured binding before C++20.
        const Tab t = tab;
        connect(delegate, &TrashRowDelegate::restoreClicked, this, [this, t](int row) { restore(t, row); });
        connect(delegate, &TrashRowDelegate::purgeClicked, this, [this, t](int row) { purge(t, row); });
    }
}

void TrashView::setTab(Tab tab) {
    tab_ = tab;
    // Keeps the picker in step when the tab is set from code. setChecked does not emit idClicked,
    // so this does not call back into setTab.
    tabs_->button(tab == Tab::cards ? 0 : 1)->setChecked(true);
    updatePage();
}

QListView* TrashView::list(Tab tab) const { return tab == Tab::cards ? cardList_ : blockList_; }
TrashRowsModel* TrashView::rows(Tab tab) const { return tab == Tab::cards ? cardRows_ : blockRows_; }

bool TrashView::showsEmptyState(Tab tab) const {
    // Looks at the page on display, so the answer is false for a tab that is not the current one,
    // even if its list has no rows.
    return pages_->currentWidget() == (tab == Tab::cards ? cardsEmpty_ : blocksEmpty_);
}

void TrashView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Asks for fresh data each time the dialog is shown. The rows are not read here; they follow
    // from the store's changed signals.
    store_.loadTrashedCards();
    store_.loadBlockTrash();
}

void TrashView::rebuildCards() {
    // Read once, so every row's deletion text is measured from the same moment.
    const QDateTime now = Clock::now();
    QList<TrashRowsModel::Row> rows;
    rows.reserve(store_.trashedCards().size());
    for (const CardRecord& card : store_.trashedCards()) {
        // A card without a deletion time gets an empty detail line.
        rows.append({card.id, displayTitle(card.title), card.deletedAt ? deletedText(*card.deletedAt, now) : QString()});
    }
    cardRows_->setRows(std::move(rows));
    updatePage();
}

void TrashView::rebuildBlocks() {
    const QDateTime now = Clock::now();
    const QList<BlockTrashEntry>& entries = store_.trashedBlocks();
    // Collects each card id once, so five blocks from two cards cost two title lookups instead of
    // five.
    QSet<QString> wanted;
    for (const BlockTrashEntry& e : entries) wanted.insert(e.cardID);
    QHash<QString, QString> titles;
    if (!wanted.isEmpty()) {
        for (const QString& id : std::as_const(wanted)) {
            if (const std::optional<CardSummary> card = store_.listedCard(id)) titles.insert(id, card->title);
        }
    }
    QList<TrashRowsModel::Row> rows;
    rows.reserve(entries.size());
    for (const BlockTrashEntry& e : entries) {
        const auto it = titles.constFind(e.cardID);
        // A card the store does not list has no entry in titles, and blockFromText then receives
        // nullopt in place of a title.
        rows.append({e.id, blockFromText(it == titles.cend() ? std::nullopt : std::optional(*it)),
                     deletedText(e.deletedAt, now)});
    }
    blockRows_->setRows(std::move(rows));
    updatePage();
}

// Runs after a tab change and after either list is refilled, because both can alter what should be
// visible. Refilling the hidden tab leaves the current page as it was.
void TrashView::updatePage() {
    if (tab_ == Tab::cards) {
        pages_->setCurrentWidget(cardRows_->rowCount() == 0 ? cardsEmpty_ : static_cast<QWidget*>(cardList_));
    } else {
        pages_->setCurrentWidget(blockRows_->rowCount() == 0 ? blocksEmpty_ : static_cast<QWidget*>(blockList_));
    }
}

void TrashView::restore(Tab tab, int row) {
    TrashRowsModel* model = rows(tab);
    // The row number comes from a click and is checked against the current rows before it is used.
    if (row < 0 || row >= model->rowCount()) return;
    // Copied out of the row, because the store call can lead to a rebuild that replaces the rows.
    const QString id = model->rows()[row].id;
    if (tab == Tab::cards) {
        store_.restoreTrashedCard(id);
        return;
    }
    // Restoring a block takes the whole entry, not just its id, so it is looked up again in the
    // store. If it is no longer there, nothing happens. The return after the call also ends the
    // loop over a list that has been replaced.
    for (const BlockTrashEntry& e : store_.trashedBlocks()) {
        if (e.id == id) {
            const BlockTrashEntry entry = e;  // restoreBlock replaces the list it comes from
            store_.restoreBlock(entry);
            return;
        }
    }
}

// Works like restore, except that the id is enough for blocks too, so no entry is looked up. The
// row disappears once the store reports the change.
void TrashView::purge(Tab tab, int row) {
    TrashRowsModel* model = rows(tab);
    if (row < 0 || row >= model->rowCount()) return;
    const QString id = model->rows()[row].id;
    if (tab == Tab::cards) {
        store_.purgeTrashedCard(id);
    } else {
        store_.purgeTrashedBlock(id);
    }
}

}  // namespace qn::ui::sidebar
