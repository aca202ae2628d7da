/*
 * Builds the fixed frame of a server sheet and runs its one action. The constructor lays out
 * header, scrolling body and footer, so a subclass can add its sections to the body once the base
 * is constructed. The subclass then reports through setMissing whether the action may run. A click
 * asks the subclass for its record and hands it to the callback, whose answer either closes the
 * sheet or appears in the footer.
 */
#include "ui/catalog/ServerSheet.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/Theme.h"
#include "ui/settings/SettingsWidgets.h"

namespace qn::ui {

ServerSheet::ServerSheet(const QString& title, const QString& actionText, double widthPoints, double heightPoints,
                         InstallAction action, QWidget* parent)
    : QDialog(parent), onAction_(std::move(action)) {
    setWindowTitle(title);
    setFixedSize(px(widthPoints), px(heightPoints));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addLayout(buildHeader(title));
    column->addWidget(separatorLine(this));
    // The stretch of 1 gives the body all the height the header and footer leave.
    column->addWidget(buildBody(), 1);
    column->addWidget(separatorLine(this));
    column->addLayout(buildFooter(actionText));
}

// The title and "Cancel".
QHBoxLayout* ServerSheet::buildHeader(const QString& title) {
    auto* header = new QHBoxLayout;
    header->setContentsMargins(px(16), px(12), px(16), px(12));
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("sheetTitle"));
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setFont(styleFont(TextStyle::headline, QFont::DemiBold));
    header->addWidget(titleLabel, 1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    cancel_->setFlat(true);
    // Push buttons in a dialog are auto-default unless told otherwise, and Return in a text field
    // would then press one.
    cancel_->setAutoDefault(false);
    setTextRole(cancel_, ColorRole::secondaryLabel);
    QPalette cp = cancel_->palette();
    cp.setColor(QPalette::ButtonText, color(ColorRole::secondaryLabel, cp));
    cancel_->setPalette(cp);
    // Cancelling goes straight to reject, so the callback is not called.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(cancel_);
    return header;
}

// The scrolling column the subclass fills.
QScrollArea* ServerSheet::buildBody() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("sheetBody"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    // The layout must be on the content widget before setWidget, or the content would not show.
    body_ = new QVBoxLayout(content);
    body_->setContentsMargins(px(16), px(12), px(16), px(12));
    body_->setSpacing(px(14));
    scroll->setWidget(content);
    return scroll;
}

// The refusal, what is missing, and the action.
QHBoxLayout* ServerSheet::buildFooter(const QString& actionText) {
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(px(16), px(10), px(16), px(10));
    footer->setSpacing(px(10));
    refusal_ = captionLabel(QString(), Tone::red, TextStyle::caption, this);
    refusal_->setObjectName(QStringLiteral("refusal"));
    // A refusal can quote a server name, so characters such as "<" must show as typed.
    refusal_->setTextFormat(Qt::PlainText);
    refusal_->setWordWrap(true);
    refusal_->hide();
    footer->addWidget(refusal_, 1);
    missing_ = captionLabel(QString(), Tone::secondary, TextStyle::caption, this);
    missing_->setObjectName(QStringLiteral("missing"));
    missing_->setTextFormat(Qt::PlainText);
    missing_->setWordWrap(true);
    missing_->hide();
    footer->addWidget(missing_, 1);
    footer->addStretch(0);
    action_ = new QPushButton(actionText, this);
    action_->setObjectName(QStringLiteral("actionButton"));
    action_->setAutoDefault(false);
    action_->setDefault(false);
    // The prominent action: filled with the accent colour while it can run (it carries
    // no shortcut); disabled, it looks disabled.
    setAccentFill(action_);
    connect(action_, &QPushButton::clicked, this, &ServerSheet::act);
    footer->addWidget(action_, 0, Qt::AlignRight | Qt::AlignVCenter);
    return footer;
}

// Tests isHidden, not isVisible, so the answer is also right before the sheet itself is on screen.
// A hidden label may still hold old text.
QString ServerSheet::refusalText() const { return refusal_->isHidden() ? QString() : refusal_->text(); }

QString ServerSheet::missingText() const { return missing_->isHidden() ? QString() : missing_->text(); }

// Enables the action, shows the hint and drops an old refusal together, so the two footer texts
// never compete for the same space.
void ServerSheet::setMissing(const QString& missing) {
    action_->setEnabled(missing.isEmpty());
    missing_->setText(missing);
    missing_->setVisible(!missing.isEmpty());
    refusal_->hide();
}

void ServerSheet::act() {
    if (!action_->isEnabled()) return;
    const std::optional<QString> refusal = onAction_ ? onAction_(result()) : std::nullopt;
    // An empty refusal counts as none: both nullopt and "" close the sheet, while "Name taken"
    // keeps it open with the input intact.
    if (refusal && !refusal->isEmpty()) {
        refusal_->setText(*refusal);
        missing_->hide();
        refusal_->show();
        return;
    }
    accept();
}

}  // namespace qn::ui
