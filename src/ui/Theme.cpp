/*
 * Derives the colours, fonts and sizes of the interface from the application's palette and font.
 * Colour roles are mostly mixes of the palette's text and window colours, so they follow a light
 * or dark scheme, and lengths are given for a 13-point body and scaled to the real one. The
 * setters write into a copy of a widget's palette and set it back. applyAppearance() installs a
 * fixed palette unless the system's is wanted, and keepPlaceholdersReadable() leaves an object on
 * the application that corrects the placeholder colour after each palette change.
 */
#include "ui/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QFontInfo>
#include <QFrame>
#include <QPushButton>
#include <QStyleFactory>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace qn::ui {

namespace {

// The body size that the text styles and the lengths given to px() are measured against.
constexpr double kBodyPoints = 13.0;

// Mixes channel by channel: 1 gives `over`, 0 gives `under`, and black over white at 0.4 gives a
// grey of 0.6. The result is opaque, whatever alpha the inputs had.
QColor blend(const QColor& over, const QColor& under, double amount) {
    return QColor::fromRgbF(static_cast<float>(over.redF() * amount + under.redF() * (1 - amount)),
                            static_cast<float>(over.greenF() * amount + under.greenF() * (1 - amount)),
                            static_cast<float>(over.blueF() * amount + under.blueF() * (1 - amount)));
}

// Size of each style against the body size, as on a 13-point body.
double scaleOf(TextStyle style) {
    switch (style) {
        case TextStyle::largeTitle: return 26.0 / kBodyPoints;
        case TextStyle::title: return 22.0 / kBodyPoints;
        case TextStyle::title2: return 17.0 / kBodyPoints;
        case TextStyle::title3: return 15.0 / kBodyPoints;
        case TextStyle::headline: return 1.0;
        case TextStyle::body: return 1.0;
        case TextStyle::callout: return 12.0 / kBodyPoints;
        case TextStyle::subheadline: return 11.0 / kBodyPoints;
        case TextStyle::footnote: return 10.0 / kBodyPoints;
        case TextStyle::caption: return 10.0 / kBodyPoints;
        case TextStyle::caption2: return 9.5 / kBodyPoints;
    }
    // Reached only for a value outside the enumerators, which then counts as body text.
    return 1.0;
}

QPalette fixedPalette(bool dark) {
    // setColor without a group writes all groups, so the Disabled colours have to be set after the
    // general ones or they would be overwritten.
    QPalette p;
    const QColor window = dark ? QColor(0x2b, 0x2b, 0x2e) : QColor(0xf2, 0xf2, 0xf4);
    const QColor base = dark ? QColor(0x1e, 0x1e, 0x20) : QColor(0xff, 0xff, 0xff);
    const QColor text = dark ? QColor(0xf0, 0xf0, 0xf2) : QColor(0x1d, 0x1d, 0x1f);
    const QColor button = dark ? QColor(0x3a, 0x3a, 0x3d) : QColor(0xfa, 0xfa, 0xfb);
    const QColor highlight = dark ? QColor(0x3d, 0x8b, 0xf0) : QColor(0x1f, 0x6f, 0xe0);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    // A faint step off the base: in the light palette red goes from 255 to 29 * 0.04 + 255 * 0.96,
    // about 246.
    p.setColor(QPalette::AlternateBase, blend(text, base, 0.04));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, blend(text, base, 0.45));
    p.setColor(QPalette::Link, highlight);
    p.setColor(QPalette::Light, dark ? QColor(0x4a, 0x4a, 0x4e) : Qt::white);
    p.setColor(QPalette::Midlight, dark ? QColor(0x40, 0x40, 0x44) : QColor(0xe4, 0xe4, 0xe8));
    p.setColor(QPalette::Mid, dark ? QColor(0x50, 0x50, 0x55) : QColor(0xc8, 0xc8, 0xcc));
    p.setColor(QPalette::Dark, dark ? QColor(0x18, 0x18, 0x1a) : QColor(0xa0, 0xa0, 0xa5));
    p.setColor(QPalette::Shadow, Qt::black);
    for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, r, blend(text, window, 0.4));
    }
    return p;
}

}  // namespace

bool isDark(const QPalette& palette) {
    // Compares the two colours instead of testing a fixed threshold: a window darker than its text
    // is dark, and equal lightness counts as light.
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

QColor color(ColorRole role, const QPalette& palette) {
    const QColor text = palette.color(QPalette::WindowText);
    const QColor window = palette.color(QPalette::Window);
    switch (role) {
        case ColorRole::label: return text;
        // The weaker labels are mixed with the window colour instead of made transparent, so they
        // look right on that background and come out opaque.
        case ColorRole::secondaryLabel: return blend(text, window, 0.62);
        case ColorRole::tertiaryLabel: return blend(text, window, 0.40);
        case ColorRole::accent: return palette.color(QPalette::Highlight);
        case ColorRole::controlBackground: return palette.color(QPalette::Button);
        case ColorRole::textBackground: return palette.color(QPalette::Base);
        case ColorRole::windowBackground: return window;
        case ColorRole::separator: return blend(text, window, 0.18);
        case ColorRole::green: return isDark(palette) ? QColor(0x32, 0xd7, 0x4b) : QColor(0x28, 0xa7, 0x45);
        case ColorRole::red: return isDark(palette) ? QColor(0xff, 0x45, 0x3a) : QColor(0xd7, 0x2c, 0x20);
    }
    return text;
}

QColor color(ColorRole role) { return color(role, QApplication::palette()); }

QColor withOpacity(QColor c, double opacity) {
    // Replaces the alpha the colour had; it does not multiply it.
    c.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

QFont styleFont(TextStyle style, QFont::Weight weight, const QFont& base) {
    QFont f = base;
    const double scale = scaleOf(style);
    // The unit of the base font is kept. A 16-pixel base makes a title 16 * 22 / 13 = 27.08,
    // rounded to 27 pixels; sizes in points stay fractional. The lower limit of 1 matters because
    // Qt refuses sizes of zero or less.
    if (base.pixelSize() > 0) {
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(base.pixelSize() * scale))));
    } else {
        f.setPointSizeF(std::max(1.0, base.pointSizeF() * scale));
    }
    // A headline has the body's size and stands out by weight alone, so Normal becomes DemiBold
    // for it; any other weight is used as given.
    f.setWeight(style == TextStyle::headline && weight == QFont::Normal ? QFont::DemiBold : weight);
    return f;
}

QFont styleFont(TextStyle style, QFont::Weight weight) { return styleFont(style, weight, QApplication::font()); }

double pxF(double pointsValue) {
    // QFontInfo gives the size in pixels even for a font set in points. With a 16-pixel body a
    // length of 26 becomes 26 * 16 / 13 = 32; if no size is known, lengths pass unscaled.
    const double body = QFontInfo(QApplication::font()).pixelSize();
    return pointsValue * (body > 0 ? body : kBodyPoints) / kBodyPoints;
}

int px(double pointsValue) { return static_cast<int>(std::lround(pxF(pointsValue))); }

double points(double pixels) {
    // The inverse of pxF(): 32 pixels on a 16-pixel body are 26 again, apart from rounding.
    const double one = pxF(1.0);
    return one > 0 ? pixels / one : pixels;
}

// The role is resolved once, from the palette the widget has now; the colour stored does not
// follow later palette changes.
void setTextRole(QWidget* w, ColorRole role) { setTextColor(w, color(role, w->palette())); }

void setTextColor(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    // Both roles are set because labels draw with WindowText and text fields with Text.
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

void setBackground(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
    // Without this a child widget does not paint its Window colour, and the parent shows through.
    w->setAutoFillBackground(true);
}

QFrame* separatorLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette pal = line->palette();
    // A plain frame line is drawn in WindowText, so the separator colour goes into that role.
    pal.setColor(QPalette::WindowText, color(ColorRole::separator, pal));
    line->setPalette(pal);
    return line;
}

void setAccentFill(QPushButton* button) {
    QPalette p = button->palette();
    // Only while it can be pressed: the Disabled group keeps the palette's disabled look.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        // The sources, Highlight and HighlightedText, are not written here, so calling this again
        // gives the same result.
        p.setColor(group, QPalette::Button, p.color(group, QPalette::Highlight));
        p.setColor(group, QPalette::ButtonText, p.color(group, QPalette::HighlightedText));
    }
    button->setPalette(p);
}

QPalette withReadablePlaceholders(const QPalette& palette) {
    QPalette out = palette;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor base = palette.color(group, QPalette::Base);
        const QColor text = palette.color(group, QPalette::Text);
        const QColor shown = palette.color(group, QPalette::PlaceholderText);
        // The placeholder as it shows over the field: its alpha lets the background through.
        const double lightness = shown.alphaF() * shown.lightnessF() + (1 - shown.alphaF()) * base.lightnessF();
        // The distance between text and field is the yardstick for how visible the placeholder is.
        const double contrast = std::abs(text.lightnessF() - base.lightnessF());
        // The product is positive only when placeholder and text are both lighter or both darker
        // than the field.
        const bool sameSideAsText = (lightness - base.lightnessF()) * (text.lightnessF() - base.lightnessF()) > 0;
        // With black text on white, a black placeholder of alpha 0.5 shows at lightness 0.5, which
        // is 0.5 away from the field, and is kept; at alpha 0.1 it is only 0.1 away, under the
        // 0.25 needed, and is replaced.
        if (sameSideAsText && std::abs(lightness - base.lightnessF()) >= 0.25 * contrast) continue;
        out.setColor(group, QPalette::PlaceholderText, blend(text, base, 0.45));
    }
    return out;
}

namespace {

// Fixes the application's palette after every change of it.
class PlaceholderKeeper : public QObject {
public:
    // The application is both parent and watched object, so the keeper lives no longer than it
    // does.
    explicit PlaceholderKeeper(QApplication& app) : QObject(&app), app_(app) { app.installEventFilter(this); }

    void apply() {
        const QPalette fixed = withReadablePlaceholders(QApplication::palette());
        if (fixed != QApplication::palette()) QApplication::setPalette(fixed);  // a second change leaves it alone
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Queued: the palette is not set again while its change is being delivered.
        if (watched == &app_ && event->type() == QEvent::ApplicationPaletteChange) {
            QMetaObject::invokeMethod(this, [this] { apply(); }, Qt::QueuedConnection);
        }
        // The event is only observed; returning true would keep it from the application.
        return false;
    }

private:
    QApplication& app_;
};

}  // namespace

void keepPlaceholdersReadable(QApplication& app) {
    // Later calls reuse the keeper. A QPointer turns null when the application deletes it, so a
    // new application object gets a new one.
    static QPointer<PlaceholderKeeper> keeper;
    if (!keeper) keeper = new PlaceholderKeeper(app);
    // Corrects the palette in force now; the event filter covers only changes that follow.
    keeper->apply();
}

void applyAppearance(QApplication& app, Appearance appearance) {
    // The system appearance keeps the platform's own style and palette untouched.
    if (appearance == Appearance::system) return;
    // The application takes ownership of the style. If Fusion cannot be created the current style
    // stays, and the fixed palette is still set.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
    app.setPalette(fixedPalette(appearance == Appearance::dark));
}

}  // namespace qn::ui
