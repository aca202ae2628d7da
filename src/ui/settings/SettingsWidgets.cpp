/*
 * Implements the shared building blocks of the settings tabs: toned labels, framed sections,
 * monospaced fields, the save row and a path label that elides. Tones become colours through
 * toneColor(), and setTone() writes them into a widget's palette at the moment of the call.
 * SavedMark builds on SymbolLabel and adds a timer and an optional fade, with flash() as the entry
 * point and fadeTo() doing the work. A form creates its foot with makeSaveRow(), installs the
 * row's layout itself and reports each save through showOutcome().
 */
#include "ui/settings/SettingsWidgets.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/MonospaceFont.h"
#include "ui/Timings.h"

namespace qn::ui {

QColor toneColor(Tone tone, const QPalette& palette) {
    const bool dark = isDark(palette);
    switch (tone) {
    case Tone::secondary: return color(ColorRole::secondaryLabel, palette);
    case Tone::tertiary: return color(ColorRole::tertiaryLabel, palette);
    case Tone::green: return color(ColorRole::green, palette);
    // The system red and orange of the two appearances.
    case Tone::red: return dark ? QColor(255, 105, 97) : QColor(215, 0, 21);
    case Tone::orange: return dark ? QColor(255, 179, 64) : QColor(201, 52, 0);
    }
    return color(ColorRole::label, palette);
}

void setTone(QWidget* w, Tone tone) {
    QPalette p = w->palette();
    // The colour comes from the application's palette and not from the widget's own, so an earlier
    // tone has no influence on the new one.
    const QColor c = toneColor(tone, QApplication::palette());
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

QLabel* captionLabel(const QString& text, Tone tone, TextStyle style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(styleFont(style));
    setTone(label, tone);
    return label;
}

SettingsSection::SettingsSection(const QString& header, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(px(4));
    // Without a header no label is made, and headerLabel() returns null.
    if (!header.isEmpty()) {
        header_ = captionLabel(header, Tone::secondary, TextStyle::caption, this);
        header_->setContentsMargins(px(4), 0, px(4), 0);
        layout->addWidget(header_);
    }
    box_ = new QFrame(this);
    box_->setObjectName(QStringLiteral("settingsSectionBox"));
    box_->setFrameShape(QFrame::StyledPanel);
    box_->setAutoFillBackground(true);
    QPalette p = box_->palette();
    p.setColor(QPalette::Window, color(ColorRole::controlBackground));
    box_->setPalette(p);
    boxLayout_ = new QVBoxLayout(box_);
    boxLayout_->setContentsMargins(px(10), px(8), px(10), px(8));
    boxLayout_->setSpacing(px(6));
    layout->addWidget(box_);
    footerLayout_ = new QVBoxLayout;
    footerLayout_->setContentsMargins(px(4), 0, px(4), 0);
    footerLayout_->setSpacing(px(4));
    layout->addLayout(footerLayout_);
}

// The layout makes the row a child of the box, whatever parent it was created with.
void SettingsSection::addRow(QWidget* row) { boxLayout_->addWidget(row); }
void SettingsSection::addRow(QLayout* row) { boxLayout_->addLayout(row); }

void SettingsSection::addTitledField(const QString& title, QWidget* field) {
    auto* label = new QLabel(title, box_);
    label->setFont(styleFont(TextStyle::subheadline));
    label->setWordWrap(true);
    label->setBuddy(field);
    boxLayout_->addWidget(label);
    boxLayout_->addWidget(field);
    // A name the caller has already set for screen readers is kept.
    if (field->accessibleName().isEmpty()) field->setAccessibleName(title);
}

void SettingsSection::addFooter(QWidget* footer) { footerLayout_->addWidget(footer); }

QFont monospacedFont(TextStyle style) {
    const QFont base = styleFont(style);
    QFont mono = fixedPitchFont();
    // A QFont holds its size in pixels or in points and reports -1 for the unit not in use, so the
    // size is copied in whichever unit the base font has.
    if (base.pixelSize() > 0) mono.setPixelSize(base.pixelSize());
    else if (base.pointSizeF() > 0) mono.setPointSizeF(base.pointSizeF());
    return mono;
}

QLineEdit* monospacedField(bool secure, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setFont(monospacedFont(TextStyle::body));
    if (secure) field->setEchoMode(QLineEdit::Password);
    // Keys may be long (tokens of several kilobytes).
    field->setMaxLength(1 << 20);
    return field;
}

SymbolLabel::SymbolLabel(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(px(4));
    symbol_ = new QLabel(this);
    symbol_->setAlignment(Qt::AlignTop);
    text_ = new QLabel(this);
    text_->setWordWrap(true);
    row->addWidget(symbol_, 0, Qt::AlignTop);
    row->addWidget(text_, 1);
}

void SymbolLabel::set(std::optional<Symbol> symbol, const QString& text, Tone tone, TextStyle style) {
    const QFont font = styleFont(style);
    text_->setFont(font);
    text_->setText(text);
    setTone(text_, tone);
    if (symbol) {
        // The symbol is drawn as high as one text line and in the tone's colour. It is a finished
        // pixmap, so a new tone needs another set().
        const int size = QFontMetrics(font).height();
        symbol_->setPixmap(pixmap(*symbol, size, toneColor(tone, QApplication::palette()), devicePixelRatioF()));
        symbol_->show();
    } else {
        symbol_->clear();
        symbol_->hide();
    }
}

SavedMark::SavedMark(QWidget* parent) : SymbolLabel(parent) {
    setObjectName(QStringLiteral("savedMark"));
    set(Symbol::checkmarkCircleFill, QStringLiteral("Saved"), Tone::green);
    // An explicit hide keeps the mark out of sight when its parent is shown.
    hide();
}

void SavedMark::flash() {
    // Must be read before show(), which in turn must come before fadeTo(), as that skips the fade
    // on an invisible widget. A mark caught halfway through fading out, say at 0.4, fades in from
    // 0.4 instead of jumping to 0.
    const bool wasHidden = isHidden();
    show();
    fadeTo(wasHidden ? 0.0 : opacity(), 1.0, false);
    QPointer<SavedMark> self(this);
    QTimer::singleShot(timings().savedMarkMs, this, [self] {
        if (self) self->fadeTo(self->opacity(), 0.0, true);
    });
}

qreal SavedMark::opacity() const {
    const auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

void SavedMark::fadeTo(qreal from, qreal to, bool hideAtEnd) {
    // One animation object is found by name and reused. Its old finished handler has to go, or the
    // hide() of an interrupted fade-out would run at the end of the next fade-in.
    auto* fade = findChild<QPropertyAnimation*>(QStringLiteral("savedMarkFade"));
    if (fade) {
        fade->stop();
        disconnect(fade, &QPropertyAnimation::finished, this, nullptr);
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    // With no fade length or nothing on screen, the end state is set at once. Opacity returns to 1
    // even when hiding, so that a later show() is not transparent.
    if (fadeMs_ <= 0 || !isVisible()) {
        if (effect) effect->setOpacity(1.0);
        if (hideAtEnd) hide();
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(effect);
    }
    if (!fade) {
        fade = new QPropertyAnimation(effect, "opacity", this);
        fade->setObjectName(QStringLiteral("savedMarkFade"));
        fade->setEasingCurve(QEasingCurve::InOutQuad);
    }
    effect->setOpacity(from);
    fade->setDuration(fadeMs_);
    fade->setStartValue(from);
    fade->setEndValue(to);
    if (hideAtEnd) {
        // Opacity is reset only after hiding, so the mark does not flash up again.
        connect(fade, &QPropertyAnimation::finished, this, [this, effect] {
            hide();
            effect->setOpacity(1.0);
        });
    }
    fade->start();
}

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent) : QLabel(parent) {
    // The Ignored policy lets the layout set the width regardless of the text; otherwise each new
    // elided text could change the width it was fitted to.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void MiddleElidedLabel::setFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    refresh();
}

QString MiddleElidedLabel::shownText() const { return text(); }

QSize MiddleElidedLabel::minimumSizeHint() const { return QSize(px(40), QLabel::minimumSizeHint().height()); }

void MiddleElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refresh();
}

void MiddleElidedLabel::refresh() {
    const int width = contentsRect().width();
    // Elides from the full text each time, so widening the label brings characters back. Before it
    // has a width, the whole text is set.
    setText(width > 0 ? fontMetrics().elidedText(full_, Qt::ElideMiddle, width) : full_);
}

SaveRow makeSaveRow(QWidget* parent) {
    // The struct holds plain pointers: the widgets belong to `parent`, while the layout has no
    // parent until the caller adds it to one.
    SaveRow row{};
    row.layout = new QHBoxLayout;
    row.error = captionLabel(QString(), Tone::red, TextStyle::caption, parent);
    row.error->setObjectName(QStringLiteral("saveError"));
    row.error->hide();
    row.saved = new SavedMark(parent);
    row.save = new QPushButton(QStringLiteral("Save"), parent);
    row.save->setObjectName(QStringLiteral("saveButton"));
    row.layout->addWidget(row.error, 1);
    row.layout->addStretch(1);
    row.layout->addWidget(row.saved);
    row.layout->addWidget(row.save);
    return row;
}

void SaveRow::showOutcome(const std::optional<QString>& failure, bool flash) const {
    if (failure) {
        error->setText(QStringLiteral("Error: ") + *failure);
        error->show();
        // Returns without touching the mark, so one still showing from an earlier save runs out
        // its own time.
        return;
    }
    error->hide();
    if (flash) saved->flash();
}

}  // namespace qn::ui
