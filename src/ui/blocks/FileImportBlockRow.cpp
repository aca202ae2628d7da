/*
 * Shows an imported document read-only, as a header band above a preview that can be expanded. The
 * constructor builds the widgets once and without content; refresh then fills them from block_ and
 * expanded_, the only state. A new block and a click on the toggle both change that state and call
 * refresh again. What the texts say, such as word count and preview, is worked out by the rule
 * functions.
 */
#include "ui/blocks/FileImportBlockRow.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/Timings.h"
#include "ui/blocks/BlockWidgets.h"
#include "ui/blocks/FileImportRules.h"
#include "ui/blocks/InlineMarkdown.h"
#include "ui/blocks/MediaRowRules.h"

namespace qn::ui {

FileImportBlockRow::FileImportBlockRow(AppStore&, const QString&, const Block& block, QWidget* parent)
    : QWidget(parent), block_(block) {
    setObjectName(QStringLiteral("fileImportBlockRow"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new RoundedPanel(this);
    panel->setColors(QColor(), withOpacity(tintColor(Tint::blue), 0.2));
    outer->addWidget(panel);
    auto* column = new QVBoxLayout(panel);
    // One pixel on each side keeps the children off the panel's border line.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    column->addWidget(buildHeader(panel));
    column->addWidget(separatorLine(panel));
    column->addWidget(buildContent(panel));
    // Has to come last, since it writes to the widgets both builders create.
    refresh();
}

// The file's symbol, name and word count, and the formatting state.
QWidget* FileImportBlockRow::buildHeader(QWidget* panel) {
    auto* header = new RoundedPanel(panel);
    header->setColors(color(ColorRole::controlBackground));
    header->setRadii(8, 0);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(px(10), px(6), px(10), px(6));
    headerRow->setSpacing(px(8));
    icon_ = new QLabel(header);
    icon_->setObjectName(QStringLiteral("fileIcon"));
    headerRow->addWidget(icon_);
    filename_ = textLabel(QString(), TextStyle::caption, ColorRole::label, header, QFont::Medium);
    filename_->setObjectName(QStringLiteral("filenameLabel"));
    headerRow->addWidget(filename_);
    headerRow->addWidget(textLabel(QStringLiteral("·"), TextStyle::caption, ColorRole::tertiaryLabel, header));
    words_ = textLabel(QString(), TextStyle::caption, ColorRole::tertiaryLabel, header);
    words_->setObjectName(QStringLiteral("wordCountLabel"));
    headerRow->addWidget(words_);
    headerRow->addStretch(1);
    formatting_ = progressLabel(QStringLiteral("Formatting…"), QStringLiteral("formatting"), header);
    headerRow->addWidget(formatting_);
    formattedMark_ = symbolLabel(Symbol::sparkles, 11, withOpacity(tintColor(Tint::blue), 0.6), header);
    formattedMark_->setObjectName(QStringLiteral("formattedMark"));
    headerRow->addWidget(formattedMark_);
    return header;
}

// The document's text and its "Expand all" / "Show less" toggle.
QWidget* FileImportBlockRow::buildContent(QWidget* panel) {
    content_ = new QWidget(panel);
    auto* contentColumn = new QVBoxLayout(content_);
    contentColumn->setContentsMargins(px(10), px(8), px(10), px(8));
    contentColumn->setSpacing(px(6));
    text_ = selectableText(content_, true);
    text_->setObjectName(QStringLiteral("documentText"));
    // The links come from the imported document, so only web and mailto links are passed to the
    // desktop; a click on another kind, such as file:, does nothing.
    connect(text_, &QLabel::linkActivated, this, [](const QString& link) {
        const QUrl url(link);
        if (openableWebURL(link) || url.scheme() == QLatin1String("mailto")) QDesktopServices::openUrl(url);
    });
    contentColumn->addWidget(text_);
    toggle_ = borderlessButton(QString(), std::nullopt, TextStyle::caption, tintColor(Tint::blue), content_);
    toggle_->setObjectName(QStringLiteral("toggleButton"));
    connect(toggle_, &QToolButton::clicked, this, [this] {
        expanded_ = !expanded_;
        // Measured before refresh puts in the longer text, as the animation starts from the old
        // height. Collapsing is not animated.
        const int before = text_->height();
        refresh();
        if (expanded_) animateHeight(text_, before, timings().expandMs);
    });
    contentColumn->addWidget(toggle_, 0, Qt::AlignLeft);
    return content_;
}

// expanded_ is kept, so an opened document stays open when its block changes, for example when its
// formatted version arrives.
void FileImportBlockRow::setBlock(const Block& block) {
    block_ = block;
    refresh();
}

void FileImportBlockRow::refresh() {
    // A missing extension becomes an empty one, for which iconForExt returns the general document
    // symbol.
    const Symbol symbol = iconForExt(metaValue(block_, QStringLiteral("extension")).value_or(QString()));
    icon_->setPixmap(pixmap(symbol, px(14), tintColor(Tint::blue), devicePixelRatioF()));
    // Keeps the symbol's name on the label, because it cannot be read back from a pixmap.
    icon_->setProperty("symbol", QString::fromLatin1(entryOf(symbol).name));
    const QString filename = metaValue(block_, QStringLiteral("filename")).value_or(QString());
    filename_->setText(filename);
    filename_->setVisible(!filename.isEmpty());
    words_->setText(QStringLiteral("%1 words").arg(fileWordCount(block_)));

    const bool pending = isFormatPending(block_);
    formatting_->setVisible(pending);
    // At most one of the two shows: the progress label while formatting runs, the mark once a
    // formatted version exists.
    formattedMark_->setVisible(!pending && hasFormattedVersion(block_));

    content_->setVisible(!pending);
    // The hidden text may stay out of date here; the first refresh after formatting has ended sets
    // it before it is seen.
    if (pending) return;
    const QString source = displaySource(block_);
    const bool truncated = isPreviewTruncated(source);
    text_->setText(inlineMarkdownHtml(expanded_ ? source : previewText(source)));
    // An expanded row keeps its toggle even if a new block has a short text. If 200 words become
    // 50, "Show less" stays, and a click on it collapses the row and hides the toggle.
    toggle_->setVisible(truncated || expanded_);
    toggle_->setText(expanded_ ? QStringLiteral("Show less") : QStringLiteral("Expand all"));
    setButtonSymbol(toggle_, expanded_ ? Symbol::chevronUp : Symbol::chevronDown, tintColor(Tint::blue));
    toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

}  // namespace qn::ui
