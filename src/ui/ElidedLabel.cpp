/*
 * Keeps the whole text in full_ and gives QLabel only what fits, so text() may be a shortened
 * copy. Size hints are measured from full_, which lets a shortened label ask for its full width
 * again. A new text, a resize or a font change goes through refit().
 */
#include "ui/ElidedLabel.h"

#include <QEvent>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

namespace qn::ui {

namespace {

// What the label keeps at the least: this many characters and the "…".
constexpr int kLeastCharacters = 3;

// Whole pixels that hold `text` (its advance is fractional).
int widthOf(const QFont& font, const QString& text) {
    // Rounded up, as a width cut from 41.2 to 41 would elide a text that fits.
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

}  // namespace

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode), least_(kLeastCharacters) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    full_ = text;
    refit();
    updateGeometry();
}

void ElidedLabel::setLeastCharacters(int characters) {
    least_ = characters;
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    return {widthOf(font(), full_) + m.left() + m.right() + 2 * margin(), QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    const int least = widthOf(font(), full_.left(least_) + QStringLiteral("…"));
    // A short text can be narrower than its cut form: "Go" needs less than "Go…", so its own width
    // is the minimum.
    const int width = std::min(widthOf(font(), full_), least);
    return {width + m.left() + m.right() + 2 * margin(), QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        refit();
        updateGeometry();
    }
}

void ElidedLabel::refit() {
    const int width = contentsRect().width() - 2 * margin();
    // Without a usable width, as before layout, the text stays whole.
    const QString shown = width > 0 ? QFontMetricsF(font()).elidedText(full_, mode_, width) : full_;
    // Setting an unchanged text would ask for a new layout on each resize.
    if (shown != text()) setText(shown);
    setToolTip(shown == full_ ? QString() : full_);
}

}  // namespace qn::ui
