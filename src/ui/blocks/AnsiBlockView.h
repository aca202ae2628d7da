#pragma once

#include <QWidget>

#include "blocks/Block.h"

class QToolButton;

namespace qn {
class AppStore;
}

namespace qn::ui {

class AnsiRenderer;

// Terminal output kept on the card: a header ("ANSI", Copy) above a dark panel showing
// the coloured text. Copy puts the raw text, sequences included, on the clipboard.
class AnsiBlockView : public QWidget {
    Q_OBJECT
public:
    AnsiBlockView(AppStore& store, const QString& cardID, const Block& block, QWidget* parent = nullptr);
    void setBlock(const Block& block);
    void copy();
    bool isCopied() const { return copied_; }
    AnsiRenderer* renderer() const { return renderer_; }

private:
    void refresh();

    Block block_;
    bool copied_ = false;
    QToolButton* copyButton_;
    AnsiRenderer* renderer_;
};

}  // namespace qn::ui
