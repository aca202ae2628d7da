/*
 * Paints a small button naming the provider of the runner's effective model, and on a click opens
 * a popover in which another model can be picked. The runner and the store supply the state: their
 * change signals lead to a refresh, which caches the name and tint that sizing and painting then
 * use. The popover's content is built anew for each opening from the store's known credentials,
 * the runner's effective model and the settings. Picking a row writes the model to a card or
 * folder in the store, and the badge itself changes only through a later refresh.
 */
#include "ui/dialog/ModelSelectorBadge.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QVBoxLayout>
#include <algorithm>

#include "agent/providers/AllowedModels.h"
#include "app/runner/AgentRunner.h"
#include "app/runner/DefaultModel.h"
#include "app/store/AppStore.h"
#include "app/store/ProviderDefaults.h"
#include "spells/ModelID.h"
#include "ui/Icons.h"
#include "ui/Popover.h"
#include "ui/Dot.h"
#include "ui/ElidedLabel.h"
#include "ui/TerminalPalette.h"
#include "core/SettingsKeys.h"

namespace qn::ui {

namespace {

QWidget* hline(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    setBackground(line, color(ColorRole::separator));
    return line;
}

// The text is forced to plain, so markup characters in it show literally instead of being rendered
// as rich text.
QLabel* styled(const QString& text, TextStyle style, QFont::Weight weight, ColorRole role, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(styleFont(style, weight));
    setTextRole(l, role);
    return l;
}

}  // namespace

// No runner is set yet, so this first refresh leaves the name blank. Refusing focus keeps the
// keyboard where it was when the badge is clicked.
ModelSelectorBadge::ModelSelectorBadge(AppStore& store, QWidget* parent) : QPushButton(parent), store_(store) {
    setObjectName(QStringLiteral("modelBadge"));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QPushButton::clicked, this, &ModelSelectorBadge::openPicker);
    connect(&store_, &AppStore::foldersChanged, this, &ModelSelectorBadge::refresh);
    refresh();
}

AgentRunner* ModelSelectorBadge::runner() const { return runner_; }

// Accepts null, which blanks the badge. The old runner is disconnected first, otherwise its model
// changes would go on refreshing a badge that now belongs to another runner.
void ModelSelectorBadge::setRunner(AgentRunner* runner) {
    if (runner_) disconnect(runner_, nullptr, this, nullptr);
    runner_ = runner;
    if (runner_) connect(runner_, &AgentRunner::effectiveModelIDChanged, this, &ModelSelectorBadge::refresh);
    refresh();
}

// Without a runner the name is empty and the tint comes from a default-constructed model. Both the
// layout and the painting depend on the name, so a new size is requested as well as a repaint.
void ModelSelectorBadge::refresh() {
    ModelID model;
    if (runner_) model = runner_->effectiveModelID();
    shortName_ = runner_ ? model.providerShortName() : QString();
    tint_ = providerTintColor(model.provider);
    setAccessibleName(shortName_);
    updateGeometry();
    update();
}

// The sum mirrors the horizontal steps in paintEvent, and the two must change together. At a scale
// of one with a name 40 wide: 8 margin, 7 dot, 5 gap, 40 name, 5 gap, 8 chevron and 8 margin make
// 81.
QSize ModelSelectorBadge::sizeHint() const {
    const QFontMetrics fm(monoFont(TextStyle::caption));
    const int w = px(8) + px(7) + px(5) + fm.horizontalAdvance(shortName_) + px(5) + px(8) + px(8);
    const int h = px(4) + std::max(fm.height(), px(8)) + px(4);
    return {w, h};
}

void ModelSelectorBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the one-pixel outline wholly inside the widget; on the bare
    // rectangle half of it would be clipped.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(withOpacity(tint_, 0.35), 1.0));
    p.setBrush(withOpacity(tint_, 0.10));
    p.drawRoundedRect(r, pxF(5), pxF(5));
    double x = px(8);
    const double cy = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(tint_);
    p.drawEllipse(QRectF(x, cy - pxF(3.5), pxF(7), pxF(7)));
    x += px(7) + px(5);
    const QFont font = monoFont(TextStyle::caption);
    p.setFont(font);
    p.setPen(withOpacity(term::dimText(), 0.85));
    const QFontMetrics fm(font);
    // drawText takes the baseline, not the top. With a height of 20, ascent 11 and descent 3, the
    // baseline is 10 + 4 = 14, so the text spans 3 to 17 and is centred on 10.
    p.drawText(QPointF(x, cy + (fm.ascent() - fm.descent()) / 2.0), shortName_);
    x += fm.horizontalAdvance(shortName_) + px(5);
    p.drawPixmap(QPointF(x, cy - px(8) / 2.0),
                 pixmap(Symbol::chevronUpChevronDown, px(8), withOpacity(term::dimText(), 0.5)));
}

// An earlier popover is closed before a new one replaces it in picker_. Popovers delete themselves
// on close, so nothing is reused between openings.
void ModelSelectorBadge::openPicker() {
    if (picker_) picker_->close();
    auto* popover = new Popover(buildPickerContent(), this);
    popover->setObjectName(QStringLiteral("modelPicker"));
    popover->setAttribute(Qt::WA_DeleteOnClose);
    picker_ = popover;
    popover->popUp(this);
}

QWidget* ModelSelectorBadge::buildPickerContent() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("modelPickerContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildPickerHeader(content));
    column->addWidget(hline(content));

    // Credentials as the store last loaded them in the background; a keychain error
    // leaves them empty.
    const Creds creds = store_.knownCreds();
    const ModelID effective = runner_ ? runner_->effectiveModelID() : ModelID();
    // The banner only warns: the list below is still built, so the user can switch to a model that
    // is available.
    if (!providerIsAvailable(effective.provider, creds, localReady_)) {
        column->addWidget(unavailableBanner(effective, content));
        column->addWidget(hline(content));
    }

    const QList<ModelOption> options = pickerOptions(creds);
    QWidget* list = options.isEmpty() ? buildNoProvidersNote(content) : buildOptionList(options, effective, content);
    column->addWidget(list);
    // As wide as its longest entry needs, within bounds; a longer one is shortened.
    int wanted = 0;
    // The cast fails for the no-providers note, which leaves the wanted width at 0 and so gives
    // the picker its minimum.
    if (const auto* scroll = qobject_cast<QScrollArea*>(list)) {
        // A row is a button whose own size hint knows nothing of the layout inside it.
        for (const QPushButton* row : scroll->widget()->findChildren<QPushButton*>(QStringLiteral("modelOption")))
            wanted = std::max(wanted, row->layout()->sizeHint().width());
        // The list's height is capped, so taller content brings a vertical scroll bar, whose width
        // must be added or it would eat into the rows.
        if (scroll->widget()->sizeHint().height() > scroll->height()) wanted += scroll->verticalScrollBar()->sizeHint().width();
    }
    // At a scale of one, a wanted width of 200 becomes 280, 350 stays and 500 becomes 420. The
    // width is fixed before the height is measured because wrapped labels grow taller as they get
    // narrower.
    content->setFixedWidth(std::clamp(wanted, px(280), px(420)));
    content->adjustSize();
    content->setFixedHeight(content->sizeHint().height());
    return content;
}

// The target is worked out from the same card, folder and store inputs as in pick, so the heading
// describes where a choice is written.
QWidget* ModelSelectorBadge::buildPickerHeader(QWidget* parent) {
    const std::optional<QString> cardID = runner_ ? runner_->currentCardID() : std::nullopt;
    const std::optional<QString> folderID = runner_ ? runner_->contextFolderID() : std::nullopt;
    auto* header = styled(modelPickerHeader(modelPickTarget(cardID, folderID, store_.folders())), TextStyle::caption,
                          QFont::Bold, ColorRole::label, parent);
    header->setObjectName(QStringLiteral("pickerHeader"));
    header->setWordWrap(true);
    header->setContentsMargins(px(12), px(10), px(12), px(6));
    return header;
}

QList<ModelOption> ModelSelectorBadge::pickerOptions(const Creds& creds) const {
    const std::optional<QString> customModel = [] {
        const QVariant v = QSettings().value(settingskeys::customEndpointModel);
        // An unset key gives no value at all, which stays distinct from a stored empty string.
        return v.isValid() ? std::optional(v.toString()) : std::nullopt;
    }();
    return visibleModelOptions(allModelOptions(creds, localReady_, customModel), creds, localReady_,
                               [](const QString& q) { return modelIsAllowed(q); });
}

QWidget* ModelSelectorBadge::buildNoProvidersNote(QWidget* parent) {
    auto* none = styled(QStringLiteral("No providers configured.\nAdd a key, or your own model server as the custom "
                                       "endpoint, in Settings → API Keys to add models here."),
                        TextStyle::caption, QFont::Normal, ColorRole::secondaryLabel, parent);
    none->setObjectName(QStringLiteral("noProviders"));
    none->setWordWrap(true);
    none->setAlignment(Qt::AlignCenter);
    none->setContentsMargins(px(12), px(12), px(12), px(12));
    return none;
}

QWidget* ModelSelectorBadge::buildOptionList(const QList<ModelOption>& options, const ModelID& effective,
                                             QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const QString current = effective.qualified();
    // The current row is found by comparing qualified names, so no row is marked when the
    // effective model is not among the options.
    for (const ModelOption& o : options) rows->addWidget(optionRow(o, o.qualified == current, effective, list));
    scroll->setWidget(list);
    // Measured after the rows are in. At a scale of one, content 280 high is shown whole, while
    // 400 is cut to 320 and scrolls.
    scroll->setFixedHeight(std::min(list->sizeHint().height(), px(320)));
    return scroll;
}

// The orange note above the list when the model in use has no key or server.
QWidget* ModelSelectorBadge::unavailableBanner(const ModelID& effective, QWidget* parent) {
    auto* banner = new QWidget(parent);
    banner->setObjectName(QStringLiteral("unavailableBanner"));
    const QColor orange(255, 149, 0);  // the system orange
    setBackground(banner, withOpacity(orange, 0.08));
    auto* lines = new QVBoxLayout(banner);
    lines->setContentsMargins(px(12), px(8), px(12), px(8));
    lines->setSpacing(px(4));
    auto* first = new QHBoxLayout;
    first->setSpacing(px(6));
    auto* mark = new QLabel(banner);
    mark->setPixmap(
        pixmap(Symbol::exclamationmarkTriangleFill, QFontMetrics(styleFont(TextStyle::caption2)).height(), orange));
    first->addWidget(mark);
    first->addWidget(styled(unavailableBannerTitle(effective.providerShortName()), TextStyle::caption, QFont::Bold,
                            ColorRole::label, banner));
    first->addStretch(1);
    lines->addLayout(first);
    auto* detail = styled(unavailableBannerDetail(effective.provider), TextStyle::caption2, QFont::Normal,
                          ColorRole::secondaryLabel, banner);
    detail->setWordWrap(true);
    lines->addWidget(detail);
    return banner;
}

// One model of the list: provider dot, name and a check mark on the one in use.
QPushButton* ModelSelectorBadge::optionRow(const ModelOption& o, bool isCurrent, const ModelID& effective,
                                           QWidget* parent) {
    auto* row = new QPushButton(parent);
    row->setObjectName(QStringLiteral("modelOption"));
    row->setProperty("qualified", o.qualified);
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    row->setProperty("current", isCurrent);
    // The colour is written with its alpha; the plain name format would drop it and paint the
    // highlight opaque.
    row->setStyleSheet(QStringLiteral("QPushButton { border: none; background: %1; }")
                           .arg(isCurrent ? withOpacity(color(ColorRole::secondaryLabel), 0.08).name(QColor::HexArgb)
                                          : QStringLiteral("transparent")));
    auto* r = new QHBoxLayout(row);
    r->setContentsMargins(px(12), px(6), px(12), px(6));
    r->setSpacing(px(8));
    const std::optional<ModelID> parsed = ModelID::fromQualified(o.qualified);
    // An identifier that does not parse still gets a dot, in the effective model's provider
    // colour.
    r->addWidget(new Dot(providerTintColor(parsed ? parsed->provider : effective.provider), 7, row));
    // A long entry (the custom endpoint's model and host) is shortened in the middle where
    // the picker cannot hold it; the row's tooltip says it whole.
    auto* name = new ElidedLabel(Qt::ElideMiddle, row);
    name->setObjectName(QStringLiteral("modelOptionName"));
    name->setFont(styleFont(TextStyle::body, QFont::Normal));
    setTextRole(name, ColorRole::label);
    name->setFullText(o.display);
    r->addWidget(name, 1);
    row->setToolTip(o.display);
    if (isCurrent) {
        auto* check = new QLabel(row);
        check->setObjectName(QStringLiteral("checkmark"));
        check->setPixmap(pixmap(Symbol::checkmark, QFontMetrics(styleFont(TextStyle::caption)).height(),
                                color(ColorRole::secondaryLabel)));
        r->addWidget(check);
    }
    // Runs after the last child is added, so that clicks on the dot, name or check mark reach the
    // button beneath them.
    for (QWidget* child : row->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The button's own size hint ignores its inner layout, so without this minimum the row could
    // be squeezed shorter than its content.
    row->setMinimumHeight(r->sizeHint().height());
    // The option is captured by value because the list it came from is gone by the time a row is
    // clicked.
    connect(row, &QPushButton::clicked, this, [this, o] { pick(o); });
    return row;
}

// The target is resolved at the click, from the runner's state at that moment. An identifier that
// does not parse, or the lack of a target, stores nothing, yet the picker still closes.
void ModelSelectorBadge::pick(const ModelOption& option) {
    if (const std::optional<ModelID> model = ModelID::fromQualified(option.qualified)) {
        const std::optional<QString> cardID = runner_ ? runner_->currentCardID() : std::nullopt;
        const std::optional<QString> folderID = runner_ ? runner_->contextFolderID() : std::nullopt;
        if (const std::optional<SpellTier> target = modelPickTarget(cardID, folderID, store_.folders())) {
            // Every kind other than a card is written as a folder, so a new kind of target would
            // need its own branch here.
            if (target->kind() == SpellTier::Kind::Card)
                store_.setCardModel(target->itemID(), *model);
            else
                store_.setFolderModel(target->itemID(), *model);
        }
    }
    // Comes last because it dismisses the popover holding the clicked row. Qt defers
    // delete-on-close to the event loop, so the popover is not destroyed in the middle of this
    // call.
    if (picker_) picker_->close();
}

}  // namespace qn::ui
