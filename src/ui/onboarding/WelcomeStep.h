#pragma once

#include <QWidget>

namespace qn::ui {

// Step 0 of the first-run flow: the greeting.
class WelcomeStep : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeStep(QWidget* parent = nullptr);
};

}  // namespace qn::ui
