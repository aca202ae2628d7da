/*
 * Shows a locked log as a header row, a divider and a short preview inside a rounded green frame.
 * The constructor builds the widgets once and refresh() fills them from block_, so a new block
 * only changes texts and visibility. The rules class supplies the texts, and the shared log parts
 * supply the header, the menu button and the frame. Unlocking goes to the store, and the view
 * itself keeps showing its block until setBlock() brings another.
 */
#include "ui/blocks/LogBlockView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/store/AppStore.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/blocks/BlockWidgets.h"
#include "ui/blocks/LogBlockRules.h"
#include "ui/blocks/LogViewParts.h"

namespace qn::ui {

LogBlockView::LogBlockView(AppStore& store, const QString& cardID, const Block& block, QWidget* parent)
    : QWidget(parent), store_(store), cardID_(cardID), block_(block) {
    setObjectName(QStringLiteral("logBlockView"));
    auto* v = new QVBoxLayout(this);
    // One pixel is left free on each side so that the children do not cover the border painted by
    // paintEvent().
    v->setContentsMargins(1, 1, 1, 1);
    v->setSpacing(0);

    // The shared header already holds the symbol, title, dot and line count, so the widgets added
    // below continue that row from left to right.
    const LogHeader header = makeLogHeader(Symbol::docPlaintextFill, this);
    QHBoxLayout* h = header.row;
    title_ = header.title;
    lines_ = header.lines;
    // The dot is kept as a member because it is hidden together with the token count.
    tokenDot_ = textLabel(QStringLiteral("\u00b7"), TextStyle::caption, ColorRole::tertiaryLabel, header.widget);
    h->addWidget(tokenDot_);
    tokens_ = textLabel(QString(), TextStyle::caption, ColorRole::tertiaryLabel, header.widget);
    tokens_->setObjectName(QStringLiteral("logTokens"));
    h->addWidget(tokens_);
    // Takes up the free width and so pushes the lock and the menu button to the right edge.
    h->addStretch(1);
    auto* lock = new QLabel(header.widget);
    lock->setObjectName(QStringLiteral("logLock"));
    const int capPx = QFontMetrics(styleFont(TextStyle::caption)).height();
    // The pixmap is drawn here once, with the palette and pixel ratio of this moment, unlike the
    // frame colour, which is read on each paint.
    lock->setPixmap(pixmap(Symbol::lockFill, capPx, withOpacity(color(ColorRole::green, palette()), 0.7),
                           devicePixelRatioF()));
    lock->setToolTip(QStringLiteral("Locked \u2014 included in LLM context"));
    h->addWidget(lock);
    menuButton_ = logMenuButton(header.widget);
    menuButton_->setObjectName(QStringLiteral("logMenu"));
    menuButton_->setIcon(QIcon(pixmap(Symbol::ellipsis, capPx, color(ColorRole::secondaryLabel, palette()),
                                      devicePixelRatioF())));
    menuButton_->setIconSize(QSize(capPx, capPx));
    QAction* unlockAction = menuButton_->menu()->addAction(QStringLiteral("Unlock for editing"));
    unlockAction->setObjectName(QStringLiteral("unlockLog"));
    connect(unlockAction, &QAction::triggered, this, &LogBlockView::unlock);
    h->addWidget(menuButton_);
    v->addWidget(header.widget);
    v->addWidget(logDivider(this));

    preview_ = new QLabel(this);
    preview_->setObjectName(QStringLiteral("logPreview"));
    // Without this the label would guess the format, and a log line that looks like HTML could be
    // rendered instead of shown as written.
    preview_->setTextFormat(Qt::PlainText);
    preview_->setFont(logTextFont());
    setTextRole(preview_, ColorRole::secondaryLabel);
    preview_->setContentsMargins(px(10), px(8), px(10), px(8));
    preview_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    preview_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(preview_);
    // Must come last, since it writes to labels created above.
    refresh();
}

void LogBlockView::setBlock(const Block& block) {
    block_ = block;
    refresh();
}

void LogBlockView::refresh() {
    title_->setText(LogBlockRules::title(block_.metadata));
    lines_->setText(LogBlockRules::storedLinesText(block_.metadata));
    const auto tokens = LogBlockRules::tokensText(block_.metadata);
    tokens_->setText(tokens.value_or(QString()));
    tokens_->setVisible(tokens.has_value());
    tokenDot_->setVisible(tokens.has_value());
    preview_->setText(LogBlockRules::previewText(block_.data));
}

void LogBlockView::unlock() { store_.unlockLogBlock(block_.id, cardID_); }

void LogBlockView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The mask is made from the current size, so one left from before a resize would cut the view
    // wrongly.
    maskToLogFrame(this);
}

void LogBlockView::paintEvent(QPaintEvent*) { paintLogFrame(this, withOpacity(color(ColorRole::green, palette()), 0.25)); }

}  // namespace qn::ui
