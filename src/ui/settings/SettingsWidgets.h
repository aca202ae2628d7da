#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "ui/Icons.h"
#include "ui/Theme.h"

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;
class QLineEdit;
class QTimer;

namespace qn::ui {

// The pieces the settings tabs are built from: grouped sections, captions, the
// "Saved" mark, status lines and a path label elided in the middle.

// Status tones of the settings texts. Red and orange are fixed: the palette has no
// such roles; each is a lighter shade on a dark window so it stays readable.
enum class Tone { secondary, tertiary, green, red, orange };
QColor toneColor(Tone tone, const QPalette& palette);

// A caption text (wrapping, selectable off) in `style` and `tone`.
QLabel* captionLabel(const QString& text, Tone tone = Tone::secondary, TextStyle style = TextStyle::caption,
                     QWidget* parent = nullptr);
// Sets a label's text colour to `tone`.
void setTone(QWidget* w, Tone tone);

// A grouped section: an optional header above a framed box of rows and an optional
// footer below it.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSection(const QString& header = {}, QWidget* parent = nullptr);
    // Adds a row (a widget or a layout) to the box.
    void addRow(QWidget* row);
    void addRow(QLayout* row);
    // A title above a field, both in the box.
    void addTitledField(const QString& title, QWidget* field);
    // Text (or widgets) under the box.
    void addFooter(QWidget* footer);
    QLabel* headerLabel() const { return header_; }

private:
    QLabel* header_ = nullptr;
    QFrame* box_ = nullptr;
    QVBoxLayout* boxLayout_ = nullptr;
    QVBoxLayout* footerLayout_ = nullptr;
};

// The monospaced font at the size of `style`.
QFont monospacedFont(TextStyle style);

// A line edit in the monospaced body font; `secure` masks what is typed.
QLineEdit* monospacedField(bool secure, QWidget* parent = nullptr);

// A symbol and a text side by side, coloured by tone.
class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    explicit SymbolLabel(QWidget* parent = nullptr);
    // No symbol: the text alone.
    void set(std::optional<Symbol> symbol, const QString& text, Tone tone, TextStyle style = TextStyle::caption);
    QString text() const { return text_->text(); }
    QLabel* textLabel() const { return text_; }

private:
    QLabel* symbol_ = nullptr;
    QLabel* text_ = nullptr;
};

// The "Saved" mark (green check, caption font): show() starts its clock of
// timings().savedMarkMs; each call starts one of its own and none is cancelled, so the
// first clock to end hides the mark.
class SavedMark : public SymbolLabel {
    Q_OBJECT
public:
    explicit SavedMark(QWidget* parent = nullptr);
    // Shows the mark for timings().savedMarkMs. With a fade length above 0 it fades in
    // and out over that time (ease in and out) instead of appearing and going at once.
    void flash();
    void setFadeMs(int ms) { fadeMs_ = ms; }
    // The mark's opacity: 1 unless it is fading.
    qreal opacity() const;

private:
    void fadeTo(qreal from, qreal to, bool hideAtEnd);

    int fadeMs_ = 0;
};

// The row at the foot of a form: a red error line on the left, the "Saved" mark and the
// "Save" button ("saveError", "saveButton") on the right.
struct SaveRow {
    QHBoxLayout* layout;
    QLabel* error;
    SavedMark* saved;
    QPushButton* save;

    // After a save: none hides the error line and, when `flash`, shows the mark; a
    // failure shows "Error: " and its text.
    void showOutcome(const std::optional<QString>& failure, bool flash = true) const;
};
SaveRow makeSaveRow(QWidget* parent);

// A one-line label that shortens its text in the middle when it does not fit.
class MiddleElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit MiddleElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    // The text as drawn now.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    QString full_;
};

}  // namespace qn::ui
