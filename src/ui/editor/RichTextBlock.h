#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "blocks/Block.h"

namespace qn {
class AppStore;
}

namespace qn::ui {

class QNTextView;

// The row content of a text block: its text view with the placeholder "Write something…",
// at least 60 points high and as high as its text. Edits leave as textEdited(); a large
// paste as largePaste() once the paste is in the text.
class RichTextBlock : public QWidget {
    Q_OBJECT
public:
    RichTextBlock(AppStore& store, const QString& cardID, const Block& block, QWidget* parent = nullptr);

    // A changed version of the block: the text is replaced only when it differs from the
    // shown text (so caret and undo survive a reload of the same text).
    void setBlock(const Block& block);
    const QString& blockID() const { return blockID_; }
    QNTextView* textView() const { return view_; }

    // Asked, with the block's id, as a paste is about to go in (see QNTextView): false,
    // and nothing is inserted.
    void setPasteAdmission(std::function<bool(const QString& blockID)> admission);

    // The editor font size in points; changes of 0.5 points or less are ignored.
    void setFontSize(double points);
    double fontSize() const { return fontSize_; }

Q_SIGNALS:
    void textEdited(const QString& blockID, const QString& text);
    void largePaste(const QString& blockID, qsizetype start, const QString& inserted, const QString& raw);

private:
    void applyFont();
    void viewTextChanged();

    QString blockID_;
    QString shownText_;
    QNTextView* view_;
    double fontSize_ = 0;
    bool replacing_ = false;
};

}  // namespace qn::ui
