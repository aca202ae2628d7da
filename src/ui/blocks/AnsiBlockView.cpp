/*
 * Shows one block of terminal output as a rounded panel with a header row above a dark text area.
 * The constructor builds the widgets once; after that a new block and a change of the copied state
 * both go through refresh(), which passes the raw text to the renderer, sets its height and labels
 * the button. Copying reads the stored block, not the rendered document.
 */
#include "ui/blocks/AnsiBlockView.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "ui/Timings.h"
#include "ui/blocks/AnsiParser.h"
#include "ui/blocks/AnsiRenderer.h"
#include "ui/blocks/BlockWidgets.h"

namespace qn::ui {

namespace {

// The panel: clipped to a rounded rectangle with a separator border drawn over its
// children.
class AnsiPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color(ColorRole::separator, palette()), 1));
        // The one-pixel pen is centred on its path, so the half-pixel inset keeps the whole stroke
        // inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), pxF(6), pxF(6));
    }
    void resizeEvent(QResizeEvent*) override {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), pxF(6), pxF(6));
        // The mask is in widget coordinates, so each resize has to rebuild it; it clips the
        // children's corners as well.
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
};

}  // namespace

AnsiBlockView::AnsiBlockView(AppStore&, const QString&, const Block& block, QWidget* parent)
    : QWidget(parent), block_(block) {
    setObjectName(QStringLiteral("ansiBlockView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new AnsiPanel(this);
    outer->addWidget(panel);
    auto* column = new QVBoxLayout(panel);
    // Children paint after their parent, so this one-pixel margin keeps them off the border the
    // panel draws.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* header = new QWidget(panel);
    setBackground(header, color(ColorRole::controlBackground));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(px(10), px(5), px(10), px(5));
    row->setSpacing(px(6));
    row->addWidget(symbolLabel(Symbol::terminal, 12, color(ColorRole::secondaryLabel), header));
    row->addWidget(textLabel(QStringLiteral("ANSI"), TextStyle::caption, ColorRole::secondaryLabel, header, QFont::DemiBold));
    row->addStretch(1);
    copyButton_ = borderlessButton(QStringLiteral("Copy"), std::nullopt, TextStyle::caption,
                                   color(ColorRole::secondaryLabel), header);
    copyButton_->setObjectName(QStringLiteral("copyButton"));
    connect(copyButton_, &QToolButton::clicked, this, &AnsiBlockView::copy);
    row->addWidget(copyButton_);
    column->addWidget(header);

    auto* area = new QWidget(panel);
    area->setObjectName(QStringLiteral("ansiArea"));
    // A terminal's ground in both appearances.
    setBackground(area, QColor::fromRgbF(0.1f, 0.1f, 0.12f));
    auto* areaColumn = new QVBoxLayout(area);
    areaColumn->setContentsMargins(px(10), px(10), px(10), px(10));
    renderer_ = new AnsiRenderer(area);
    areaColumn->addWidget(renderer_);
    column->addWidget(area);
    // Must come last: refresh() uses both renderer_ and copyButton_, which have no value until
    // they are created above.
    refresh();
}

void AnsiBlockView::setBlock(const Block& block) {
    block_ = block;
    refresh();
}

void AnsiBlockView::refresh() {
    const QString raw = block_.data.textValue();
    renderer_->setContent(raw);
    // Three lines give 18 * 3 + 16 = 70 points, while a single line gives 34 and is raised to 60.
    // Only "\n" is counted, so text that wraps can exceed the height, and the renderer then
    // scrolls.
    renderer_->setFixedHeight(int(std::lround(pxF(ansi::estimatedHeight(raw)))));
    copyButton_->setText(copied_ ? QStringLiteral("Copied!") : QStringLiteral("Copy"));
}

void AnsiBlockView::copy() {
    QApplication::clipboard()->setText(block_.data.textValue());
    copied_ = true;
    // With `this` as the timer's context, a reset still pending when the view is destroyed is
    // dropped.
    refresh();
    // Each press resets on its own schedule; an earlier press's reset still fires.
    QTimer::singleShot(timings().copiedResetMs, this, [this] {
        copied_ = false;
        refresh();
    });
}

}  // namespace qn::ui
