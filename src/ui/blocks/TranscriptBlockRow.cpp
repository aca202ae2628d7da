/*
 * Shows a transcript with its title, channel, link, actions and errors. The widgets are built
 * once; afterwards refresh() alone sets their texts and visibility from the block, the fold state,
 * the two busy flags and the two errors. A new block, the toggle and the start or end of an action
 * change that state and then call refresh(). Summarising and translating keep separate flags and
 * errors, so one can run or fail while the other goes on.
 */
#include "ui/blocks/TranscriptBlockRow.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/store/AppStore.h"
#include "app/store/TranscriptionService.h"
#include "core/SettingsKeys.h"
#include "ui/StoreAction.h"
#include "ui/blocks/BlockActions.h"
#include "ui/blocks/BlockWidgets.h"
#include "ui/blocks/InlineMarkdown.h"
#include "ui/blocks/MediaRowRules.h"

namespace qn::ui {

TranscriptBlockRow::TranscriptBlockRow(AppStore& store, const QString& cardID, const Block& block, QWidget* parent)
    : QWidget(parent), store_(store), cardID_(cardID), block_(block) {
    setObjectName(QStringLiteral("transcriptBlockRow"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new RoundedPanel(this);
    panel->setColors(withOpacity(color(ColorRole::secondaryLabel), 0.08));
    outer->addWidget(panel);

    auto* pair = new QHBoxLayout(panel);
    pair->setContentsMargins(px(10), px(8), px(10), px(8));
    pair->setSpacing(px(8));
    icon_ = new QLabel(panel);
    icon_->setObjectName(QStringLiteral("transcriptIcon"));
    pair->addWidget(icon_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(px(4));
    pair->addLayout(column, 1);

    title_ = textLabel(QString(), TextStyle::headline, ColorRole::label, panel, QFont::DemiBold);
    title_->setObjectName(QStringLiteral("transcriptTitle"));
    title_->setWordWrap(true);
    column->addWidget(title_);

    column->addLayout(buildHeader(panel));
    addText(panel, column);
    summarizeErrorLabel_ = actionErrorLine(QStringLiteral("summarizeError"), panel);
    column->addWidget(summarizeErrorLabel_);
    translateErrorLabel_ = actionErrorLine(QStringLiteral("translateError"), panel);
    column->addWidget(translateErrorLabel_);
    // Must come last: refresh() touches the widgets made above, and until it runs they have no
    // texts or proper visibility.
    refresh();
}

// The channel, "Watch", and the formatting, "Summarise" and "Translate" states.
QHBoxLayout* TranscriptBlockRow::buildHeader(QWidget* panel) {
    // Both the busy label and the button of an action are put in the row, side by side; refresh()
    // shows at most one of them, so they seem to swap places.
    auto* header = new QHBoxLayout;
    header->setSpacing(px(8));
    channel_ = textLabel(QString(), TextStyle::caption, ColorRole::secondaryLabel, panel);
    channel_->setObjectName(QStringLiteral("channelLabel"));
    header->addWidget(channel_);
    watch_ = new QLabel(panel);
    watch_->setObjectName(QStringLiteral("watchLink"));
    watch_->setFont(styleFont(TextStyle::caption));
    watch_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(watch_, &QLabel::linkActivated, this, [](const QString& link) {
        // The address is checked again on the click, so the handler does not rely on what
        // refresh() put into the label.
        if (auto url = openableWebURL(link)) QDesktopServices::openUrl(*url);
    });
    header->addWidget(watch_);
    // Pushes the states and actions to the trailing edge, away from the channel and link.
    header->addStretch(1);
    formatting_ = progressLabel(QStringLiteral("Formatting…"), QStringLiteral("formatting"), panel);
    header->addWidget(formatting_);
    formattedMark_ = symbolLabel(Symbol::sparkles, 11, withOpacity(tintColor(Tint::blue), 0.6), panel);
    formattedMark_->setObjectName(QStringLiteral("formattedMark"));
    header->addWidget(formattedMark_);

    summarizeBusy_ = progressLabel(QStringLiteral("Summarising…"), QStringLiteral("summarizing"), panel);
    header->addWidget(summarizeBusy_);
    summarizeButton_ =
        borderlessButton(QStringLiteral("Summarise"), Symbol::sparkles, TextStyle::caption2, tintColor(Tint::purple), panel);
    summarizeButton_->setObjectName(QStringLiteral("summarizeButton"));
    connect(summarizeButton_, &QToolButton::clicked, this, &TranscriptBlockRow::summarize);
    header->addWidget(summarizeButton_);

    translateBusy_ = progressLabel(QStringLiteral("Translating…"), QStringLiteral("translating"), panel);
    header->addWidget(translateBusy_);
    translateButton_ = translateMenuButton(TextStyle::caption2, panel, [this](const QString& language) { translate(language); });
    header->addWidget(translateButton_);
    return header;
}

// The transcript (links open on the web) and its "Show more…" / "Show less" toggle.
void TranscriptBlockRow::addText(QWidget* panel, QVBoxLayout* column) {
    text_ = selectableText(panel, true);
    text_->setObjectName(QStringLiteral("transcriptText"));
    text_->setFont(styleFont(TextStyle::callout));
    setTextRole(text_, ColorRole::secondaryLabel);
    connect(text_, &QLabel::linkActivated, this, [](const QString& link) {
        const QUrl url(link);
        // Transcript links may also be mail addresses, which openableWebURL() refuses for want of
        // a web scheme, so that scheme is let through separately. Other links do nothing when
        // clicked.
        if (openableWebURL(link) || url.scheme() == QLatin1String("mailto")) QDesktopServices::openUrl(url);
    });
    column->addWidget(text_);
    toggle_ = borderlessButton(QString(), std::nullopt, TextStyle::caption, tintColor(Tint::blue), panel);
    toggle_->setObjectName(QStringLiteral("toggleButton"));
    connect(toggle_, &QToolButton::clicked, this, [this] {
        expanded_ = !expanded_;
        refresh();
    });
    column->addWidget(toggle_, 0, Qt::AlignLeft);
}

// The fold state, busy flags and errors belong to the row, not the block, so they stay as they
// are: an unfolded transcript remains unfolded when its text changes.
void TranscriptBlockRow::setBlock(const Block& block) {
    block_ = block;
    refresh();
}

void TranscriptBlockRow::refresh() {
    const Symbol iconSymbol = isLiveTranscript(block_) ? Symbol::waveformAndMic : Symbol::textQuote;
    icon_->setPixmap(pixmap(iconSymbol, px(16), tintColor(Tint::orange), devicePixelRatioF()));
    // Keeps the symbol's name on the label, since the pixmap itself does not tell which symbol it
    // shows.
    icon_->setProperty("symbol", QString::fromLatin1(entryOf(iconSymbol).name));

    const QString title = metaValue(block_, QStringLiteral("title")).value_or(QString());
    title_->setText(title);
    title_->setVisible(!title.isEmpty());
    const QString channel = metaValue(block_, QStringLiteral("channel")).value_or(QString());
    channel_->setText(channel);
    channel_->setVisible(!channel.isEmpty());
    // A missing "url" becomes empty text, which is refused like any other unusable address, and
    // the link is hidden.
    const auto url = openableWebURL(metaValue(block_, QStringLiteral("url")).value_or(QString()));
    watch_->setVisible(url.has_value());
    if (url) {
        // The address goes into a quoted attribute of rich text, so it is encoded and then
        // escaped: "?v=a&t=5" is written as "?v=a&amp;t=5" and reaches the click handler as the
        // plain address again.
        watch_->setText(QStringLiteral("<a href=\"%1\">Watch on YouTube</a>")
                            .arg(QString::fromUtf8(url->toEncoded()).toHtmlEscaped()));
    }

    const bool pending = isFormatPending(block_);
    formatting_->setVisible(pending);
    // While formatting is pending its progress label takes precedence, even if an earlier
    // formatted version is stored.
    formattedMark_->setVisible(!pending && hasFormattedVersion(block_));

    // Judged on the block's own text, not on the formatted version shown, so the actions can be
    // offered while formatting is pending and the transcript hidden.
    const bool actions = hasActionText(block_.data.textValue());
    summarizeBusy_->setVisible(actions && summarizing_);
    summarizeButton_->setVisible(actions && !summarizing_);
    translateBusy_->setVisible(actions && translating_);
    translateButton_->setVisible(actions && !translating_);

    const TranscriptContent content = transcriptContent(block_, expanded_);
    text_->setVisible(content.shown);
    // The text is folded before it is converted, so the 600 characters count the Markdown signs
    // too. A hidden label is emptied and keeps no old transcript.
    text_->setText(content.shown ? inlineMarkdownHtml(content.text) : QString());
    // `expanded_` does not matter here: the toggle depends on the length of the source, so it is
    // still there to fold the text again.
    toggle_->setVisible(content.shown && content.hasToggle);
    toggle_->setText(expanded_ ? QStringLiteral("Show less") : QStringLiteral("Show more…"));

    summarizeErrorLabel_->setVisible(summarizeError_.has_value());
    summarizeErrorLabel_->setText(summarizeError_.value_or(QString()));
    translateErrorLabel_->setVisible(translateError_.has_value());
    translateErrorLabel_->setText(translateError_.value_or(QString()));
}

void TranscriptBlockRow::summarize() {
    // Allows one run at a time; the flag is set before the task is made, so a second call returns
    // here.
    if (summarizing_) return;
    summarizing_ = true;
    // Clears the last failure at the start, so an old message does not stand beside the progress
    // label.
    summarizeError_.reset();
    refresh();
    auto task = store_.transcription().summarizeBlock(block_.id, cardID_);
    // The callback gets a message on failure and none on success. Both cases clear the busy flag,
    // without which the button would not come back.
    runStoreAction(this, std::move(task), [this](std::optional<QString> failure) {
        summarizeError_ = std::move(failure);
        summarizing_ = false;
        refresh();
    });
}

void TranscriptBlockRow::translate(const QString& language) {
    // Has its own flag, so a running summary does not block a translation.
    if (translating_) return;
    translating_ = true;
    translateError_.reset();
    // The chosen language is stored before the task starts, so it is remembered even if the
    // translation fails.
    QSettings().setValue(settingskeys::translateTargetLanguage, language);
    refresh();
    // Takes the block as it is now, where summarising passes its ID.
    auto task = store_.transcription().translateTextBlock(block_, language, cardID_);
    runStoreAction(this, std::move(task), [this](std::optional<QString> failure) {
        translateError_ = std::move(failure);
        translating_ = false;
        refresh();
    });
}

}  // namespace qn::ui
