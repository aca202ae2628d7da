#pragma once

#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/TestSeams.h"
#include "ui/HeldKeys.h"
#include "ui/TextFieldMenu.h"

namespace qn::ui {

class MarkdownHighlighter;
class QNTextView;

// The editor-wide "mdFocusChanged" notice: a text block's view gained the keyboard focus
// (the view) or the focused one let go (nullptr). The card editor's formatting state and
// the formatting bar listen to it.
class MDFocus : public QObject {
    Q_OBJECT
public:
    static MDFocus& instance();

Q_SIGNALS:
    void mdFocusChanged(qn::ui::QNTextView* view);
};

// The text view of a text block: plain text, no scrolling of its own (its height follows
// the text), focus tracking, the formatting shortcuts Ctrl+B, Ctrl+I, Ctrl+K, and large
// pastes reported after the normal paste. Its context menu is a text edit's
// (createTextEditMenu, shown by the paste guard) with the entries set by setMenuEntries.
class QNTextView : public QTextEdit, public ContextMenuEntries, public JudgesItsPastes, public HoldsInput {
    Q_OBJECT
public:
    // Where a paste landed and what it was: start in the text, the text as inserted,
    // the clipboard text as it came.
    using LargePasteHandler = std::function<void(qsizetype start, const QString& inserted, const QString& raw)>;

    explicit QNTextView(QWidget* parent = nullptr);
    // A focused view that goes lets go of the focus first.
    ~QNTextView() override;

    // The text view that holds the keyboard focus, or nothing.
    static QNTextView* current();

    // The text as the block stores it: paragraphs joined by "\n", other characters as typed
    // (with the part still to load, see isLoading()).
    QString text() const;
#ifdef QN_TEST_SEAMS
    // Whether text() also reads the document whole and stops the process when the two
    // differ (the widget tests turn it on).
    static bool& checkFollowedText();
#endif
    // Replaces the text; the caret and selection stay beside the characters they were
    // beside (CaretMap). A long text set into an empty view goes in in pieces (see
    // kLoadPieceChars).
    void replaceText(const QString& text);

    // A text of more than two pieces of this many characters set into an empty view, or
    // pasted, goes in a piece at a time from the event loop (opening a large card or
    // pasting a long log never waits for all of it); text() holds the whole text meanwhile.
    // A paste's line ends are made what the document makes of them (CR LF and CR: LF)
    // before it is cut in pieces, so the text is the same before and after each piece. The
    // pieces never move the caret off the text around it: a caret at the end of what is in
    // stays at the end as pieces come, a selection reaching that end grows with them, one
    // starting there does not.
    // While a text goes in, every input to the view waits behind it, in its order, and acts
    // once its last piece is in (a paste's after its report), exactly as if the text had
    // gone in at once: keys and input method text, undo (a paste is one undo step, undone
    // and redone whole), a paste key or a middle-click (the paste guard leaves them to the
    // view, HoldsInput), mouse presses, releases, double clicks and drags, and drops (their
    // data copied as they are dropped). So the window's thread never puts a long text in at
    // once, nor lays it out whole, for an input (Ctrl+End on a card that just opened, a
    // second paste): it goes on a piece per turn of the event loop, and Quit, a signal or a
    // window's events are answered meanwhile. A click acts where it pointed in the text when
    // it was made, whatever came in since: beside the character after the point (text that
    // comes in before that character pushes it on), or, at the end of what is in (nothing
    // after it yet), after the last character in (the text still to come goes after it).
    // Input method text being composed waits in its order too (the composition shows once
    // the text is in). The context menu opens at once; the command chosen from it waits
    // like the keys that do the same (undo, redo, cut, copy, paste, delete, select all:
    // select all selects the whole text), the row's commands on the text with it
    // (afterHeldInput); copying a link's location acts at once. A formatting command from
    // the window's bar first puts the rest in at once (finishPieces()), then the input that
    // waited, so it acts on the whole text.
    // The program's end (QuitFlush's held input) and a card left meanwhile type the keys
    // that waited into the whole text as if it had been in at once, without laying it out
    // (unless one of them is the view's own, see landHeld(); at the end a paste key pastes
    // nothing):
    // a paste still going in is kept whole, as text() has it (and as the notebook holds it),
    // with the keys typed after it; it is no longer reported as a large paste then, and
    // once the program ends no more of it goes into the document.
    static constexpr int kLoadPieceChars = 64 * 1024;
    // Whether pieces of such a text are still to go in.
    bool isLoading() const { return !loadRest_.isEmpty(); }
    // Inside the insertion of a piece: the document grows, the text does not change.
    bool isLoadingPiece() const { return loadingPiece_; }
    // Puts every piece still to come in now (before an edit of the user's), and types the
    // keys that waited for them.
    void finishPieces();
    // Types the keys that wait for a text going in now, as they would be typed with the
    // text in at once (a card left meanwhile keeps them), into the whole text without
    // laying it out, formatting keys, drops and the undo steps of the input held with them,
    // unless one of them needs the view itself (paging, a paste, an undo of a step before
    // the input held, a row's command: then the rest of the text is put in first).
    void landHeld();
    // Whether input to the view waits for a text going in (see kLoadPieceChars).
    bool holdsInput() const { return isLoading() || !held_.empty(); }
    // Holds a paste key or a mouse button's event the paste guard would act on, while the
    // view holds its input.
    bool holdInput(QWidget* watched, QEvent* event) override;
    // Whether a paste goes in piece by piece (keys typed meanwhile wait for it).
    bool isPasting() const { return pasteAt_.has_value(); }

    void setOnLargePaste(LargePasteHandler handler) { onLargePaste_ = std::move(handler); }
    // Asked as a paste is about to go in (its text may have been waited for): false, and
    // nothing is inserted. Without one, a paste goes into an enabled, editable view only.
    using PasteAdmission = std::function<bool()>;
    void setPasteAdmission(PasteAdmission admission) { admitPaste_ = std::move(admission); }

    // Adds the entries of the row the view sits in to its context menu, after the text's.
    void setMenuEntries(std::function<void(QMenu*)> entries) { menuEntries_ = std::move(entries); }
    // Adds the row's entries; while the view holds its input, the text's entries wait
    // behind it when chosen (the rest of the text is not put in for the menu).
    void addContextMenuEntries(QMenu* menu) override;
    // Runs `command` (one that changes the text, from outside the view: a menu's) now, or,
    // while the view holds its input, in its turn after it.
    void afterHeldInput(std::function<void()> command);

    // The editor font: the text's font and the highlighter's base.
    void setEditorFont(const QFont& font);
    MarkdownHighlighter* highlighter() const { return highlighter_; }
    // Marks the misspelt words of the part of the text in view, with a screenful above and
    // below it, now (normally a moment after the last change, or after the view shows a
    // part not checked yet): marking costs what is on screen, whatever the text's length.
    // A view showing nothing of its text has no marks. A part longer than kSpellAsideChars
    // is checked on a worker and marked when the check comes back.
    void checkSpelling();
    static constexpr qsizetype kSpellAsideChars = 4 * 1024;
    // How long spell checking waits after a change (tests change it).
    static QN_SEAM(int) spellDelayMs();
    // How long a part that came into view waits for its check (scrolling goes on meanwhile).
    static constexpr int kSpellScrollDelayMs = 100;

    // The height the view wants: the text's used height + 16 points, at least 60. Lays
    // out the whole text first.
    int wantedHeight() const;
    // How many characters of text not laid out yet a height report lays out at once; of a
    // longer rest the view takes the height of the part laid out so far, and the rest is
    // laid out in steps from the event loop (each step reports the height again, the last
    // one wantedHeight()).
    static constexpr int kExactLayoutChars = 64 * 1024;
    // Whether the whole text is laid out (the height reported is wantedHeight()).
    bool isLaidOut() const;

    // Whether the view wraps anywhere, not at word boundaries: its text holds a word longer
    // than longwords::longestWord (see LongWords.h), or held one since a paste or a drop put
    // it in (undo and redo keep the mode, so a redo of such a paste is laid out as fast).
    // Set as a text goes in, before it is laid out; a text set whole, or replaced by one
    // without such a word, takes the mode it needs.
    bool wrapsAnywhere() const { return wordWrapMode() == QTextOption::WrapAnywhere; }

    // Whether a drag carries a block of the card editor (never inserted as text).
    static bool isBlockDrag(const QMimeData* mime);
    // The MIME type of such drags.
    static QString blockMimeType();

Q_SIGNALS:
    // The wanted height moved by more than one point.
    void heightWanted(int height);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Sets `text` into the empty view: its first piece now, the rest from the event loop.
    void startLoading(const QString& text);
    void loadPiece();
    // Inserts `piece` at the end of the document as no edit of the user's (nothing to undo),
    // the user's caret kept as loadPiece() says.
    void appendPiece(const QString& piece);
    // Wraps anywhere from now on when `inserted`, put over the selection, makes a word
    // longer than longwords::longestWord.
    void wrapFor(QStringView inserted);
    void startPaste(const QString& text, const QString& raw);
    void pastePiece();
    void endPaste(bool whole);
    // Makes the paste going in a text going in at the end: the document keeps what comes
    // before where the paste goes on, the rest of the paste and the text after it are the
    // part still to go in. Nothing is reported of it any more.
    void pasteToLoad();
    // Keeps `event`, an input while a text goes in, to act once it is in; a pointer's (a
    // mouse button, a drop) with the place in the text it points at.
    void hold(const QEvent* event);
    void holdPointer(const QEvent* event, QPointF at, std::unique_ptr<QMimeData> dropped = nullptr);
    // Acts on the input that waited for the text going in, in its order.
    void playHeld();
    // The program ends: the input that waited is typed (a paste key among it pastes
    // nothing), a paste going in kept as text() has it.
    void landForEnd();
    // The whole text with the input that waited typed into it aside, the part still to go
    // in with it, without laying out the whole text (the caret at [anchor, position) of the
    // whole text first); nothing when an input needs the view's own state (an undo of a
    // step before the input held).
    std::optional<QString> typedAside(int anchor, int position);
    // Reports [start, end) as the text a paste of `raw` inserted, if it was a large one.
    void reportPaste(int start, int end, const QString& raw);
    // Takes a replacement while pieces are still to go in; false when the change lies
    // wholly in the part already in the document (then it is made there as usual).
    bool replaceWhileLoading(const QString& now, const QString& text, qsizetype head, qsizetype tail);
    void restoreSelection(int anchor, int position);
    // Page Up (-1) and Page Down (1): the caret moves by the height of the part of the text
    // in sight, keeping its place across the line, and the scroll area showing the view
    // scrolls by as much, so the caret stays where it was on screen. A hit test each: the
    // cost is the part that comes into view, never the text above it (Qt's own paging
    // walks the lines one by one over the view's height, here the whole text's).
    void pageBy(int direction, QTextCursor::MoveMode mode);
    // The height the user sees of the text at once: the viewport of the scroll area the
    // view sits in (the card editor's), else its own.
    int sightHeight() const;
    static QCoro::Task<void> checkSpellingAside(QPointer<QNTextView> self, quint64 check, int revision, int from,
                                                QString text);
    // Marks `misspelt` (ranges of the text from `from` on).
    void markMisspellings(const QList<std::pair<int, int>>& misspelt, int from);
    // The positions of the first and last character in view, with `lines` lines and
    // `screens` times the part in view more above and below, or (-1, -1) when none is.
    std::pair<int, int> shownRange(int lines, int screens) const;
    void reportHeight();
    // The used height of the text (exact), or of its part laid out so far (not exact;
    // `laidTo` is where that part ends, -1 when exact).
    double usedHeight(bool* exact, int* laidTo) const;

    LargePasteHandler onLargePaste_;
    PasteAdmission admitPaste_;
    std::function<void(QMenu*)> menuEntries_;
    MarkdownHighlighter* highlighter_;
    QTimer* spellTimer_;
    quint64 spellChecks_ = 0;
    // The part of the text the marks are for, and the document's revision then.
    struct SpellPart {
        int from = -1;
        int to = -1;
        int revision = -1;
    };
    SpellPart spellPart_;
    // Looks at the layout again while the reported height is not the exact one.
    QTimer* heightTimer_;
    // The part of a text set whole that is not in the document yet, and what puts it there.
    QString loadRest_;
    QTimer* loadTimer_;
    bool loadingPiece_ = false;
    // Of a paste going in: where the rest goes, where it started, the text, and the undo
    // steps after its last piece.
    std::optional<QTextCursor> pasteAt_;
    QTextCursor pasteStart_;
    QString pasteRaw_;
    int pasteUndoSteps_ = -1;
    // The input while a text goes in, to act after it: the event, and for a pointer's the
    // place it pointed at (and where that is in the whole text, once worked out) and a
    // drop's data.
    // A command instead of an event: an edit of the caret's cursor (the menu's Delete), or
    // one from outside the view (afterHeldInput).
    struct Held {
        std::unique_ptr<QEvent> event;
        std::optional<QTextCursor> at;
        int textAt = -1;
        std::unique_ptr<QMimeData> data;
        std::function<void(QTextCursor&)> edit;
        std::function<void()> command;
    };
    // Makes the text's entries of a menu opened while input is held wait behind it.
    void holdMenuCommands(QMenu* menu);
    std::vector<Held> held_;
    bool dropping_ = false;
    // The program ended with a paste going in: no more of it goes in (the views' last save
    // writes text()).
    bool ended_ = false;
    int lastHeight_ = -1;
    bool lastExact_ = true;
    int lastLaidTo_ = -1;
};

}  // namespace qn::ui
