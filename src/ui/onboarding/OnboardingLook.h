#pragma once

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "ui/Icons.h"
#include "ui/blocks/BlockWidgets.h"

namespace qn::ui {

// The system red and orange of the onboarding's failure texts and notices, for the
// palette's appearance (the theme has no role for them).
QColor onboardingRed();
QColor onboardingOrange();

// Gives `button` the accent fill of a prominent button (enabled states only).
void makeProminent(QPushButton* button);

// Shows `symbol` at `points` in `tint` on `label` (symbolLabel() of the block widgets
// makes a label with a fixed symbol).
void setSymbolPixmap(QLabel* label, Symbol symbol, double points, const QColor& tint);

// A column on the control background with 8-point rounded corners: the provider rows,
// verification cards and model groups.
class RoundedBox : public QWidget {
public:
    explicit RoundedBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace qn::ui
