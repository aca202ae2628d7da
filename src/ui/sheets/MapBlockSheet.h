#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>

#include "ui/sheets/SheetRules.h"

class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace qn {
class AppStore;
}

namespace qn::ui {

// The "Add Map" sheet: a pin at a typed place, a pin at the current position, or a
// driving route between two typed places, added to the selected card through the
// central state. While an add runs the sheet is busy: the add buttons, My Location and
// Return in the fields do nothing; a failure shows its text under the form.
class MapBlockSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr double kWidth = 400;

    explicit MapBlockSheet(AppStore& store, QWidget* parent = nullptr);

    MapSheetRules::Mode mode() const { return mode_; }
    void setMode(MapSheetRules::Mode mode);
    bool isBusy() const { return busy_; }

    void addPin();
    void addRoute();
    void addCurrentLocation();

Q_SIGNALS:
    // An add ended with an error shown (the sheet stays open).
    void addFailed(const QString& message);

private:
    QWidget* buildSegments();
    QStackedWidget* buildForms();
    QWidget* buildPinForm();
    QWidget* buildRouteForm();
    QHBoxLayout* buildButtons();
    void connectActions();
    void refresh();
    void setBusy(bool busy);
    void finishAdd(QCoro::Task<void> task);

    AppStore& store_;
    MapSheetRules::Mode mode_ = MapSheetRules::Mode::pin;
    bool busy_ = false;
    QPushButton* pinSegment_;
    QPushButton* routeSegment_;
    QStackedWidget* forms_;
    QLineEdit* address_;
    QLineEdit* origin_;
    QLineEdit* destination_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* myLocation_;
    QPushButton* addPin_;
    QPushButton* addRoute_;
};

}  // namespace qn::ui
