/*
 * Edits the raw TOML of one spell tier in a window-modal sheet. Each show that does not come from
 * the window system starts a reload. Reload and save both run as a coroutine that awaits the work,
 * checks that the sheet still exists and then calls back to update the editor or the status row.
 * They share busy_, so one has to finish before the next can start. A reload also records the
 * file's line-ending style in crlf_, which a later save uses to turn the editor's text back into
 * file text.
 */
#include "ui/spells/SpellEditorSheet.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "app/store/AppStore.h"
#include "core/Background.h"
#include "core/Error.h"
#include "spells/SpellTierStore.h"
#include "ui/Icons.h"
#include "ui/TerminalPalette.h"
#include "ui/Theme.h"
#include "ui/Timings.h"
#include "ui/spells/SpellTierText.h"

namespace qn::ui {

namespace {

// A one-line label that elides its text in the middle to fit its width.
class MiddleElidedLabel : public QLabel {
public:
    explicit MiddleElidedLabel(QWidget* parent) : QLabel(parent) {
        // The ignored horizontal policy lets a layout make the label narrower than its text;
        // otherwise the text set by refit would feed back into the label's own minimum width.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    // Keeps the whole text in full_ and in the tooltip, since the label's own text may be
    // shortened. Each refit starts from full_, so a label that grows again gets back what it had
    // dropped.
    void setFullText(const QString& text) {
        full_ = text;
        setToolTip(text);
        refit();
    }
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        refit();
    }

private:
    void refit() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, width()))); }
    QString full_;
};

// Loads the tier text in the background and passes it to show. The parameters are taken by value,
// so they live in the coroutine's frame and stay valid across the co_await; the caller drops the
// returned task and does not wait for it.
QCoro::Task<void> reloadInto(QPointer<SpellEditorSheet> sheet, SpellTierStore tiers, SpellTier tier,
                             std::function<void(const TierTextLoad&)> show) {
    auto work = [tiers, tier] { return loadTierText(tiers, tier); };
    auto task = inBackground(std::move(work));
    const TierTextLoad load = co_await std::move(task);
    // The callback holds a plain this pointer, so it may run only while the sheet exists; the
    // QPointer turns null when the sheet is destroyed during the wait.
    if (sheet) show(load);
}

// Writes the text through the store and passes the outcome to done, an empty optional meaning
// success. If the sheet is destroyed meanwhile, the write is not cancelled here; only the report
// is dropped.
QCoro::Task<void> saveFrom(QPointer<SpellEditorSheet> sheet, AppStore& store, SpellTier tier, QString text,
                           std::function<void(const std::optional<QString>&)> done) {
    // The store outlives its sheets.
    auto task = store.writeTierText(std::move(tier), std::move(text));
    const std::optional<QString> error = co_await std::move(task);
    if (sheet) done(error);
}

}  // namespace

// connectActions has to come last, because it uses reload_ and save_, which buildFooter sets. The
// editor alone has a stretch factor and takes the spare height.
SpellEditorSheet::SpellEditorSheet(AppStore& store, const SpellTier& tier, const QString& tierLabel, QWidget* parent)
    : QDialog(parent), store_(store), tier_(tier), tierLabel_(tierLabel) {
    setObjectName(QStringLiteral("spellEditorSheet"));
    setWindowTitle(QStringLiteral("Spell Editor — ") + tierLabel_);
    setWindowModality(Qt::WindowModal);
    setMinimumSize(px(520), px(480));
    resize(px(600), px(560));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(separatorLine(this));
    column->addWidget(buildHintRow());
    column->addWidget(buildStatusRow());
    column->addWidget(separatorLine(this));
    column->addWidget(buildEditor(), 1);
    column->addWidget(separatorLine(this));
    column->addWidget(buildFooter());
    connectActions();
}

// Header: title and path, "Done".
QWidget* SpellEditorSheet::buildHeader() {
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(px(16), px(12), px(16), px(12));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(px(2));
    auto* title = new QLabel(QStringLiteral("Spell Editor — ") + tierLabel_, header);
    title->setObjectName(QStringLiteral("sheetTitle"));
    title->setFont(styleFont(TextStyle::headline, QFont::DemiBold));
    auto* path = new MiddleElidedLabel(header);
    path->setObjectName(QStringLiteral("tierPath"));
    path->setFont(styleFont(TextStyle::caption2));
    setTextRole(path, ColorRole::tertiaryLabel);
    path_ = path;
    titles->addWidget(title);
    titles->addWidget(path_);
    headerRow->addLayout(titles, 1);
    auto* done = new QPushButton(QStringLiteral("Done"), header);
    done->setObjectName(QStringLiteral("doneButton"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Return could then
    // press this one; Reload and Save switch it off likewise.
    done->setAutoDefault(false);
    connect(done, &QPushButton::clicked, this, &QDialog::close);
    headerRow->addWidget(done, 0, Qt::AlignVCenter);
    path->setFullText(tierFilePath());
    return header;
}

// The tier's file, or nothing when it cannot be named (the reload shows why).
QString SpellEditorSheet::tierFilePath() const {
    // buildHeader calls this from the constructor, so an error passed on would stop the sheet from
    // being built at all. An empty path leaves the label and its tooltip blank.
    try {
        return store_.spellTierStore().filePath(tier_);
    } catch (const Error&) {
        // Shown by the reload's error instead.
    }
    return {};
}

// Hint row on a faint accent ground.
QWidget* SpellEditorSheet::buildHintRow() {
    auto* hint = new QWidget(this);
    hint->setObjectName(QStringLiteral("hintRow"));
    setBackground(hint, withOpacity(color(ColorRole::accent), 0.07));
    auto* hintRow = new QHBoxLayout(hint);
    hintRow->setContentsMargins(px(16), px(8), px(16), px(8));
    hintRow->setSpacing(px(8));
    auto* info = new QLabel(hint);
    info->setPixmap(pixmap(Symbol::infoCircle, px(14), color(ColorRole::secondaryLabel)));
    auto* hintText = new QLabel(
        QStringLiteral("Direct TOML editor. Or ask orvexnote in the chat — the agent can read + edit this spell with you."),
        hint);
    hintText->setWordWrap(true);
    hintText->setFont(styleFont(TextStyle::caption));
    setTextRole(hintText, ColorRole::secondaryLabel);
    hintRow->addWidget(info, 0, Qt::AlignTop);
    hintRow->addWidget(hintText, 1);
    return hint;
}

// Status row, hidden while there is no status.
QWidget* SpellEditorSheet::buildStatusRow() {
    statusRow_ = new QWidget(this);
    statusRow_->setObjectName(QStringLiteral("statusRow"));
    auto* statusLayout = new QHBoxLayout(statusRow_);
    statusLayout->setContentsMargins(px(16), px(6), px(16), px(6));
    statusLayout->setSpacing(px(6));
    statusIcon_ = new QLabel(statusRow_);
    statusText_ = new QLabel(statusRow_);
    statusText_->setObjectName(QStringLiteral("statusText"));
    statusText_->setFont(styleFont(TextStyle::caption));
    statusText_->setWordWrap(true);
    statusText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusLayout->addWidget(statusIcon_, 0, Qt::AlignTop);
    statusLayout->addWidget(statusText_, 1);
    // A hidden widget takes no space in the column, so the editor has that height until setStatus
    // shows the row.
    statusRow_->hide();
    return statusRow_;
}

// The editor.
QWidget* SpellEditorSheet::buildEditor() {
    auto* editorBox = new QWidget(this);
    auto* editorLayout = new QVBoxLayout(editorBox);
    editorLayout->setContentsMargins(px(8), px(8), px(8), px(8));
    editor_ = new QPlainTextEdit(editorBox);
    editor_->setObjectName(QStringLiteral("tomlEditor"));
    editor_->setFont(monoFont(TextStyle::body));
    editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
    editor_->setTabChangesFocus(false);
    editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    editor_->setMinimumHeight(px(300));
    editorLayout->addWidget(editor_);
    return editorBox;
}

// Footer: "Reload" and "Save".
QWidget* SpellEditorSheet::buildFooter() {
    auto* footer = new QWidget(this);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(px(16), px(10), px(16), px(10));
    reload_ = new QPushButton(QStringLiteral("Reload"), footer);
    reload_->setObjectName(QStringLiteral("reloadButton"));
    reload_->setAutoDefault(false);
    setTextRole(reload_, ColorRole::secondaryLabel);
    QPalette rp = reload_->palette();
    rp.setColor(QPalette::ButtonText, color(ColorRole::secondaryLabel, rp));
    reload_->setPalette(rp);
    save_ = new QPushButton(QStringLiteral("Save"), footer);
    save_->setObjectName(QStringLiteral("saveButton"));
    save_->setAutoDefault(false);
    save_->setDefault(false);
    setAccentFill(save_);
    save_->setToolTip(QStringLiteral("Save (Ctrl+S)"));
    footerRow->addWidget(reload_);
    footerRow->addStretch(1);
    footerRow->addWidget(save_);
    return footer;
}

// "Reload", "Save" and Ctrl+S.
void SpellEditorSheet::connectActions() {
    connect(reload_, &QPushButton::clicked, this, &SpellEditorSheet::reload);
    connect(save_, &QPushButton::clicked, this, &SpellEditorSheet::save);
    auto* saveKey = new QShortcut(QKeySequence::Save, this);
    // The shortcut works wherever the focus is in the sheet and does not look at the Save button;
    // the busy_ check in save is what stops Ctrl+S during a running operation.
    saveKey->setContext(Qt::WindowShortcut);
    connect(saveKey, &QShortcut::activated, this, &SpellEditorSheet::save);
}

// toRawText keeps non-breaking spaces, which toPlainText would turn into plain ones. It marks line
// ends with U+2029 instead of a newline, so the text goes through fileTextFromEditor before it is
// written.
QString SpellEditorSheet::fileText() const { return fileTextFromEditor(editor_->document()->toRawText(), crlf_); }

void SpellEditorSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored; reloading then would overwrite unsaved typing.
    if (!event->spontaneous()) reload();
}

void SpellEditorSheet::setBusy(bool busy) {
    busy_ = busy;
    reload_->setEnabled(!busy);
    save_->setEnabled(!busy);
}

void SpellEditorSheet::reload() {
    if (busy_) return;
    setBusy(true);
    QPointer<SpellEditorSheet> self(this);
    reloadInto(self, store_.spellTierStore(), tier_, [this](const TierTextLoad& load) {
        // Set together with the text it belongs to, so that fileText works with the line endings
        // of this load.
        crlf_ = load.crlf;
        editor_->setPlainText(load.text);
        // Cleared before operationFinished is emitted, so a slot may start the next reload or save
        // right away.
        setBusy(false);
        if (load.error) {
            setStatus(QStringLiteral("Error: ") + *load.error, true);
        } else {
            setStatus(QStringLiteral("Reloaded"), false);
        }
        clearStatusAfterDelay();
        Q_EMIT operationFinished();
    });
}

void SpellEditorSheet::save() {
    if (busy_) return;
    setBusy(true);
    QPointer<SpellEditorSheet> self(this);
    // fileText is evaluated before the coroutine starts, so the save writes the text as it stood
    // at this moment; the editor stays enabled, and later typing waits for the next save.
    saveFrom(self, store_, tier_, fileText(), [this](const std::optional<QString>& error) {
        setBusy(false);
        if (error) {
            setStatus(QStringLiteral("Error: ") + *error, true);
        } else {
            setStatus(QStringLiteral("Saved"), false);
        }
        clearStatusAfterDelay();
        Q_EMIT operationFinished();
    });
}

void SpellEditorSheet::setStatus(const QString& message, bool isError) {
    statusMessage_ = message;
    statusIsError_ = isError;
    // An empty message only hides the row; the old icon and text stay in it, unseen.
    statusRow_->setVisible(!message.isEmpty());
    if (message.isEmpty()) return;
    const QColor tint = color(isError ? ColorRole::red : ColorRole::green, palette());
    statusIcon_->setPixmap(
        pixmap(isError ? Symbol::exclamationmarkTriangle : Symbol::checkmarkCircle, px(13), tint, devicePixelRatioF()));
    statusText_->setText(message);
    QPalette p = statusText_->palette();
    p.setColor(QPalette::WindowText, tint);
    p.setColor(QPalette::Text, tint);
    statusText_->setPalette(p);
}

void SpellEditorSheet::clearStatusAfterDelay() {
    // One timer per call, owned by the sheet (it dies with it); none is cancelled, and
    // an error is left for the next reload or save to replace.
    QTimer::singleShot(timings().statusClearMs, this, [this] {
        // Judged by the status shown when the timer fires: if a save fails before the timer of an
        // earlier "Reloaded" runs out, the error stays.
        if (!statusIsError_) setStatus(QString(), false);
    });
}

}  // namespace qn::ui
