#pragma once

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "ui/Icons.h"
#include "ui/onboarding/OnboardingState.h"

class QVBoxLayout;

namespace qn::ui {

// Step 4 of the first-run flow: microphone, speech recognition and screen recording
// (on this desktop: the sound server's sources and app audio), each with its state or
// a Request button; a granted screen-recording request offers a restart.
class PermissionsStep : public QWidget {
    Q_OBJECT
public:
    explicit PermissionsStep(OnboardingState& state, QWidget* parent = nullptr);

    // The restart alert while it is shown.
    QMessageBox* restartAlert() const { return alert_; }

private:
    struct Row {
        QPushButton* request = nullptr;
        QLabel* mark = nullptr;
    };
    Row addRow(QVBoxLayout* column, const QString& name, Symbol icon, const QString& title, const QString& detail,
               std::function<void()> action);
    void sync();
    void syncRow(const Row& row, PermissionStatus status);

    OnboardingState& state_;
    Row mic_;
    Row speech_;
    Row screen_;
    QPointer<QMessageBox> alert_;
};

}  // namespace qn::ui
