#pragma once

#include <QWidget>

#include "blocks/Block.h"

class QLabel;

namespace qn {
class AppStore;
}

namespace qn::ui {

// A model's reply kept on the card: the text as written (Markdown marks included) with
// its web and e-mail addresses as links, opened by the desktop.
class LLMReplyBlockView : public QWidget {
    Q_OBJECT
public:
    LLMReplyBlockView(AppStore& store, const QString& cardID, const Block& block, QWidget* parent = nullptr);
    void setBlock(const Block& block);

private:
    void refresh();

    Block block_;
    QLabel* text_;
};

}  // namespace qn::ui
