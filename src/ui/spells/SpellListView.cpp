/*
 * Lists the store's spells as rows and carries out create, edit and delete on them. The
 * constructor builds the widgets, subscribes to the store's spellsChanged and calls rebuild, which
 * redraws the rows from the store. Creating and editing both go through openForm, whose save
 * callback writes to the store and then closes the form; `form_` keeps it to one form at a time. A
 * failed save is reported in the form, a failed delete in the line below the list. Without a spell
 * store the view shows its empty state.
 */
#include "ui/spells/SpellListView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/store/AppStore.h"
#include "app/store/SpellStore.h"
#include "core/Error.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/spells/SpellEditorView.h"

namespace qn::ui {

namespace {

QToolButton* symbolButton(Symbol symbol, const QString& objectName, const QString& tip, const QColor& tint,
                          QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setToolTip(tip);
    // The button shows only an icon, so the tooltip text also serves as its name for screen
    // readers.
    button->setAccessibleName(tip);
    button->setIconSize(QSize(px(15), px(15)));
    // The picture is drawn at twice the icon size; QIcon scales it down to fit, which leaves
    // detail for high-density screens.
    button->setIcon(QIcon(pixmap(symbol, px(15) * 2, tint)));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

SpellListView::SpellListView(AppStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("spellListView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(buildHeader());
    column->addWidget(separatorLine(this));
    // The empty state and the rows have the same stretch, and rebuild shows just one of them, so
    // the visible one fills the space between the header and the error line.
    column->addWidget(buildEmptyState(), 1);
    column->addWidget(buildRows(), 1);
    column->addWidget(buildErrorLine());

    // This comes after the builders because rebuild uses `rows_`, `empty_` and `list_` without
    // checking them. The direct call that follows gives the first drawing, which no signal would
    // trigger.
    if (SpellStore* spells = store_.spellStore()) connect(spells, &SpellStore::spellsChanged, this, &SpellListView::rebuild);
    rebuild();
}

// "Spells" and the new-spell button.
QWidget* SpellListView::buildHeader() {
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(px(16), px(10), px(16), px(10));
    auto* title = new QLabel(QStringLiteral("Spells"), header);
    title->setFont(styleFont(TextStyle::headline, QFont::DemiBold));
    auto* plus =
        symbolButton(Symbol::plus, QStringLiteral("newSpellButton"), QStringLiteral("New spell"), color(ColorRole::label), header);
    connect(plus, &QToolButton::clicked, this, &SpellListView::createSpell);
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    headerRow->addWidget(plus);
    return header;
}

// Empty state.
QWidget* SpellListView::buildEmptyState() {
    empty_ = new QWidget(this);
    empty_->setObjectName(QStringLiteral("emptyState"));
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(px(8));
    emptyColumn->addStretch(1);
    auto* wand = new QLabel(empty_);
    wand->setPixmap(pixmap(Symbol::wandAndStars, px(32), color(ColorRole::secondaryLabel), devicePixelRatioF()));
    wand->setAlignment(Qt::AlignHCenter);
    auto* none = new QLabel(QStringLiteral("No spells yet"), empty_);
    none->setFont(styleFont(TextStyle::subheadline));
    none->setAlignment(Qt::AlignHCenter);
    setTextRole(none, ColorRole::secondaryLabel);
    emptyColumn->addWidget(wand);
    emptyColumn->addWidget(none);
    emptyColumn->addStretch(1);
    return empty_;
}

// The rows, in a scroll area.
QWidget* SpellListView::buildRows() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("spellRows"));
    // The rows' host widget follows the width of the viewport. With the horizontal bar switched
    // off, a host wider than the viewport could not be scrolled into view.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_ = scroll;
    auto* rowsHost = new QWidget(scroll);
    rows_ = new QVBoxLayout(rowsHost);
    rows_->setContentsMargins(px(16), px(4), px(8), px(4));
    rows_->setSpacing(0);
    scroll->setWidget(rowsHost);
    return list_;
}

// A failed delete, in red.
QLabel* SpellListView::buildErrorLine() {
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("listError"));
    error_->setFont(styleFont(TextStyle::caption));
    error_->setWordWrap(true);
    error_->setContentsMargins(px(8), px(8), px(8), px(8));
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette ep = error_->palette();
    // QLabel paints plain text in the WindowText role, so changing that one colour in a copy of
    // the palette is enough.
    ep.setColor(QPalette::WindowText, color(ColorRole::red, ep));
    error_->setPalette(ep);
    // Stays hidden, and takes no room in the column, until setError gets a message.
    error_->hide();
    return error_;
}

void SpellListView::rebuild() {
    // takeAt hands over the layout item but leaves the widget alive, so the two are released
    // separately. The widget goes through deleteLater because a rebuild can be reached from the
    // click of a button in that same row, by way of deleteSpell and spellsChanged. Until the event
    // loop deletes it, hide keeps it from being drawn among the new rows. The closing stretch has
    // no widget, only an item.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const QList<Spell> spells = store_.spellStore() ? store_.spellStore()->spells() : QList<Spell>();
    empty_->setVisible(spells.isEmpty());
    list_->setVisible(!spells.isEmpty());
    QWidget* host = rows_->parentWidget();
    for (const Spell& spell : spells) {
        auto* row = new QWidget(host);
        // The id is part of the object names of the row and its two buttons, so one spell's
        // widgets can be looked up by name.
        row->setObjectName(QStringLiteral("spellRow:") + spell.id);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, px(4), 0, px(4));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(px(2));
        auto* name = new QLabel(spell.name, row);
        name->setObjectName(QStringLiteral("spellName"));
        // QLabel guesses the format by default and would render a name such as "<b>x</b>" as bold;
        // plain text shows it as typed.
        name->setTextFormat(Qt::PlainText);
        texts->addWidget(name);
        if (!spell.description.isEmpty()) {
            auto* description = new QLabel(spell.description, row);
            description->setObjectName(QStringLiteral("spellDescription"));
            description->setTextFormat(Qt::PlainText);
            description->setFont(styleFont(TextStyle::caption));
            setTextRole(description, ColorRole::secondaryLabel);
            texts->addWidget(description);
        }
        rowLayout->addLayout(texts, 1);
        auto* edit = symbolButton(Symbol::pencil, QStringLiteral("edit:") + spell.id, QStringLiteral("Edit"),
                                  color(ColorRole::label), row);
        auto* remove = symbolButton(Symbol::trash, QStringLiteral("delete:") + spell.id, QStringLiteral("Delete"),
                                    color(ColorRole::red), row);
        // Both lambdas copy the spell, since the local list it comes from is gone by the time of a
        // click. They therefore act on the spell as it was at the last rebuild.
        connect(edit, &QToolButton::clicked, this, [this, spell] { editSpell(spell); });
        connect(remove, &QToolButton::clicked, this, [this, spell] { deleteSpell(spell); });
        rowLayout->addWidget(edit);
        rowLayout->addWidget(remove);
        rows_->addWidget(row);
    }
    // Keeps a short list at the top. The next rebuild takes this stretch out together with the
    // rows, so stretches do not pile up.
    rows_->addStretch(1);
}

SpellEditorView* SpellListView::form() const { return form_; }

// The form starts from the store's newSpell(); create() is called later, by openForm's save
// callback.
void SpellListView::createSpell() {
    if (form_ || !store_.spellStore()) return;
    openForm(store_.spellStore()->newSpell(), true);
}

void SpellListView::editSpell(const Spell& spell) {
    // With a form already open the request is ignored, which keeps the text typed there.
    if (form_) return;
    openForm(spell, false);
}

// Does not touch the rows itself: they change when the store emits spellsChanged. Only the
// program's own Error becomes the red line; other exceptions pass through.
void SpellListView::deleteSpell(const Spell& spell) {
    if (!store_.spellStore()) return;
    try {
        store_.spellStore()->remove(spell);
    } catch (const Error& e) {
        setError(e.message());
    }
}

void SpellListView::openForm(const Spell& spell, bool isNew) {
    // Runs while the form is handling its Save. `isNew`, captured at opening, picks create or
    // save. Capturing `this` works because the form is a child of this view and is destroyed with
    // it.
    auto save = [this, isNew](const Spell& edited) -> std::optional<QString> {
        try {
            if (isNew) {
                store_.spellStore()->create(edited);
            } else {
                store_.spellStore()->save(edited);
            }
        } catch (const Error& e) {
            return e.message();  // the form stays open with everything typed
        }
        // Reached only when the store has accepted the spell, because a thrown Error returns
        // above.
        closeForm();
        return std::nullopt;
    };
    // `form_` is a QPointer: should the form be destroyed in another way than through closeForm,
    // it turns null by itself and a new form can be opened.
    form_ = new SpellEditorView(isNew, spell, save, [this] { closeForm(); }, this);
    form_->setAttribute(Qt::WA_DeleteOnClose);
    form_->show();
}

void SpellListView::closeForm() {
    if (!form_) return;
    SpellEditorView* form = form_;
    // Cleared before the form is hidden, so a nested call returns at the guard and form() reports
    // no form at once. The object itself lives on until the event loop runs, which matters because
    // the form's own save or cancel handling is still on the call stack.
    form_ = nullptr;
    form->hide();
    form->deleteLater();
}

// The one optional drives both text and visibility: nullopt empties and hides the line.
void SpellListView::setError(const std::optional<QString>& message) {
    errorMessage_ = message;
    error_->setText(message.value_or(QString()));
    error_->setVisible(message.has_value());
}

}  // namespace qn::ui
