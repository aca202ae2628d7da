#pragma once

#include <QClipboard>
#include <QObject>
#include <functional>
#include <memory>

class QEvent;
class QMimeData;
class QWidget;

namespace qn::ui {

// Every paste into a text field of the whole application.
//
// On X11 the clipboard (CLIPBOARD) and the selection (PRIMARY) belong to another program,
// which is asked for its formats and its data while the paste runs, and may have gone in
// between; Qt 6.4 then hands a text edit a clipboard object with no formats, and
// QTextEdit/QPlainTextEdit crash inserting it. A text edit left to itself also asks the
// owner for everything twice (a large paste is two large transfers, the second of which
// some owners serve badly).
//
// The application's event filter (AppInput) hands the guard every event it may act on;
// the guard takes every paste into a text edit (the
// paste keys Ctrl+V, Shift+Insert, Ctrl+Shift+Insert and the Paste key, the middle-button
// release that pastes the selection, the context menu's "Paste") and performs it itself:
// the owner's content is read once into a copy of the program's own (contentOf), and the
// text edit inserts that copy. An owner that offers text but does not hand it over within
// Qt's wait (it went mid-paste, or it is too slow) leaves an empty copy, which pastes
// nothing, and the user is told (unansweredText); so is a text too large to take
// (tooLargeText). While the clipboard has no formats the guard drops the paste keys and
// middle-button presses, releases and double-clicks sent to any text field, and disables
// a text edit's context-menu "Paste" (emptied since the menu opened) before it can be
// chosen. Line fields read the clipboard's text once themselves, which is safe: apart
// from that rule their pastes go on as Qt does them.
class PasteGuard : public QObject {
    Q_OBJECT
public:
    explicit PasteGuard(QObject* parent = nullptr);

    // What the user is told when a paste could not be read.
    static QString unansweredText();

    // Where the guard tells the user (the desktop application: its toast); nothing: untold.
    void setNotice(std::function<void(const QString&)> notice) { notice_ = std::move(notice); }

    // What the user is told when a paste is larger than can be taken.
    static QString tooLargeText();

    // Whether the clipboard (or the selection) holds anything that could be pasted.
    static bool holdsData(QClipboard::Mode mode);

    // The content of the clipboard (or the selection) as a text field pastes it, read from
    // its owner once: its Markdown when the owner offers that first, its rich text when
    // `richText`, and its plain text. Empty when nothing is offered or the owner did not
    // hand over what it offered (then `*why`, when given, says so). On the xcb platform
    // the text another program owns is read by XSelectionText (Qt 6.4's read loses a
    // large text sent in small pieces), not by Qt.
    static std::unique_ptr<QMimeData> contentOf(QClipboard::Mode mode, bool richText, QString* why = nullptr);
    // The same of any data another program offers (a drop): each format read once.
    static std::unique_ptr<QMimeData> copyOf(const QMimeData* live, bool richText, QString* why = nullptr);

    // Pastes the clipboard (or the selection) into `field`, a text edit, at its cursor
    // from a copy read once (contentOf); says so when the owner did not answer. Returns
    // whether `field` is an editable text edit.
    bool paste(QWidget* field, QClipboard::Mode mode);

    // The text field a paste in `widget` reaches: the widget itself when it is a line
    // field or a text edit, the text edit whose viewport it is, or nothing.
    static QWidget* textFieldOf(QWidget* widget);

    // One event of any object of the application (see AppInput); true: taken here.
    bool filter(QObject* watched, QEvent* event);

private:
    // copyOf() with the plain text read by `readText`, which says why it read nothing.
    static std::unique_ptr<QMimeData> copyWith(const QMimeData* live, bool richText, QString* why,
                                               const std::function<QString(QString* why)>& readText);
    // Points the "Paste" of a text edit's context menu (being shown) at paste().
    void routeContextMenuPaste(QWidget* widget);

    std::function<void(const QString&)> notice_;
};

}  // namespace qn::ui
