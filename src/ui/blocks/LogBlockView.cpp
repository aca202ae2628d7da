#include "ui/blocks/LogBlockView.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/store/AppStore.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/blocks/LogBlockRules.h"

namespace qn::ui {

namespace {
QLabel* label(const QString& text, TextStyle style, ColorRole role, QWidget* parent, QFont::Weight w = QFont::Normal) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(styleFont(style, w));
    setTextRole(l, role);
    return l;
}
}  // namespace

LogBlockView::LogBlockView(AppStore& store, const QString& cardID, const Block& block, QWidget* parent)
    : QWidget(parent), store_(store), cardID_(cardID), block_(block) {
    setObjectName(QStringLiteral("logBlockView"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(1, 1, 1, 1);
    v->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("logHeader"));
    setBackground(header, color(ColorRole::controlBackground, palette()));
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(px(10), px(6), px(10), px(6));
    h->setSpacing(px(8));
    auto* symbol = new QLabel(header);
    const int symbolPx = QFontMetrics(styleFont(TextStyle::body)).height();
    symbol->setPixmap(pixmap(Symbol::docPlaintextFill, symbolPx, color(ColorRole::secondaryLabel, palette()),
                             devicePixelRatioF()));
    h->addWidget(symbol);
    title_ = label(QString(), TextStyle::caption, ColorRole::secondaryLabel, header, QFont::Medium);
    title_->setObjectName(QStringLiteral("logTitle"));
    h->addWidget(title_);
    h->addWidget(label(QStringLiteral("\u00b7"), TextStyle::caption, ColorRole::tertiaryLabel, header));
    lines_ = label(QString(), TextStyle::caption, ColorRole::tertiaryLabel, header);
    lines_->setObjectName(QStringLiteral("logLines"));
    h->addWidget(lines_);
    tokenDot_ = label(QStringLiteral("\u00b7"), TextStyle::caption, ColorRole::tertiaryLabel, header);
    h->addWidget(tokenDot_);
    tokens_ = label(QString(), TextStyle::caption, ColorRole::tertiaryLabel, header);
    tokens_->setObjectName(QStringLiteral("logTokens"));
    h->addWidget(tokens_);
    h->addStretch(1);
    auto* lock = new QLabel(header);
    lock->setObjectName(QStringLiteral("logLock"));
    const int capPx = QFontMetrics(styleFont(TextStyle::caption)).height();
    lock->setPixmap(pixmap(Symbol::lockFill, capPx, withOpacity(color(ColorRole::green, palette()), 0.7),
                           devicePixelRatioF()));
    lock->setToolTip(QStringLiteral("Locked \u2014 included in LLM context"));
    h->addWidget(lock);
    menuButton_ = new QToolButton(header);
    menuButton_->setObjectName(QStringLiteral("logMenu"));
    menuButton_->setAutoRaise(true);
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menuButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    menuButton_->setIcon(QIcon(pixmap(Symbol::ellipsis, capPx, color(ColorRole::secondaryLabel, palette()),
                                      devicePixelRatioF())));
    menuButton_->setIconSize(QSize(capPx, capPx));
    auto* menu = new QMenu(menuButton_);
    QAction* unlockAction = menu->addAction(QStringLiteral("Unlock for editing"));
    unlockAction->setObjectName(QStringLiteral("unlockLog"));
    connect(unlockAction, &QAction::triggered, this, &LogBlockView::unlock);
    menuButton_->setMenu(menu);
    h->addWidget(menuButton_);
    v->addWidget(header);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    v->addWidget(line);

    preview_ = new QLabel(this);
    preview_->setObjectName(QStringLiteral("logPreview"));
    preview_->setTextFormat(Qt::PlainText);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(px(11));
    preview_->setFont(mono);
    setTextRole(preview_, ColorRole::secondaryLabel);
    preview_->setContentsMargins(px(10), px(8), px(10), px(8));
    preview_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    preview_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(preview_);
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
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), pxF(8), pxF(8));
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void LogBlockView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), color(ColorRole::textBackground, palette()));
    p.setPen(QPen(withOpacity(color(ColorRole::green, palette()), 0.25), 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), pxF(8), pxF(8));
}

}  // namespace qn::ui
