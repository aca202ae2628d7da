/*
 * Lists the stored results of a video search under a header with the query and the number of
 * results. The constructor builds the fixed parts, the header, the divider and an empty container,
 * and refresh() fills them from block_. Each refresh throws the result lines away and builds them
 * again, so nothing outside refresh() should hold on to a line or its button.
 */
#include "ui/blocks/YouTubeSearchBlockView.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/blocks/BlockWidgets.h"
#include "ui/blocks/MediaRowRules.h"
#include "ui/blocks/PageViewRules.h"

namespace qn::ui {

namespace {
// The header's own accent, the same in both appearances.
QColor searchAccent() { return QColor::fromRgbF(0.2f, 0.85f, 0.95f); }
}  // namespace

// The store and the card ID are not kept: the view only reads its block and opens addresses.
YouTubeSearchBlockView::YouTubeSearchBlockView(AppStore&, const QString&, const Block& block, QWidget* parent)
    : QWidget(parent), block_(block) {
    setObjectName(QStringLiteral("youTubeSearchBlockView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new RoundedPanel(this);
    panel->setColors(withOpacity(color(ColorRole::secondaryLabel), 0.1));
    outer->addWidget(panel);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(px(10), px(10), px(10), px(10));
    column->setSpacing(px(6));

    auto* header = new QHBoxLayout;
    header->setSpacing(px(6));
    header->addWidget(symbolLabel(Symbol::playRectangle, 14, searchAccent(), panel));
    title_ = new QLabel(panel);
    title_->setObjectName(QStringLiteral("searchTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(styleFont(TextStyle::subheadline, QFont::Bold));
    QPalette pal = title_->palette();
    pal.setColor(QPalette::WindowText, searchAccent());
    title_->setPalette(pal);
    header->addWidget(title_);
    count_ = textLabel(QString(), TextStyle::caption, ColorRole::secondaryLabel, panel);
    count_->setObjectName(QStringLiteral("resultCount"));
    header->addWidget(count_);
    header->addStretch(1);
    column->addLayout(header);

    auto* divider = new QFrame(panel);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::WindowText, color(ColorRole::separator));
    divider->setPalette(dividerPalette);
    column->addWidget(divider);

    // The lines get a container and layout of their own, so refresh() can empty that layout
    // without touching the header or divider.
    results_ = new QWidget(panel);
    resultsColumn_ = new QVBoxLayout(results_);
    resultsColumn_->setContentsMargins(0, 0, 0, 0);
    resultsColumn_->setSpacing(px(6));
    column->addWidget(results_);
    refresh();
}

void YouTubeSearchBlockView::setBlock(const Block& block) {
    block_ = block;
    refresh();
}

void YouTubeSearchBlockView::refresh() {
    title_->setText(searchTitle(block_));
    const QString count = searchCountText(block_);
    count_->setText(count);
    // A hidden label takes no room in the row, so an empty count leaves no gap.
    count_->setVisible(!count.isEmpty());

    // takeAt() hands the layout item to the caller, and deleting the item does not delete its
    // widget, so both are deleted here, the widget first because it is reached through the item.
    // Deleting at once also means that an old "result0" is gone before a new one takes the name.
    while (QLayoutItem* item = resultsColumn_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<SearchResult> results = searchResults(block_.data.textValue());
    for (qsizetype i = 0; i < results.size(); ++i) {
        const SearchResult& r = results.at(i);
        auto* line = new QWidget(results_);
        line->setObjectName(QStringLiteral("result%1").arg(i));
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, px(2), 0, px(2));
        row->setSpacing(px(8));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(px(2));
        auto* title = textLabel(r.value(QStringLiteral("title")), TextStyle::subheadline, ColorRole::label, line);
        title->setObjectName(QStringLiteral("resultTitle"));
        title->setWordWrap(true);
        texts->addWidget(title);
        auto* channel = textLabel(r.value(QStringLiteral("channel")), TextStyle::caption, ColorRole::secondaryLabel, line);
        channel->setObjectName(QStringLiteral("resultChannel"));
        texts->addWidget(channel);
        row->addLayout(texts, 1);
        // A result without an address that can be opened still gets its title and channel, just no
        // button.
        if (auto url = openableWebURL(r.value(QStringLiteral("url")))) {
            auto* open = borderlessButton(QString(), Symbol::arrowUpRightSquare, TextStyle::caption,
                                          color(ColorRole::secondaryLabel), line);
            open->setObjectName(QStringLiteral("openButton"));
            open->setToolTip(QStringLiteral("Open in browser"));
            // The address is copied into the handler, since the results list it comes from ends
            // with refresh().
            connect(open, &QToolButton::clicked, this, [u = *url] { QDesktopServices::openUrl(u); });
            row->addWidget(open, 0, Qt::AlignTop);
        }
        resultsColumn_->addWidget(line);
    }
}

}  // namespace qn::ui
