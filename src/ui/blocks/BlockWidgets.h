#pragma once

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QToolButton>
#include <QWidget>

#include "ui/Icons.h"
#include "ui/Theme.h"

class QTimer;

namespace qn::ui {

// Small pieces the block views share: tints, a rounded panel, a spinner with a label,
// symbol labels, borderless buttons, selectable text and a rounded picture.

// Fixed tints of the block views (the same in light and dark, as the rows' look asks).
enum class Tint { red, teal, purple, orange, blue };
QColor tintColor(Tint tint);

// A panel that paints a rounded rectangle: `fill` inside, a 1-pixel `border` (none when
// invalid). `topRadius`/`bottomRadius` in points (0: square corners).
class RoundedPanel : public QWidget {
public:
    explicit RoundedPanel(QWidget* parent = nullptr);
    void setColors(const QColor& fill, const QColor& border = QColor());
    void setRadii(double topRadius, double bottomRadius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    QColor border_;
    double top_ = 8;
    double bottom_ = 8;
};

// An indeterminate spinner drawn in a square of `points` size.
class Spinner : public QWidget {
public:
    explicit Spinner(double points, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* timer_;
    int step_ = 0;
    int side_;
};

// A spinner followed 4 points apart by a caption2 text in the tertiary style
// ("Formatting…", "Summarising…"). The label's object name is `name` + "Label".
QWidget* progressLabel(const QString& text, const QString& name, QWidget* parent);

// A label showing `symbol` at `points`, tinted `tint`.
QLabel* symbolLabel(Symbol symbol, double points, const QColor& tint, QWidget* parent);
// A borderless button with a text and an optional symbol, in `style`, tinted.
QToolButton* borderlessButton(const QString& text, std::optional<Symbol> symbol, TextStyle style, const QColor& tint,
                              QWidget* parent);
// Sets a button's symbol (tinted) at the size of its font.
void setButtonSymbol(QToolButton* button, Symbol symbol, const QColor& tint);
// A label of `style` in `role`.
QLabel* textLabel(const QString& text, TextStyle style, ColorRole role, QWidget* parent,
                  QFont::Weight weight = QFont::Normal);
// A word-wrapping label whose text can be selected with the mouse and keyboard (and
// whose links, when `links`, are clickable but not opened by the label itself).
QLabel* selectableText(QWidget* parent, bool links = false);

// Eases the height of `w` from `fromHeight` to its natural height at its width over
// `ms` milliseconds (nothing when `ms` is 0 or less): an expanding text is revealed.
void animateHeight(QWidget* w, int fromHeight, int ms);

// A picture scaled to fit the width (aspect kept) and at most `maxHeightPoints` high,
// corners rounded with radius 8, with an optional 1-pixel border.
class RoundedPicture : public QWidget {
public:
    RoundedPicture(double maxHeightPoints, QWidget* parent = nullptr);
    void setImage(const QImage& image);
    const QImage& image() const { return image_; }
    void setBorder(const QColor& border) { border_ = border; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // The drawn size of the picture for a given width.
    QSize shownSize(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    double maxHeight_;
    QColor border_;
};

}  // namespace qn::ui
