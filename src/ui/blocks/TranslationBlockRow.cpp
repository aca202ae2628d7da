/*
 * Shows a translated text on a card as a tinted panel that folds open and shut, with a button that
 * asks the store for a summary of it. The constructor builds the widgets once; from then on
 * block_, the expanded and summarizing flags and the last failure are the state, and refresh()
 * writes them into the widgets after each change. toggle() animates the text's maximum height on
 * top of that, so refresh() leaves the text's visibility alone while the animation runs.
 * summarize() hands the work to a store task and gets the result in a callback.
 */
#include "ui/blocks/TranslationBlockRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/store/AppStore.h"
#include "app/store/TranscriptionService.h"
#include "ui/Timings.h"
#include "ui/StoreAction.h"
#include "ui/blocks/BlockActions.h"
#include "ui/blocks/BlockWidgets.h"
#include "ui/blocks/MediaRowRules.h"

namespace qn::ui {

TranslationBlockRow::TranslationBlockRow(AppStore& store, const QString& cardID, const Block& block, QWidget* parent)
    : QWidget(parent), store_(store), cardID_(cardID), block_(block) {
    setObjectName(QStringLiteral("translationBlockRow"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new RoundedPanel(this);
    const QColor purple = tintColor(Tint::purple);
    panel->setColors(withOpacity(purple, 0.06), withOpacity(purple, 0.2));
    outer->addWidget(panel);

    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(px(10), px(10), px(10), px(10));
    column->setSpacing(px(6));

    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(px(6));
    headerRow->addWidget(buildHeaderToggle(panel), 1);

    spinner_ = new Spinner(12, panel);
    spinner_->setObjectName(QStringLiteral("summarizing"));
    headerRow->addWidget(spinner_);
    summarizeButton_ =
        borderlessButton(QStringLiteral("Summarise"), Symbol::sparkles, TextStyle::caption2, purple, panel);
    summarizeButton_->setObjectName(QStringLiteral("summarizeButton"));
    connect(summarizeButton_, &QToolButton::clicked, this, &TranslationBlockRow::summarize);
    headerRow->addWidget(summarizeButton_);
    column->addLayout(headerRow);

    text_ = selectableText(panel);
    text_->setObjectName(QStringLiteral("translationText"));
    // Plain text keeps the translation verbatim: anything in it that looks like HTML is shown as
    // written.
    text_->setTextFormat(Qt::PlainText);
    text_->setContentsMargins(0, px(2), 0, 0);
    column->addWidget(text_);

    error_ = actionErrorLine(QStringLiteral("summarizeError"), panel);
    column->addWidget(error_);

    // The animation has to exist before the first refresh(), which asks for its state.
    setUpReveal();
    refresh();
}

// The language and the chevron, as one flat button that opens and closes the text.
QPushButton* TranslationBlockRow::buildHeaderToggle(QWidget* panel) {
    const QColor purple = tintColor(Tint::purple);
    header_ = new QPushButton(panel);
    header_->setObjectName(QStringLiteral("headerToggle"));
    header_->setFlat(true);
    header_->setCursor(Qt::PointingHandCursor);
    header_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; background: transparent; }"));
    auto* headerLine = new QHBoxLayout(header_);
    headerLine->setContentsMargins(0, 0, 0, 0);
    headerLine->setSpacing(px(6));
    headerLine->addWidget(symbolLabel(Symbol::characterBubbleFill, 14, purple, header_));
    language_ = new QLabel(header_);
    language_->setObjectName(QStringLiteral("languageLabel"));
    language_->setTextFormat(Qt::PlainText);
    language_->setFont(styleFont(TextStyle::subheadline, QFont::Bold));
    QPalette pal = language_->palette();
    pal.setColor(QPalette::WindowText, purple);
    language_->setPalette(pal);
    headerLine->addWidget(language_);
    headerLine->addStretch(1);
    chevron_ = new QLabel(header_);
    chevron_->setObjectName(QStringLiteral("chevron"));
    headerLine->addWidget(chevron_);
    // Runs after the last label is added, so it covers the symbol, the language and the chevron;
    // the mouse then reaches the button beneath them.
    for (QLabel* l : header_->findChildren<QLabel*>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(header_, &QPushButton::clicked, this, &TranslationBlockRow::toggle);
    return header_;
}

// Opening and closing the text eases its height in and out.
void TranslationBlockRow::setUpReveal() {
    reveal_ = new QVariantAnimation(this);
    reveal_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(reveal_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { text_->setMaximumHeight(v.toInt()); });
    connect(reveal_, &QVariantAnimation::finished, this, [this] {
        // Lifts the cap once the run ends, so an open text can grow when a later block brings more
        // of it.
        text_->setMaximumHeight(QWIDGETSIZE_MAX);
        text_->setVisible(expanded_);
    });
}

void TranslationBlockRow::setBlock(const Block& block) {
    block_ = block;
    refresh();
}

void TranslationBlockRow::toggle() {
    expanded_ = !expanded_;
    // Stopping in mid-run does not emit finished, so a cap may be left on the text; the code below
    // either lifts it or starts a new run.
    reveal_->stop();
    const int full = text_->heightForWidth(std::max(text_->width(), px(200)));
    const int duration = timings().revealMs;
    refresh();
    // Without a duration, cap and visibility are set here to what the finished handler would have
    // left.
    if (duration <= 0) {
        text_->setMaximumHeight(QWIDGETSIZE_MAX);
        text_->setVisible(expanded_);
        return;
    }
    // With the animation stopped, refresh() has just hidden a closing text; it is shown again so
    // that it can be seen shrinking, and the finished handler hides it.
    text_->setVisible(true);
    reveal_->setDuration(duration);
    // For a text 120 pixels high, opening runs from 0 to 120 and closing from 120 to 0. A negative
    // height, Qt's sign for no answer, counts as 0.
    reveal_->setStartValue(expanded_ ? 0 : std::max(full, 0));
    reveal_->setEndValue(expanded_ ? std::max(full, 0) : 0);
    reveal_->start();
}

void TranslationBlockRow::refresh() {
    language_->setText(translationLabel(block_));
    const Symbol chevron = expanded_ ? Symbol::chevronUp : Symbol::chevronDown;
    chevron_->setPixmap(pixmap(chevron, px(11), color(ColorRole::secondaryLabel), devicePixelRatioF()));
    chevron_->setProperty("symbol", QString::fromLatin1(entryOf(chevron).name));
    const QString text = block_.data.textValue();
    const bool actions = hasActionText(text);
    // With action text exactly one of spinner and button shows; without it, neither does.
    spinner_->setVisible(actions && summarizing_);
    summarizeButton_->setVisible(actions && !summarizing_);
    text_->setText(text);
    if (reveal_->state() != QAbstractAnimation::Running) text_->setVisible(expanded_);
    error_->setVisible(summarizeError_.has_value());
    error_->setText(summarizeError_.value_or(QString()));
}

void TranslationBlockRow::summarize() {
    // One summary at a time: a second call while the first runs is dropped.
    if (summarizing_) return;
    summarizing_ = true;
    summarizeError_.reset();
    refresh();
    auto task = store_.transcription().summarizeBlock(block_.id, cardID_);
    runStoreAction(this, std::move(task), [this](std::optional<QString> failure) {
        summarizeError_ = std::move(failure);
        summarizing_ = false;
        refresh();
    });
}

}  // namespace qn::ui
