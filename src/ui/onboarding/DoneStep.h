#pragma once

#include <QWidget>

namespace qn::ui {

// Step 5 of the first-run flow: the closing confirmation.
class DoneStep : public QWidget {
    Q_OBJECT
public:
    explicit DoneStep(QWidget* parent = nullptr);
};

}  // namespace qn::ui
