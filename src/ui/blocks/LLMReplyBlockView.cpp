/*
 * Shows the text of one block in a tinted panel beside a sparkles mark, and opens the links
 * clicked in it. The constructor and setBlock() both store the block and then call refresh(),
 * which passes the text through linkifiedHtml() into the label.
 */
#include "ui/blocks/LLMReplyBlockView.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>

#include "ui/blocks/BlockWidgets.h"
#include "ui/blocks/Linkifier.h"

namespace qn::ui {

LLMReplyBlockView::LLMReplyBlockView(AppStore&, const QString&, const Block& block, QWidget* parent)
    : QWidget(parent), block_(block) {
    setObjectName(QStringLiteral("llmReplyBlockView"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new RoundedPanel(this);
    panel->setColors(withOpacity(tintColor(Tint::purple), 0.06));
    outer->addWidget(panel);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(px(12), px(8), px(12), px(8));
    row->setSpacing(px(8));
    auto* mark = symbolLabel(Symbol::sparkles, 14, tintColor(Tint::purple), panel);
    mark->setContentsMargins(0, px(2), 0, 0);
    row->addWidget(mark, 0, Qt::AlignTop);
    text_ = selectableText(panel, true);
    text_->setObjectName(QStringLiteral("replyText"));
    connect(text_, &QLabel::linkActivated, this, [](const QString& link) {
        // Only the addresses the detector made (http, https, mailto) are anchors.
        const QUrl url(link);
        // The scheme is checked again before the address goes to the desktop, so any other scheme
        // is ignored on a click.
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")) {
            QDesktopServices::openUrl(url);
        }
    });
    row->addWidget(text_, 1);
    // Needs text_, so it runs after the label has been created.
    refresh();
}

void LLMReplyBlockView::setBlock(const Block& block) {
    block_ = block;
    refresh();
}

void LLMReplyBlockView::refresh() {
    // A block whose data is not text hides the label, while the panel and its mark stay.
    text_->setVisible(block_.data.isText());
    text_->setText(linkifiedHtml(block_.data.textValue()));
}

}  // namespace qn::ui
