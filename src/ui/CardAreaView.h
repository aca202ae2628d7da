#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "app/store/SidebarSelection.h"
#include "ui/ViewSlots.h"

class QStackedWidget;

namespace qn {
class AppStore;
}

namespace qn::ui {

class PersistentVSplit;
class ToastCountdown;
class ToastView;
class UnavailableView;

// The detail column of the main window. It shows what the sidebar selected: nothing
// ("No Card Selected"), a card (its editor above the dialog pane) or a folder (the
// folder placeholder above the dialog pane), and makes the selected card's or
// folder's agent runner the current one. Over its top edge it shows the store's
// toast and clears it when its time is up.
class CardAreaView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMinTop = 180;
    static constexpr double kMinBottom = 120;

    CardAreaView(AppStore& store, const ViewSlots& views, QWidget* parent = nullptr);

    // What is shown: none, a card or a folder, with its id.
    const std::optional<SidebarSelection>& shown() const { return shown_; }
    QWidget* topPane() const;
    PersistentVSplit* split() const { return split_; }
    ToastView* toast() const { return toast_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void selectionChanged();
    void foldersChanged();
    void toastChanged();
    QWidget* emptyPane(const char* name, bool textBackground);
    QString folderName(const QString& id) const;

    AppStore& store_;
    ViewSlots views_;
    QStackedWidget* stack_;
    UnavailableView* nothing_;
    PersistentVSplit* split_;
    ToastView* toast_;
    ToastCountdown* countdown_;
    std::optional<SidebarSelection> shown_;
};

}  // namespace qn::ui
