/*
 * Shows one provider as a clickable header over a masked key field and a link, which are visible
 * only while the row is open. Whether it is open and what the key is both live in the
 * OnboardingState: the header and the field write to it, and its keysChanged signal brings every
 * change back through sync(). Keys filled in from elsewhere therefore reach the field by the same
 * path as typed ones.
 */
#include "ui/onboarding/ProviderKeyRow.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <functional>
#include <limits>

#include "ui/Dot.h"
#include "ui/TerminalPalette.h"
#include "ui/Theme.h"

namespace qn::ui {

namespace {

// The row's header: its whole rectangle is one click target.
class RowHeader : public QWidget {
public:
    RowHeader(std::function<void()> toggle, QWidget* parent) : QWidget(parent), toggle_(std::move(toggle)) {
        // Key events go only to the focused widget; strong focus lets both Tab and a click give it
        // to the header, which Space needs.
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acts on release, and only inside the header, so a press dragged off it before letting go
        // toggles nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) toggle_();
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Holding Space down sends repeated presses; ignoring the repeats keeps the row from
        // flapping open and shut.
        if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
            toggle_();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> toggle_;
};

}  // namespace

// The provider is copied into provider_, because the handlers connected below need its id long
// after the constructor has returned.
ProviderKeyRow::ProviderKeyRow(OnboardingState& state, const OnboardingProvider& provider, QWidget* parent)
    : RoundedBox(parent), state_(state), provider_(provider) {
    setObjectName(QStringLiteral("providerRow-") + provider.id);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(px(10), px(10), px(10), px(10));
    column->setSpacing(px(6));

    header_ = new RowHeader([this] { state_.toggleExpanded(provider_.id); }, this);
    header_->setObjectName(QStringLiteral("header"));
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(px(10));
    checkbox_ = new QLabel(header_);
    checkbox_->setObjectName(QStringLiteral("checkbox"));
    row->addWidget(checkbox_);
    row->addWidget(new Dot(providerTintColor(provider.id), 8, header_));
    auto* title = new QLabel(provider.rowTitle, header_);
    title->setFont(styleFont(TextStyle::body, QFont::Bold));
    row->addWidget(title);
    row->addStretch(1);
    auto* tagline = new QLabel(provider.tagline, header_);
    tagline->setFont(styleFont(TextStyle::caption2));
    setTextRole(tagline, ColorRole::secondaryLabel);
    row->addWidget(tagline);
    column->addWidget(header_);

    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("keyField"));
    field_->setEchoMode(QLineEdit::Password);
    field_->setPlaceholderText(provider.keyPlaceholder);
    field_->setFont(monoFont(TextStyle::body));
    // Nothing pasted is cut short without a word: a key that long fails its check.
    field_->setMaxLength(std::numeric_limits<int>::max());
    // textEdited fires for the user's edits but not for setText(), so the text that sync() writes
    // is not sent back to the state as if it had been typed.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { state_.setKey(provider_.id, text); });
    column->addWidget(field_);

    link_ = new QLabel(QStringLiteral("<a href=\"%1\">Where to get this \u2192</a>").arg(provider.docsURL), this);
    link_->setObjectName(QStringLiteral("link"));
    link_->setFont(styleFont(TextStyle::caption));
    link_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(link_, &QLabel::linkActivated, this, [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); });
    column->addWidget(link_);

    connect(&state_, &OnboardingState::keysChanged, this, &ProviderKeyRow::sync);
    sync();
}

void ProviderKeyRow::sync() {
    const bool open = state_.expandedProviders().contains(provider_.id);
    if (open) {
        setSymbolPixmap(checkbox_, Symbol::checkmarkSquareFill, 14, providerTintColor(provider_.id));
    } else {
        setSymbolPixmap(checkbox_, Symbol::square, 14, color(ColorRole::secondaryLabel, palette()));
    }
    const QString key = state_.currentKey(provider_.id);
    // Each typed character comes back here through keysChanged. Setting the same text again would
    // move the cursor to the end, so typing in the middle of a key would jump; the field is
    // written only when it differs.
    if (field_->text() != key) field_->setText(key);
    // Closing the row only hides the field; the key stays in the state and still counts as
    // entered.
    field_->setVisible(open);
    link_->setVisible(open);
}

}  // namespace qn::ui
