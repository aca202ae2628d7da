#pragma once

#include <QClipboard>
#include <QObject>

class QEvent;
class QWidget;

namespace qn::ui {

// Keeps pastes with nothing to paste away from the text fields of the whole application.
//
// On X11, when no program owns the clipboard (CLIPBOARD) or the selection (PRIMARY),
// Qt 6.4 still hands a text edit a clipboard object with no formats, and
// QTextEdit/QPlainTextEdit crash inserting it. Installed once on the application, the
// guard drops, while the clipboard has no formats, the paste keys (Ctrl+V, Shift+Insert,
// the Paste key) sent to a text field, the middle-button press, release and double-click
// that paste the selection into one, and disables a text edit's context-menu "Paste"
// (emptied since the menu opened) before it can be chosen. Line fields paste the
// clipboard's text, which is safe, but get the same rule for keys and clicks. A
// clipboard that holds something pastes as before.
class PasteGuard : public QObject {
    Q_OBJECT
public:
    // Filters the events of the application object (QCoreApplication::instance()).
    explicit PasteGuard(QObject* parent = nullptr);

    // Whether the clipboard (or the selection) holds anything that could be pasted.
    static bool holdsData(QClipboard::Mode mode);

    // The text field a paste in `widget` reaches: the widget itself when it is a line
    // field or a text edit, the text edit whose viewport it is, or nothing.
    static QWidget* textFieldOf(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace qn::ui
