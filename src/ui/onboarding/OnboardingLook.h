#pragma once

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/Icons.h"
#include "ui/blocks/BlockWidgets.h"

namespace qn::ui {

class OnboardingState;

// The system red and orange of the onboarding's failure texts and notices, for the
// palette's appearance (the theme has no role for them).
QColor onboardingRed();
QColor onboardingOrange();

// Gives `button` the accent fill of a prominent button (enabled states only).
void makeProminent(QPushButton* button);

// Shows `symbol` at `points` in `tint` on `label` (symbolLabel() of the block widgets
// makes a label with a fixed symbol).
void setSymbolPixmap(QLabel* label, Symbol symbol, double points, const QColor& tint);

// Sets `page` up as a scrolling step (no frame, no horizontal bar) and makes its content:
// a column holding the step's title and caption. The caller adds the rest to the column
// and hands `column->parentWidget()` to setWidget() when done.
QVBoxLayout* stepColumn(QScrollArea* page, const QString& title, const QString& caption, double spacingPoints);

// The red line ("keyError") that shows the state's key error while there is one.
QLabel* keyErrorLine(OnboardingState& state, QWidget* parent);

// A column on the control background with 8-point rounded corners: the provider rows,
// verification cards and model groups.
class RoundedBox : public QWidget {
public:
    explicit RoundedBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace qn::ui
