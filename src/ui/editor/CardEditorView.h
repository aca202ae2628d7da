#pragma once

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "blocks/Block.h"
#include "core/TestSeams.h"
#include "ui/editor/EditorPlugins.h"

class QAction;
class QKeyEvent;
class QMouseEvent;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace qn {
class AppStore;
class CardWorkingCopy;
}

namespace qn {
struct PendingDedup;
}

namespace qn::ui {

class BlockRow;
class BlockRowList;
class QNTextView;

// The editing surface of one card: the formatting bar, then in a scroll area the title
// field, one row per block and the add-block bar. While it shows, its six items (add
// photo, ingest URL, import file, add location, import audio, record) sit in the main
// window's toolbar. The working copy (CardWorkingCopy) does the loading and saving; rows
// are kept by block id across reloads, so focus, caret and undo survive them.
class CardEditorView : public QWidget {
    Q_OBJECT
public:
    CardEditorView(AppStore& store, const QString& cardID, QWidget* parent = nullptr);
    CardEditorView(AppStore& store, const QString& cardID, EditorPlugins plugins, QWidget* parent = nullptr);
    ~CardEditorView() override;

    const QString& cardID() const { return cardID_; }
    CardWorkingCopy& workingCopy() const { return *copy_; }
    QLineEdit* titleField() const { return title_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // The rows built so far, in block order: rows are built as they come near the view.
    const QList<BlockRow*>& rows() const;
    // The built row of a block, or nothing.
    BlockRow* rowFor(const QString& blockID) const;
    // The row of a block, built now if it was not yet; nothing for an unknown block.
    BlockRow* ensureRow(const QString& blockID);
    BlockRowList* rowList() const { return list_; }
    // The block whose row holds the keyboard focus (the caret's), if any.
    std::optional<QString> caretBlockID() const;
    bool formattingActive() const { return mdToolbarActive_; }
    double fontPoints() const { return fontPt_; }
    // The window-toolbar items in their order (the record control's action last, when plugged).
    const QList<QAction*>& toolbarActions() const { return toolbarActions_; }
    // The large-paste dialog while it shows.
    QMessageBox* pasteDialog() const { return pasteDialog_; }

    // The open-file panels (default: a modal QFileDialog; tests change it). Arguments:
    // parent, caption, name filters; returns the chosen file or the empty text.
    using FileChooser = std::function<QString(QWidget* parent, const QString& caption, const QStringList& filters)>;
    static QN_SEAM(FileChooser) fileChooser();

    // The name filters of the three panels.
    static QStringList photoFilters();
    static QStringList documentFilters();
    static QStringList audioFilters();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // While the card's body is read (nothing to type into yet), typed keys that reach the
    // editor are kept by the working copy (keepKey).
    void keyPressEvent(QKeyEvent* event) override;
    // While the card's body is read, a click in its area that nothing takes gives the
    // focus to where the keys are kept.
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* buildSaveNote();
    QScrollArea* buildScroll();
    QWidget* buildContent();
    QWidget* buildTitleBox(QWidget* content);
    QWidget* buildAddBar();
    void connectScrolling();
    void connectWorkingCopy();
    void buildToolbarActions();
    void attachToolbar();
    void detachToolbar();
    void syncRows();
    void syncTitle();
    // The line above the card that names a write that keeps failing.
    void syncSaveNote();
    BlockRow* makeRow(const Block& block, QWidget* parent);
    void updateBand();
    void keepViewStill(int dy);
    void followCaret(QNTextView* view);
    void connectContent(QWidget* content);
    void setFormattingActive(bool active);
    void setFontPoints(double points);
    void zoomBy(double scale, bool begin, bool end);
    void pendingDedupChanged();
    // Opens the large-paste question for `pending`.
    void askAboutPaste(const PendingDedup& pending);
    void openSheet(const std::function<QDialog*(AppStore&, QWidget*)>& factory);
    void addPhoto();
    void importFile();
    void importAudio();
    // Keeps a key typed into the card's body while the card opens; false when it is not kept.
    bool keepKey(QKeyEvent* event);
    // The focus is where keys typed while the card opens are kept: in the card's area,
    // outside its title.
    bool focusTakesKeptKeys() const;
    // Once the card opened, with the focus where keys are kept: the focus in the text, the
    // caret where the kept keys left it (at its start when none was kept).
    void placeKeptCaret();

    AppStore& store_;
    QString cardID_;
    EditorPlugins plugins_;
    CardWorkingCopy* copy_;
    QWidget* mdToolbar_ = nullptr;
    QScrollArea* scroll_;
    QLineEdit* title_;
    QLabel* readOnlyNote_;
    QLabel* saveNote_;
    BlockRowList* list_;
    QWidget* addBar_;
    std::optional<int> pendingScroll_;
    bool mdToolbarActive_ = false;
    double fontPt_;
    std::optional<double> magnifyStart_;
    double gestureTotal_ = 0;
    QList<QAction*> toolbarActions_;
    QWidget* recordButton_ = nullptr;
    QPointer<QToolBar> attachedTo_;
    bool toolbarWasVisible_ = true;
    QPointer<QMessageBox> pasteDialog_;
    // The card was opening when last loaded (its body read on a worker).
    bool opening_ = false;
};

}  // namespace qn::ui
