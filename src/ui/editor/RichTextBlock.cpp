/*
 * Shows one block's text in a QNTextView and passes edits on as signals. setBlock() brings text in
 * and viewTextChanged() sends it out; both compare with shownText_, the text last set or reported,
 * so a reload of the same text or a mere restyling goes no further. Signals carry the block id
 * held at that moment.
 */
#include "ui/editor/RichTextBlock.h"

#include <QVBoxLayout>

#include "ui/Theme.h"
#include "ui/editor/EditorFont.h"
#include "ui/editor/QNTextView.h"

namespace qn::ui {

namespace {

// The text as the view will hold it: every CR LF and lone CR becomes one line feed.
QString asShown(QString text) {
    // Pairs go first: the other way round, "a\r\nb" would end up with two line feeds.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

}  // namespace

RichTextBlock::RichTextBlock(AppStore&, const QString&, const Block& block, QWidget* parent)
    : QWidget(parent), blockID_(block.id), view_(new QNTextView(this)) {
    setObjectName(QStringLiteral("richTextBlock"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    view_->setPlaceholderText(QStringLiteral("Write something\u2026"));
    view_->setFixedHeight(px(80));
    setFontSize(EditorFont::points());
    connect(view_, &QNTextView::heightWanted, this, [this](int h) { view_->setFixedHeight(std::max(px(60), h)); });
    connect(view_, &QTextEdit::textChanged, this, &RichTextBlock::viewTextChanged);
    view_->setOnLargePaste([this](qsizetype start, const QString& inserted, const QString& raw) {
        Q_EMIT largePaste(blockID_, start, inserted, raw);
    });
    setBlock(block);
}

void RichTextBlock::setBlock(const Block& block) {
    blockID_ = block.id;
    const QString text = asShown(block.data.textValue());
    // The view's text as it was set or last reported (every change of it is reported).
    if (text == shownText_) return;
    replacing_ = true;
    view_->replaceText(text);
    // Read back from the view, since viewTextChanged() compares with what the view returns.
    shownText_ = view_->text();
    replacing_ = false;
}

void RichTextBlock::setPasteAdmission(std::function<bool(const QString& blockID)> admission) {
    if (!admission) {
        view_->setPasteAdmission({});
        return;
    }
    // blockID_ is read at each paste, so after setBlock() the question carries the new id.
    view_->setPasteAdmission([this, admission = std::move(admission)] { return admission(blockID_); });
}

void RichTextBlock::viewTextChanged() {
    if (replacing_ || view_->isLoadingPiece()) return;
    const QString now = view_->text();
    if (now == shownText_) return;  // restyling, not an edit
    shownText_ = now;
    Q_EMIT textEdited(blockID_, now);
}

void RichTextBlock::setFontSize(double points) {
    // Measured from the last applied size, so small steps add up: from 14, 14.4 is ignored and
    // 14.8 applied. The initial 0 lets the first call through.
    if (fontSize_ > 0 && std::abs(points - fontSize_) <= 0.5) return;
    fontSize_ = points;
    applyFont();
}

void RichTextBlock::applyFont() {
    view_->setEditorFont(EditorFont::font(fontSize_));
}

}  // namespace qn::ui
