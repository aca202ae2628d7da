/*
 * Shows a modal sheet that adds a map to the store, either as one place or as a route between two.
 * mode_ and busy_ are its state: setMode() and setBusy() change them, and refresh() derives from
 * them and from the typed texts which buttons show, which are enabled and which one Return
 * presses. addPin() and addRoute() check their input, set the busy state, start a store task and
 * leave the ending to finishAdd(). The current-location button takes a shorter way and closes the
 * sheet at once. The build methods create the widgets that connectActions() and refresh() use, so
 * they must run first.
 */
#include "ui/sheets/MapBlockSheet.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/store/AppStore.h"
#include "app/store/MapBlockService.h"
#include "ui/Icons.h"
#include "ui/StoreAction.h"
#include "ui/Theme.h"
#include "ui/blocks/BlockWidgets.h"
#include "ui/sheets/SheetWidgets.h"

namespace qn::ui {

namespace {

// Builds a caption row with an optional symbol before the text; without a symbol no icon label is
// made, so no gap is left.
QWidget* fieldLabel(const QString& text, std::optional<Symbol> symbol, const QColor& colour, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(px(4));
    const QFont font = styleFont(TextStyle::subheadline);
    if (symbol) {
        auto* icon = new QLabel(row);
        // The symbol is as tall as a line of the caption's font, so both scale together. The
        // device pixel ratio is passed along for sharp drawing on dense screens.
        const int size = QFontMetrics(font).height();
        icon->setPixmap(pixmap(*symbol, size, colour, row->devicePixelRatioF()));
        h->addWidget(icon);
    }
    auto* label = new QLabel(text, row);
    label->setFont(font);
    // Changes a copy of the palette and sets it on this label alone, so other widgets keep their
    // colours.
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
    h->addWidget(label);
    h->addStretch(1);
    return row;
}

}  // namespace

MapBlockSheet::MapBlockSheet(AppStore& store, QWidget* parent) : QDialog(parent), store_(store) {
    setObjectName(QStringLiteral("mapBlockSheet"));
    setWindowTitle(QStringLiteral("Add Map"));
    setModal(true);
    setFixedWidth(px(kWidth));

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(px(20), px(20), px(20), px(20));
    v->setSpacing(px(16));

    auto* title = new QLabel(QStringLiteral("Add Map"), this);
    title->setFont(styleFont(TextStyle::title2, QFont::Bold));
    v->addWidget(title);
    v->addWidget(buildSegments());
    v->addWidget(buildForms());
    error_ = sheetErrorLine(QStringLiteral("mapError"), this);
    v->addWidget(error_);
    v->addLayout(buildButtons());
    // Needs all fields and buttons in place. The refresh after it sets the first state: empty
    // fields, pin form, and the route button hidden.
    connectActions();
    refresh();
    address_->setFocus();
}

// The segmented control: Pin or Route.
QWidget* MapBlockSheet::buildSegments() {
    auto* segments = new QWidget(this);
    auto* sh = new QHBoxLayout(segments);
    sh->setContentsMargins(0, 0, 0, 0);
    sh->setSpacing(0);
    pinSegment_ = new QPushButton(QStringLiteral("Pin"), segments);
    pinSegment_->setObjectName(QStringLiteral("segmentPin"));
    routeSegment_ = new QPushButton(QStringLiteral("Route"), segments);
    routeSegment_->setObjectName(QStringLiteral("segmentRoute"));
    // A button group is exclusive by default, so checking one segment unchecks the other.
    auto* group = new QButtonGroup(this);
    for (QPushButton* b : {pinSegment_, routeSegment_}) {
        b->setCheckable(true);
        b->setAutoDefault(false);
        // A click on a segment does not take the keyboard focus; setMode() moves it to the first
        // field of the chosen form. The Tab key still reaches the segments.
        b->setFocusPolicy(Qt::TabFocus);
        group->addButton(b);
        sh->addWidget(b, 1);
    }
    pinSegment_->setChecked(true);
    pinSegment_->setObjectName(QStringLiteral("segmentPin"));
    // A segmented control: the chosen segment in the accent colour.
    segments->setStyleSheet(QStringLiteral(
        "QPushButton { border: 1px solid palette(mid); padding: 3px 8px; background: palette(button); }"
        "QPushButton:checked { background: palette(highlight); color: palette(highlighted-text); border-color: palette(highlight); }"));
    // Uses clicked and not toggled, so the setChecked() inside setMode() does not call it again.
    connect(pinSegment_, &QPushButton::clicked, this, [this] { setMode(MapSheetRules::Mode::pin); });
    connect(routeSegment_, &QPushButton::clicked, this, [this] { setMode(MapSheetRules::Mode::route); });
    return segments;
}

// The two forms, one shown at a time; the stack starts as tall as the pin form.
QStackedWidget* MapBlockSheet::buildForms() {
    forms_ = new QStackedWidget(this);
    // The order matters: setMode() shows index 0 for the pin form and index 1 for the route form.
    forms_->addWidget(buildPinForm());
    QWidget* routeForm = buildRouteForm();
    forms_->addWidget(routeForm);
    // A stacked widget leaves the height of a page with an ignored vertical policy out of its own
    // size hint. Without this the taller route form would stretch the sheet while the pin form
    // shows.
    routeForm->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    return forms_;
}

// "Address or place name".
QWidget* MapBlockSheet::buildPinForm() {
    // The form is a child of forms_, which buildForms() has to create first.
    auto* pinForm = new QWidget(forms_);
    auto* pv = new QVBoxLayout(pinForm);
    pv->setContentsMargins(0, 0, 0, 0);
    pv->setSpacing(px(6));
    pv->addWidget(fieldLabel(QStringLiteral("Address or place name"), std::nullopt,
                             color(ColorRole::secondaryLabel, palette()), pinForm));
    address_ = new QLineEdit(pinForm);
    address_->setObjectName(QStringLiteral("mapAddress"));
    address_->setPlaceholderText(QStringLiteral("e.g. 1 Infinite Loop, Cupertino"));
    pv->addWidget(address_);
    return pinForm;
}

// "From" (green pin) and "To" (red pin).
QWidget* MapBlockSheet::buildRouteForm() {
    auto* routeForm = new QWidget(forms_);
    auto* rv = new QVBoxLayout(routeForm);
    rv->setContentsMargins(0, 0, 0, 0);
    rv->setSpacing(px(10));
    auto* fromGroup = new QVBoxLayout;
    fromGroup->setSpacing(px(4));
    fromGroup->addWidget(fieldLabel(QStringLiteral("From"), Symbol::mappinCircleFill, color(ColorRole::green, palette()),
                                    routeForm));
    origin_ = new QLineEdit(routeForm);
    origin_->setObjectName(QStringLiteral("mapOrigin"));
    origin_->setPlaceholderText(QStringLiteral("Origin address"));
    fromGroup->addWidget(origin_);
    rv->addLayout(fromGroup);
    auto* toGroup = new QVBoxLayout;
    toGroup->setSpacing(px(4));
    toGroup->addWidget(fieldLabel(QStringLiteral("To"), Symbol::mappinCircleFill, tintColor(Tint::red), routeForm));
    destination_ = new QLineEdit(routeForm);
    destination_->setObjectName(QStringLiteral("mapDestination"));
    destination_->setPlaceholderText(QStringLiteral("Destination address"));
    toGroup->addWidget(destination_);
    rv->addLayout(toGroup);
    return routeForm;
}

// "Cancel", the current-location button, "Add Pin" and "Add Route".
QHBoxLayout* MapBlockSheet::buildButtons() {
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(px(10));
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("mapCancel"));
    cancel_->setAutoDefault(false);
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    // Gets no text or icon here, because refresh() sets both according to the busy state.
    myLocation_ = new QPushButton(this);
    myLocation_->setObjectName(QStringLiteral("mapMyLocation"));
    myLocation_->setAutoDefault(false);
    buttons->addWidget(myLocation_);
    // Both add buttons sit in the same row, and refresh() shows the one that fits the mode.
    addPin_ = new QPushButton(QStringLiteral("Add Pin"), this);
    addPin_->setObjectName(QStringLiteral("mapAddPin"));
    buttons->addWidget(addPin_);
    addRoute_ = new QPushButton(QStringLiteral("Add Route"), this);
    addRoute_->setObjectName(QStringLiteral("mapAddRoute"));
    buttons->addWidget(addRoute_);
    return buttons;
}

void MapBlockSheet::connectActions() {
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(myLocation_, &QPushButton::clicked, this, &MapBlockSheet::addCurrentLocation);
    connect(addPin_, &QPushButton::clicked, this, &MapBlockSheet::addPin);
    connect(addRoute_, &QPushButton::clicked, this, &MapBlockSheet::addRoute);
    // Return in the address field adds the pin; in the destination field, the route;
    // in the origin field, nothing. Each checks the busy state first.
    connect(address_, &QLineEdit::returnPressed, this, &MapBlockSheet::addPin);
    connect(destination_, &QLineEdit::returnPressed, this, &MapBlockSheet::addRoute);
    // Each edit runs refresh(), so the add buttons turn on and off while the user types.
    for (QLineEdit* e : {address_, origin_, destination_})
        connect(e, &QLineEdit::textChanged, this, &MapBlockSheet::refresh);
}

void MapBlockSheet::setMode(MapSheetRules::Mode mode) {
    // Set before refresh() below, which reads it to choose the buttons.
    mode_ = mode;
    (mode == MapSheetRules::Mode::pin ? pinSegment_ : routeSegment_)->setChecked(true);
    forms_->setCurrentIndex(mode == MapSheetRules::Mode::pin ? 0 : 1);
    // The stack is as tall as the form shown, not as the taller one.
    for (int i = 0; i < forms_->count(); ++i)
        forms_->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                         i == forms_->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    // Comes after the size policies are set, because refresh() ends up in adjustSize(), which fits
    // the sheet to the form now shown.
    refresh();
    (mode == MapSheetRules::Mode::pin ? address_ : origin_)->setFocus();
}

void MapBlockSheet::refresh() {
    const bool pin = mode_ == MapSheetRules::Mode::pin;
    myLocation_->setVisible(pin);
    addPin_->setVisible(pin);
    addRoute_->setVisible(!pin);
    // The rules get the busy state along with the raw text, so the button follows both the typing
    // and a running add.
    addPin_->setEnabled(MapSheetRules::canAddPin(address_->text(), busy_));
    addRoute_->setEnabled(MapSheetRules::canAddRoute(origin_->text(), destination_->text(), busy_));
    // The default moves with the mode, so that Return goes to the visible add button and not to
    // the hidden one.
    addPin_->setDefault(pin);
    addRoute_->setDefault(!pin);
    myLocation_->setEnabled(!busy_);
    // The width is fixed, so this changes the height only. It also makes room for the error line
    // when that has just been shown.
    adjustSize();
    if (busy_) {
        // The circle at the start of the text takes the place of the icon.
        myLocation_->setIcon(QIcon());
        myLocation_->setText(QStringLiteral("\u25cc Locating\u2026"));
    } else {
        // The icon is drawn anew on each call with the current palette colour, font height and
        // pixel ratio, so it follows a change of these at the next refresh.
        const int size = QFontMetrics(myLocation_->font()).height();
        myLocation_->setIcon(QIcon(pixmap(Symbol::locationFill, size, color(ColorRole::label, palette()),
                                          devicePixelRatioF())));
        myLocation_->setText(QStringLiteral("My Location"));
    }
}

// Changing busy_ without the refresh would leave the buttons in their old state, so the add
// methods go through here.
void MapBlockSheet::setBusy(bool busy) {
    busy_ = busy;
    refresh();
}

void MapBlockSheet::addPin() {
    if (busy_) return;  // Return during an add starts nothing
    // Blanks around the text are dropped before the test, so a field holding only blanks starts
    // nothing and an older error stays visible. The store gets the trimmed text.
    const QString t = trimBlanks(address_->text());
    if (t.isEmpty()) return;
    error_->hide();
    // The busy state is set before the task is created, so a second call is turned away however
    // far the task gets at once.
    setBusy(true);
    auto task = store_.maps().addMapBlock(t);
    finishAdd(std::move(task));
}

void MapBlockSheet::addRoute() {
    if (busy_) return;
    const QString o = trimBlanks(origin_->text());
    const QString d = trimBlanks(destination_->text());
    // A route needs both ends. Return in the destination field can come here with an empty origin,
    // although the button is disabled then.
    if (o.isEmpty() || d.isEmpty()) return;
    error_->hide();
    setBusy(true);
    auto task = store_.maps().addMapRoute(o, d, QStringLiteral("driving"));
    finishAdd(std::move(task));
}

// A finished add closes the sheet; a failure shows under the form and frees the buttons.
void MapBlockSheet::finishAdd(QCoro::Task<void> task) {
    // The callback gets no value on success and the message to show on failure. On success busy_
    // stays set, so nothing new can start while the sheet closes.
    runStoreAction(this, std::move(task), [this](std::optional<QString> failure) {
        if (!failure) {
            accept();
            return;
        }
        error_->setText(*failure);
        error_->show();
        // Comes after the error line is shown, because the refresh inside resizes the sheet and
        // must count that line. It also comes before the signal, so a listener finds the sheet
        // ready for another try.
        setBusy(false);
        Q_EMIT addFailed(*failure);
    });
}

// Calls the store without an address and closes the sheet straight away. Unlike the other two adds
// it does not go through finishAdd(), so the sheet does not wait for the outcome.
void MapBlockSheet::addCurrentLocation() {
    if (busy_) return;
    error_->hide();
    setBusy(true);
    store_.maps().addMapBlock();
    accept();
}

}  // namespace qn::ui
