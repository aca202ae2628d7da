/*
 * Shows the store's active session and lets the user stop it. The constructor builds every widget
 * once; from then on session signals lead to redraw(), which sets texts and visibility afresh from
 * the session's state. bindSession() moves the signal connections when the store's session
 * changes, and the presence watch closes the window when the session goes away. Stopping is handed
 * to CaptureStart, which clears the store's session after the save, and that change comes back
 * here as the signal to close. The time counts ticks since the view was shown, not the length of
 * the recording.
 */
#include "ui/capture/LiveRecordingWindowView.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/capture/LiveTranscriptionSession.h"
#include "app/store/AppStore.h"
#include "ui/Icons.h"
#include "ui/MonospaceFont.h"
#include "ui/Theme.h"
#include "ui/Timings.h"
#include "ui/blocks/BlockWidgets.h"
#include "ui/capture/CaptureColors.h"
#include "ui/capture/CaptureStart.h"
#include "ui/capture/PulsingDot.h"

namespace qn::ui {

namespace {

QLabel* label(const QString& text, TextStyle style, QWidget* parent, QFont::Weight weight = QFont::Normal) {
    auto* l = new QLabel(text, parent);
    l->setFont(styleFont(style, weight));
    // Plain text keeps characters such as "<" in an error or a language name from being read as
    // markup.
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLabel* symbol(Symbol s, double sizePt, const QColor& tint, QWidget* parent, const QString& name = {}) {
    auto* l = new QLabel(parent);
    if (!name.isEmpty()) l->setObjectName(name);
    // The tint and the screen's pixel ratio are baked into the picture here, so a later change of
    // either needs a new pixmap.
    l->setPixmap(pixmap(s, px(sizePt), tint, parent->devicePixelRatioF()));
    return l;
}

// A bar on the window's own ground (its header and footer).
QWidget* bar(QWidget* parent, const QString& name) {
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    // A plain child widget paints no background by itself; without this the role set below would
    // have no effect.
    w->setAutoFillBackground(true);
    w->setBackgroundRole(QPalette::Window);
    return w;
}

// A scroll area of one selectable text that fills its width.
QScrollArea* textArea(QWidget* parent, QLabel** text, double minPt, double maxPt, const QString& name) {
    // Hands the inner label back through `text`; the label belongs to the holder, and the holder
    // to the area, so the caller must not delete it. The label's parent layout is a QVBoxLayout,
    // which buildTranscriptPane() relies on.
    auto* area = new QScrollArea(parent);
    area->setObjectName(name);
    // Makes the holder follow the viewport's width, so the text wraps there. With the horizontal
    // bar off, a wider holder would be cut with no way to reach the rest.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);  // visible indicators
    area->setMinimumHeight(px(minPt));
    area->setMaximumHeight(px(maxPt));
    auto* holder = new QWidget(area);
    auto* v = new QVBoxLayout(holder);
    v->setContentsMargins(px(12), px(10), px(12), px(10));
    *text = new QLabel(holder);
    (*text)->setWordWrap(true);
    (*text)->setTextFormat(Qt::PlainText);
    (*text)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    (*text)->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    v->addWidget(*text);
    // Takes up the spare height, so a short text stays at the top.
    v->addStretch(1);
    area->setWidget(holder);
    return area;
}

// Digits of equal width keep the time from shifting as it ticks. Only the size comes from the
// style's font, in the unit that font uses: pixels when set, else points.
QFont monoDigits(TextStyle style) {
    QFont f = fixedPitchFont();
    const QFont base = styleFont(style, QFont::DemiBold);
    if (base.pixelSize() > 0) f.setPixelSize(base.pixelSize());
    else f.setPointSizeF(base.pointSizeF());
    f.setWeight(QFont::DemiBold);
    return f;
}

}  // namespace

LiveRecordingWindowView::LiveRecordingWindowView(AppStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("liveRecordingWindowView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("sessionContent"));
    outer->addWidget(content_);
    auto* v = new QVBoxLayout(content_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    // The build calls come before connectStore() and bindSession(), because redraw() uses the
    // widgets they create without checking for null.
    v->addWidget(buildHeader());
    v->addWidget(buildErrorLine());
    v->addWidget(separatorLine(content_));
    v->addWidget(buildTranscriptPane());
    v->addWidget(buildTranslationPane());
    // Flexible space, then a divider above the footer.
    v->addSpacing(px(12));
    v->addStretch(1);
    v->addWidget(separatorLine(content_));
    v->addWidget(buildFooter());
    addStopShortcuts();
    connectStore();
    // Records the state at opening. Without it, the end of a session that was already active would
    // be the first value the watch sees, and a first value never closes the window.
    presence_.update(store_.activeSession() != nullptr);
    // Picks up a session that became active before this view existed, for which no change signal
    // will come.
    bindSession();
}

// The source, the batch tag and the time on screen, after the pulsing dot.
QWidget* LiveRecordingWindowView::buildHeader() {
    const QColor red = recordingRed(palette());
    const QColor secondary = color(ColorRole::secondaryLabel, palette());
    QWidget* header = bar(content_, QStringLiteral("recordingHeader"));
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(px(14), px(10), px(14), px(10));
    h->setSpacing(px(8));
    h->addWidget(new PulsingDot(red, 8, header), 0, Qt::AlignVCenter);
    sourceLabel_ = label(QString(), TextStyle::body, header, QFont::Bold);
    sourceLabel_->setObjectName(QStringLiteral("sourceName"));
    h->addWidget(sourceLabel_);
    batchTag_ = label(QString::fromUtf8("· Batch"), TextStyle::caption, header);
    batchTag_->setObjectName(QStringLiteral("batchTag"));
    setTextColor(batchTag_, secondary);
    h->addWidget(batchTag_);
    h->addStretch(1);
    elapsedLabel_ = new QLabel(elapsedText(0), header);
    // A widget name for lookup, separate from the indicator's own time label, which counts
    // independently of this one.
    elapsedLabel_->setObjectName(QStringLiteral("windowElapsed"));
    elapsedLabel_->setFont(monoDigits(TextStyle::body));
    setTextColor(elapsedLabel_, red);
    h->addWidget(elapsedLabel_);
    return header;
}

// The last chunk's error, at most three lines, on an orange tint.
QWidget* LiveRecordingWindowView::buildErrorLine() {
    const QColor orange = warningOrange(palette());
    errorLine_ = new QWidget(content_);
    errorLine_->setObjectName(QStringLiteral("chunkErrorLine"));
    setBackground(errorLine_, withOpacity(orange, 0.08));
    auto* h = new QHBoxLayout(errorLine_);
    h->setContentsMargins(px(14), px(6), px(14), px(6));
    h->setSpacing(px(6));
    h->addWidget(symbol(Symbol::exclamationmarkOctagonFill, 12, orange, errorLine_), 0, Qt::AlignTop);
    errorText_ = label(QString(), TextStyle::caption, errorLine_);
    errorText_->setObjectName(QStringLiteral("chunkErrorText"));
    errorText_->setWordWrap(true);
    setTextColor(errorText_, orange);
    // At most three lines of the error.
    errorText_->setMaximumHeight(errorText_->fontMetrics().lineSpacing() * 3);
    h->addWidget(errorText_, 1);
    return errorLine_;
}

// The "Transcript" title above the live text; the start-up and batch layouts sit in
// the same area, above the text.
QWidget* LiveRecordingWindowView::buildTranscriptPane() {
    const QColor secondary = color(ColorRole::secondaryLabel, palette());
    auto* pane = new QWidget(content_);
    auto* pv = new QVBoxLayout(pane);
    pv->setContentsMargins(px(14), px(10), px(14), px(4));
    pv->setSpacing(px(6));
    auto* title = new QWidget(pane);
    auto* th = new QHBoxLayout(title);
    th->setContentsMargins(0, 0, 0, 0);
    th->setSpacing(px(5));
    th->addWidget(symbol(Symbol::waveformAndMic, 12, secondary, title));
    QLabel* t = label(QStringLiteral("Transcript"), TextStyle::caption, title, QFont::Bold);
    setTextColor(t, secondary);
    th->addWidget(t);
    th->addStretch(1);
    pv->addWidget(title);
    transcriptArea_ = textArea(pane, &transcriptLabel_, 140, 260, QStringLiteral("transcriptArea"));
    transcriptLabel_->setObjectName(QStringLiteral("transcriptText"));
    transcriptLabel_->setFont(styleFont(TextStyle::body));
    // followEnd() depends on this: without the watch, the area would scroll only as far as the
    // text that was already laid out.
    watchRange(transcriptArea_);
    setBackground(transcriptArea_->viewport(), withOpacity(color(ColorRole::label, palette()), 0.04));
    auto* holder = transcriptArea_->widget();
    // The cast holds because textArea() gives its holder a QVBoxLayout; a change of layout there
    // must be made here too.
    auto* hv = static_cast<QVBoxLayout*>(holder->layout());
    // Positions 0 and 1 put both rows before the transcript label. The three share the area, and
    // redraw() shows exactly one of them at a time.
    hv->insertWidget(0, buildStartupRow(holder));
    hv->insertWidget(1, buildBatchNote(holder));
    pv->addWidget(transcriptArea_);
    return pane;
}

// The engine's start-up: spinner, status and the first-load hint.
QWidget* LiveRecordingWindowView::buildStartupRow(QWidget* holder) {
    startupRow_ = new QWidget(holder);
    startupRow_->setObjectName(QStringLiteral("startupRow"));
    auto* h = new QHBoxLayout(startupRow_);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(px(10));
    h->addWidget(new Spinner(14, startupRow_), 0, Qt::AlignTop);
    auto* col = new QVBoxLayout();
    col->setSpacing(px(4));
    startupStatus_ = label(QString(), TextStyle::body, startupRow_);
    startupStatus_->setObjectName(QStringLiteral("startupStatus"));
    // Lets a long status wrap beside the spinner; otherwise its full length would set a minimum
    // width for the pane.
    startupStatus_->setWordWrap(true);
    col->addWidget(startupStatus_);
    startupHint_ = label(QStringLiteral("First-time model load can take a minute. Subsequent recordings are instant."),
                         TextStyle::caption, startupRow_);
    startupHint_->setObjectName(QStringLiteral("startupHint"));
    startupHint_->setWordWrap(true);
    setTextColor(startupHint_, color(ColorRole::secondaryLabel, palette()));
    col->addWidget(startupHint_);
    h->addLayout(col, 1);
    return startupRow_;
}

// A batch recording's status and the note that its transcript comes at the end.
QWidget* LiveRecordingWindowView::buildBatchNote(QWidget* holder) {
    batchNote_ = new QWidget(holder);
    batchNote_->setObjectName(QStringLiteral("batchNote"));
    auto* bv = new QVBoxLayout(batchNote_);
    bv->setContentsMargins(0, 0, 0, 0);
    bv->setSpacing(px(6));
    auto* row = new QHBoxLayout();
    row->setSpacing(px(6));
    row->addWidget(symbol(Symbol::waveform, 14, recordingRed(palette()), batchNote_));
    batchStatus_ = label(QString(), TextStyle::body, batchNote_);
    batchStatus_->setObjectName(QStringLiteral("batchStatus"));
    row->addWidget(batchStatus_, 1);
    bv->addLayout(row);
    QLabel* note = label(QStringLiteral("Transcript appears after you stop recording."), TextStyle::caption, batchNote_);
    QFont italic = note->font();
    italic.setItalic(true);
    note->setFont(italic);
    setTextColor(note, color(ColorRole::secondaryLabel, palette()));
    bv->addWidget(note);
    return batchNote_;
}

// The rolling translation under its language, folded by the toggle.
QWidget* LiveRecordingWindowView::buildTranslationPane() {
    translationPane_ = new QWidget(content_);
    translationPane_->setObjectName(QStringLiteral("translationPane"));
    auto* pv = new QVBoxLayout(translationPane_);
    pv->setContentsMargins(px(14), px(8), px(14), px(4));
    pv->setSpacing(px(6));
    pv->addWidget(buildTranslationToggle());
    const QColor purple = translationPurple(palette());
    translationArea_ = textArea(translationPane_, &translationLabel_, 80, 160, QStringLiteral("translationArea"));
    translationLabel_->setObjectName(QStringLiteral("translationText"));
    translationLabel_->setFont(styleFont(TextStyle::body));
    watchRange(translationArea_);
    translationArea_->setFrameShape(QFrame::Box);
    // The selector names this one area, so the border does not spread to scroll areas or other
    // widgets inside it. HexArgb is needed because the default colour name drops the alpha, which
    // would draw the border at full strength.
    translationArea_->setStyleSheet(QStringLiteral("QScrollArea#translationArea { border: 1px solid %1; }")
                                        .arg(withOpacity(purple, 0.2).name(QColor::HexArgb)));
    setBackground(translationArea_->viewport(), withOpacity(purple, 0.06));
    pv->addWidget(translationArea_);
    return translationPane_;
}

// The flat button that folds the translation: bubble, language, chevron.
QPushButton* LiveRecordingWindowView::buildTranslationToggle() {
    const QColor purple = translationPurple(palette());
    translationToggle_ = new QPushButton(translationPane_);
    translationToggle_->setObjectName(QStringLiteral("translationToggle"));
    translationToggle_->setFlat(true);
    translationToggle_->setAutoDefault(false);
    translationToggle_->setCursor(Qt::PointingHandCursor);
    auto* h = new QHBoxLayout(translationToggle_);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(px(5));
    QLabel* bubble = symbol(Symbol::characterBubbleFill, 12, purple, translationToggle_);
    // The labels lie on top of the button and would take the mouse for themselves; with this,
    // hover and clicks over them reach the button.
    bubble->setAttribute(Qt::WA_TransparentForMouseEvents);
    h->addWidget(bubble);
    translationLanguage_ = label(QString(), TextStyle::caption, translationToggle_, QFont::Bold);
    translationLanguage_->setObjectName(QStringLiteral("translationLanguage"));
    translationLanguage_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextColor(translationLanguage_, purple);
    h->addWidget(translationLanguage_);
    h->addStretch(1);
    translationChevron_ = new QLabel(translationToggle_);
    translationChevron_->setObjectName(QStringLiteral("translationChevron"));
    translationChevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
    h->addWidget(translationChevron_);
    // A push button sizes itself from its own text and icon, both empty here, and not from a
    // layout placed inside it. The height is therefore taken from the language label plus a
    // margin.
    translationToggle_->setMinimumHeight(translationLanguage_->sizeHint().height() + px(6));
    connect(translationToggle_, &QPushButton::clicked, this, &LiveRecordingWindowView::toggleTranslation);
    return translationToggle_;
}

// The status of the session and "Stop & Save".
QWidget* LiveRecordingWindowView::buildFooter() {
    const QColor red = recordingRed(palette());
    QWidget* footer = bar(content_, QStringLiteral("recordingFooter"));
    auto* h = new QHBoxLayout(footer);
    h->setContentsMargins(px(14), px(10), px(14), px(10));
    h->setSpacing(px(8));
    footerSpinner_ = new Spinner(12, footer);
    h->addWidget(footerSpinner_);
    footerStatus_ = label(QString(), TextStyle::caption, footer);
    footerStatus_->setObjectName(QStringLiteral("footerStatus"));
    setTextColor(footerStatus_, color(ColorRole::secondaryLabel, palette()));
    h->addWidget(footerStatus_, 1);
    stopButton_ = new QPushButton(QStringLiteral("Stop && Save"), footer);  // "&&": a lone "&" marks a shortcut key
    stopButton_->setObjectName(QStringLiteral("stopAndSave"));
    // In a dialog, an auto-default button can be pressed by a plain Return; stopping should need a
    // click or the shortcut.
    stopButton_->setAutoDefault(false);
    stopButton_->setIcon(QIcon(pixmap(Symbol::stopCircleFill, px(14), QColor(Qt::white), devicePixelRatioF())));
    stopButton_->setToolTip(QStringLiteral("Ctrl+Return"));
    QPalette p = stopButton_->palette();
    p.setColor(QPalette::Button, red);
    // The icon above is drawn in white for the same reason, as it does not follow the palette's
    // text colour.
    p.setColor(QPalette::ButtonText, Qt::white);  // white on the recording red, in both appearances
    stopButton_->setPalette(p);
    connect(stopButton_, &QPushButton::clicked, this, &LiveRecordingWindowView::stopSession);
    h->addWidget(stopButton_);
    return footer;
}

// Ctrl+Return and Ctrl+Enter anywhere in the window press "Stop & Save".
void LiveRecordingWindowView::addStopShortcuts() {
    // Qt reports the main Return key and the keypad's Enter as different keys, so each needs its
    // own shortcut.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* s = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, [this] {
            // The shortcut belongs to the view and not to the button, so it still fires when the
            // button is hidden (no session) or disabled (a stop is running) and has to check both.
            if (stopButton_->isVisible() && stopButton_->isEnabled()) stopSession();
        });
    }
}

// The ticking time, and the store's session: a new one is shown, its end closes the
// window.
void LiveRecordingWindowView::connectStore() {
    connect(&ticker_, &QTimer::timeout, this, [this] {
        // Adds one per tick and reads no clock, so the figure is a tick count shown as minutes and
        // seconds.
        ++elapsed_;
        elapsedLabel_->setText(elapsedText(elapsed_));
    });
    connect(&store_, &AppStore::activeSessionChanged, this, [this] {
        const bool present = store_.activeSession() != nullptr;
        // Must see each change, including the arrival of a session, since it compares with the
        // value it was last given.
        if (presence_.update(present)) {
            ticker_.stop();
            // When the view sits inside a larger window, that window has to close; closing the
            // view alone would leave an empty frame. When the view is itself the window, it closes
            // directly.
            if (QWidget* w = window(); w && w != this) {
                w->close();
            } else {
                close();
            }
            // Skips bindSession(), whose redraw would blank the content just as the window goes
            // away.
            return;
        }
        bindSession();
    });
}

LiveRecordingWindowView::~LiveRecordingWindowView() = default;

// The pointer is borrowed from the store and is null when nothing is recording. Fetch it anew
// where it is needed and do not keep it across a session change.
LiveTranscriptionSession* LiveRecordingWindowView::session() const { return store_.activeSession().get(); }

QString LiveRecordingWindowView::transcriptText() const { return transcriptLabel_->text(); }

// Safe to call repeatedly for the same session: the connections are made only when the session
// differs from the bound one, so no signal is connected twice, while the redraw runs every time.
void LiveRecordingWindowView::bindSession() {
    LiveTranscriptionSession* s = session();
    if (bound_ != s) {
        // Cuts every connection from the old session to this view; otherwise its late signals
        // would still redraw and scroll a view that now shows another session.
        if (bound_) disconnect(bound_, nullptr, this, nullptr);
        // Read before bound_ is replaced, as the ticker decision below needs to know whether a
        // session was already on screen.
        const bool wasShowing = bound_ != nullptr;
        bound_ = s;
        if (s) {
            connect(s, &LiveTranscriptionSession::statusMessageChanged, this, &LiveRecordingWindowView::redraw);
            connect(s, &LiveTranscriptionSession::startupPhaseChanged, this, &LiveRecordingWindowView::redraw);
            connect(s, &LiveTranscriptionSession::chunkErrorChanged, this, &LiveRecordingWindowView::redraw);
            connect(s, &LiveTranscriptionSession::liveTranscriptChanged, this, [this] {
                // The text has to be set before the scroll, since followEnd() waits for the range
                // that the new text produces.
                redraw();
                followEnd(transcriptArea_);
            });
            connect(s, &LiveTranscriptionSession::liveTranslationChanged, this, [this] {
                redraw();
                // A folded area is hidden, so there is no end to follow.
                if (showTranslation_) followEnd(translationArea_);
            });
            // A stop can begin outside this window, for instance when the program ends. A view
            // bound during such a stop then shows the saving state and does not offer the button
            // again.
            if (CaptureStart::isStopping(s)) isStopping_ = true;
            // The session's content comes on screen: its count starts from nothing.
            if (!wasShowing && isVisible()) startTicker();
        } else {
            ticker_.stop();
        }
    }
    redraw();
}

// Derives the display from the session and from the view's own flags, so callers change state
// first and then call this. It is the handler for status, start-up and error changes, and runs
// after text changes, folding and stopping too.
void LiveRecordingWindowView::redraw() {
    LiveTranscriptionSession* s = session();
    content_->setVisible(s != nullptr);
    if (!s) {
        // With the content hidden, an explicit tiny minimum lets the view shrink to almost
        // nothing.
        setMinimumSize(1, 1);
        return;
    }
    // Zero removes that explicit minimum, so the layout's own minimum size applies again.
    setMinimumSize(0, 0);
    const QColor secondary = color(ColorRole::secondaryLabel, palette());
    const QColor tertiary = color(ColorRole::tertiaryLabel, palette());

    sourceLabel_->setText(sourceName(s->config().source));
    batchTag_->setVisible(!s->mode().isLive());

    const std::optional<QString>& error = s->chunkError();
    errorLine_->setVisible(error.has_value());
    // Without an error the text is emptied as well as hidden, so an old message cannot reappear
    // with the next one.
    errorText_->setText(error.value_or(QString()));

    const TranscriptLayout layout = transcriptLayout(s->mode(), s->startupPhase());
    transcriptLabel_->setVisible(layout == TranscriptLayout::transcript);
    startupRow_->setVisible(layout == TranscriptLayout::startup);
    batchNote_->setVisible(layout == TranscriptLayout::batch);
    if (layout == TranscriptLayout::transcript) {
        // Starts from a fresh font on each pass; reusing the label's font would leave real text in
        // the placeholder's italics.
        QFont f = styleFont(TextStyle::body);
        if (s->liveTranscript().isEmpty()) {
            f.setItalic(true);
            transcriptLabel_->setText(QString::fromUtf8("Listening…"));
            setTextColor(transcriptLabel_, tertiary);
        } else {
            transcriptLabel_->setText(s->liveTranscript());
            setTextColor(transcriptLabel_, color(ColorRole::label, palette()));
        }
        transcriptLabel_->setFont(f);
    } else if (layout == TranscriptLayout::startup) {
        startupStatus_->setText(s->statusMessage());
        // The row stays on screen when the phase reaches ready, but the hint goes.
        startupHint_->setVisible(showsFirstLoadHint(s->startupPhase()));
    } else {
        // The session's own status comes first; the fixed wording only fills an empty one.
        batchStatus_->setText(s->statusMessage().isEmpty() ? QString::fromUtf8("Recording…") : s->statusMessage());
    }

    const bool translation = showsTranslationPane(*s);
    translationPane_->setVisible(translation);
    if (translation) {
        translationLanguage_->setText(s->config().targetLanguage);
        // The pixmap is drawn again on each pass, which keeps the arrow in step with the fold: up
        // while the text is open, down while it is folded.
        translationChevron_->setPixmap(pixmap(showTranslation_ ? Symbol::chevronUp : Symbol::chevronDown, px(11), secondary,
                                              devicePixelRatioF()));
        // Folding hides only the text area; the toggle stays, so the translation can be opened
        // again.
        translationArea_->setVisible(showTranslation_);
        QFont f = styleFont(TextStyle::body);
        if (s->liveTranslation().isEmpty()) {
            f.setItalic(true);
            translationLabel_->setText(QString::fromUtf8("Translation will appear here…"));
            setTextColor(translationLabel_, tertiary);
        } else {
            translationLabel_->setText(s->liveTranslation());
            setTextColor(translationLabel_, color(ColorRole::label, palette()));
        }
        translationLabel_->setFont(f);
    }

    // A recording whose source went away stopped then: its time stops with it.
    if (s->sourceLost()) ticker_.stop();
    footerSpinner_->setVisible(isStopping_);
    // While stopping, a status from the session takes precedence, and "Saving…" stands in only
    // when there is none.
    footerStatus_->setText(isStopping_ && s->statusMessage().isEmpty() ? QString::fromUtf8("Saving…") : s->statusMessage());
    stopButton_->setEnabled(!isStopping_);
}

// Scrolls in two steps. If the range ends at 300 and new text will extend it to 320, the bar goes
// to 300 now, and the handler set up by watchRange() moves it to 320 when the new range arrives.
void LiveRecordingWindowView::followEnd(QScrollArea* area) {
    // The new text is laid out later: the area follows once its range has grown.
    area->setProperty("followEnd", true);
    QScrollBar* bar = area->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void LiveRecordingWindowView::watchRange(QScrollArea* area) {
    QScrollBar* bar = area->verticalScrollBar();
    // With the area as context, the connection ends when the area is destroyed, so the captured
    // pointers are not used after that.
    connect(bar, &QScrollBar::rangeChanged, area, [area, bar](int, int max) {
        // A range change that no new text asked for, such as one from resizing the window, leaves
        // the reader's position alone.
        if (!area->property("followEnd").toBool()) return;
        // The mark serves for one range change; left set, it would pull the reader to the end at
        // later ones too.
        area->setProperty("followEnd", false);
        bar->setValue(max);
    });
}

void LiveRecordingWindowView::toggleTranslation() {
    showTranslation_ = !showTranslation_;
    redraw();
}

void LiveRecordingWindowView::startTicker() {
    elapsed_ = 0;
    elapsedLabel_->setText(elapsedText(0));
    // Placed after the reset, so a view shown during a stop, or after the source was lost, reads
    // "00:00" and stays there.
    if (isStopping_ || (session() && session()->sourceLost())) return;
    ticker_.start(timings().recordingTickMs);
}

void LiveRecordingWindowView::stopSession() {
    const std::shared_ptr<LiveTranscriptionSession>& s = store_.activeSession();
    // The button and the shortcuts both lead here; the flag makes a second press do nothing, and a
    // session that has already gone is ignored.
    if (isStopping_ || !s) return;
    // Set before redraw(), which reads it to disable the button and show the spinner.
    isStopping_ = true;
    ticker_.stop();
    redraw();
    // Not bound to the window: the stop goes on when the window closes.
    CaptureStart::stop(store_, s);
}

void LiveRecordingWindowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each showing counts from zero again, as hiding stops the ticker. Without a session the time
    // waits for bindSession() to start it.
    if (session()) startTicker();
}

void LiveRecordingWindowView::hideEvent(QHideEvent* event) {
    ticker_.stop();
    QWidget::hideEvent(event);
}

void LiveRecordingWindowView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) recolour();
}

void LiveRecordingWindowView::recolour() {
    // An empty palette drops the colours the label was given and lets it inherit from the new
    // appearance, before the red for that appearance is set on it.
    elapsedLabel_->setPalette(QPalette());
    setTextColor(elapsedLabel_, recordingRed(palette()));
}

}  // namespace qn::ui
