/*
 * Keeps the detail column in step with the store: the signals for selection, folders and toast
 * lead to slots that read the store's current value again and update the widgets. A stack holds
 * two pages, the notice for no selection and a split whose bottom pane is built once while its top
 * pane follows the selection. shown_ remembers the selection last applied, so a repeated signal
 * for the same card or folder rebuilds nothing.
 */
#include "ui/CardAreaView.h"

#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/store/AppStore.h"
#include "ui/FolderPlaceholderView.h"
#include "ui/PersistentVSplit.h"
#include "ui/Theme.h"
#include "ui/ToastCountdown.h"
#include "ui/ToastView.h"
#include "ui/UnavailableView.h"
#include "core/SettingsKeys.h"

namespace qn::ui {

CardAreaView::CardAreaView(AppStore& store, const ViewSlots& views, QWidget* parent)
    : QWidget(parent), store_(store), views_(views), stack_(new QStackedWidget(this)),
      nothing_(new UnavailableView(Symbol::docText, QStringLiteral("No Card Selected"),
                                   QStringLiteral("Select a folder to use the AI dialog, or pick a card to start editing."),
                                   stack_)),
      split_(nullptr), toast_(nullptr), countdown_(new ToastCountdown(this)) {
    setObjectName(QStringLiteral("cardArea"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);

    QWidget* bottom = views_.dialogPane ? views_.dialogPane(store_, nullptr) : emptyPane("dialogPaneSlot", false);
    split_ = new PersistentVSplit(emptyPane("cardEditorSlot", true), bottom, kMinTop, kMinBottom,
                                  settingskeys::dialogPaneHeight, stack_);
    stack_->addWidget(nothing_);
    stack_->addWidget(split_);

    toast_ = new ToastView(this);

    connect(&store_, &AppStore::selectionChanged, this, &CardAreaView::selectionChanged);
    connect(&store_, &AppStore::foldersChanged, this, &CardAreaView::foldersChanged);
    connect(&store_, &AppStore::toastMessageChanged, this, &CardAreaView::toastChanged);
    // Expiry only clears the message in the store; the toast itself is dismissed in toastChanged,
    // which the store's signal leads to.
    connect(countdown_, &ToastCountdown::expired, this, [this] { store_.setToastMessage(std::nullopt); });

    // The signals report later changes only, so the state the store already has is applied by
    // hand, once the split, toast and countdown exist.
    selectionChanged();
    toastChanged();  // a toast still set when the area appears gets a fresh countdown
}

QWidget* CardAreaView::topPane() const { return split_->top(); }

QWidget* CardAreaView::emptyPane(const char* name, bool textBackground) {
    auto* pane = new QWidget;
    pane->setObjectName(QLatin1String(name));
    if (textBackground) setBackground(pane, color(ColorRole::textBackground, palette()));
    return pane;
}

// "Folder" stands in only for an id that is not in the list; a folder stored with an empty name
// gives an empty string.
QString CardAreaView::folderName(const QString& id) const {
    for (const FolderRecord& f : store_.folders()) {
        if (f.id == id) return f.name;  // shown as stored
    }
    return QStringLiteral("Folder");
}

void CardAreaView::selectionChanged() {
    const std::optional<SidebarSelection>& selection = store_.selection();
    if (!selection) {
        // The previous runner stays current; nothing is activated.
        shown_.reset();
        stack_->setCurrentWidget(nothing_);
        split_->setTop(emptyPane("cardEditorSlot", true));
        return;
    }
    if (shown_ == selection) return;
    // Must be read before shown_ is overwritten. It compares kinds, not ids: going from one folder
    // to another gives true, from a card to a folder false.
    const bool wasSame = shown_ && shown_->kind == selection->kind;
    shown_ = selection;
    if (selection->isCard()) {
        store_.activateRunner(selection->id);
        // The editor belongs to one card: another card gets a fresh editor.
        split_->setTop(views_.cardEditor ? views_.cardEditor(store_, selection->id, nullptr)
                                         : emptyPane("cardEditorSlot", true));
    } else {
        store_.activateFolderRunner(selection->id);
        auto* current = qobject_cast<FolderPlaceholderView*>(split_->top());
        // Between two folders the placeholder stays and only its name changes.
        if (wasSame && current) {
            current->setName(folderName(selection->id));
        } else {
            split_->setTop(new FolderPlaceholderView(folderName(selection->id)));
        }
    }
    stack_->setCurrentWidget(split_);
}

void CardAreaView::foldersChanged() {
    // A renamed folder leaves the selection equal, and selectionChanged would return early, so the
    // new name reaches the placeholder here.
    if (!shown_ || !shown_->isFolder()) return;
    if (auto* placeholder = qobject_cast<FolderPlaceholderView*>(split_->top())) {
        placeholder->setName(folderName(shown_->id));
    }
}

void CardAreaView::toastChanged() {
    const std::optional<QString>& message = store_.toastMessage();
    countdown_->show(message);
    if (message) {
        toast_->present(*message);
    } else {
        toast_->dismiss();
    }
}

void CardAreaView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The toast is in no layout, so it has to be placed again after each resize.
    toast_->place();
}

}  // namespace qn::ui
