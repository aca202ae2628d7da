/*
 * Shows a stored web page as two joined panels: a header with the site button and the fold button,
 * and the page text below. The constructor builds both once, and refresh() fills them from block_
 * and expanded_, the only state. setBlock() and the fold button both end in refresh(), which
 * splits the text through pageLines() and shows either all of it or the shortened form.
 */
#include "ui/blocks/URLIngestBlockView.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/TerminalPalette.h"
#include "ui/Timings.h"
#include "ui/blocks/BlockWidgets.h"
#include "ui/blocks/MediaRowRules.h"
#include "ui/blocks/PageViewRules.h"

namespace qn::ui {

URLIngestBlockView::URLIngestBlockView(AppStore&, const QString&, const Block& block, QWidget* parent)
    : QWidget(parent), block_(block) {
    setObjectName(QStringLiteral("urlIngestBlockView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // No gap between header and body: with their radii of 8, 0 and 0, 8 the two panels read as one
    // box.
    column->setSpacing(0);

    auto* header = new RoundedPanel(this);
    // 0.1 * 0.6 + 0.04 comes to 0.1, twice the body's 0.05, so the header stands out from the
    // text.
    header->setColors(withOpacity(color(ColorRole::secondaryLabel), 0.1 * 0.6 + 0.04));
    header->setRadii(8, 0);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(px(10), px(6), px(10), px(6));
    row->setSpacing(px(6));
    row->addWidget(symbolLabel(Symbol::link, 12, color(ColorRole::secondaryLabel), header));
    site_ = borderlessButton(QString(), Symbol::arrowUpRightSquare, TextStyle::caption, color(ColorRole::secondaryLabel),
                             header);
    site_->setObjectName(QStringLiteral("siteButton"));
    site_->setFont(styleFont(TextStyle::caption, QFont::Bold));
    site_->setLayoutDirection(Qt::RightToLeft);  // the arrow after the site name
    site_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(site_, &QToolButton::clicked, this, [this] {
        // The address is read from block_ at the click, so after setBlock() the button opens the
        // new page.
        if (auto url = openableWebURL(metaValue(block_, QStringLiteral("url")).value_or(QString()))) {
            QDesktopServices::openUrl(*url);
        }
    });
    row->addWidget(site_);
    row->addStretch(1);
    toggle_ = borderlessButton(QString(), Symbol::chevronDown, TextStyle::caption2, color(ColorRole::secondaryLabel), header);
    toggle_->setObjectName(QStringLiteral("toggleButton"));
    toggle_->setLayoutDirection(Qt::RightToLeft);
    connect(toggle_, &QToolButton::clicked, this, [this] {
        expanded_ = !expanded_;
        // Taken before refresh() swaps the text, so that opening grows from the old height;
        // closing is immediate.
        const int before = text_->height();
        refresh();
        if (expanded_) animateHeight(text_, before, timings().expandMs);
    });
    row->addWidget(toggle_);
    column->addWidget(header);

    auto* body = new RoundedPanel(this);
    body->setColors(withOpacity(color(ColorRole::secondaryLabel), 0.05));
    body->setRadii(0, 8);
    body_ = body;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(px(10), px(10), px(10), px(10));
    text_ = selectableText(body);
    text_->setObjectName(QStringLiteral("pageText"));
    text_->setTextFormat(Qt::PlainText);
    text_->setFont(monoFont(TextStyle::caption));
    setTextRole(text_, ColorRole::secondaryLabel);
    bodyColumn->addWidget(text_);
    column->addWidget(body);
    refresh();
}

void URLIngestBlockView::setBlock(const Block& block) {
    block_ = block;
    refresh();
}

void URLIngestBlockView::refresh() {
    site_->setText(pageDomain(block_));
    // The same test as in the click handler, so the button is enabled just when a click would open
    // something.
    site_->setEnabled(openableWebURL(metaValue(block_, QStringLiteral("url")).value_or(QString())).has_value());
    const QString text = block_.data.textValue();
    const PageLines lines = pageLines(text);
    toggle_->setVisible(lines.hasToggle);
    toggle_->setText(expanded_ ? QStringLiteral("Collapse") : QStringLiteral("Show all"));
    setButtonSymbol(toggle_, expanded_ ? Symbol::chevronUp : Symbol::chevronDown, color(ColorRole::secondaryLabel));
    body_->setVisible(!text.isEmpty());
    // setBlock() does not reset expanded_, so an opened view stays open when its text changes.
    text_->setText(expanded_ ? text : lines.collapsedText);
}

}  // namespace qn::ui
