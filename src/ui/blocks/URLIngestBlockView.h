#pragma once

#include <QWidget>

#include "blocks/Block.h"

class QLabel;
class QToolButton;

namespace qn {
class AppStore;
}

namespace qn::ui {

// A web page kept on the card: a header with the site (opens the page when it has an
// http or https address) and the page text verbatim, 15 lines until "Show all".
class URLIngestBlockView : public QWidget {
    Q_OBJECT
public:
    URLIngestBlockView(AppStore& store, const QString& cardID, const Block& block, QWidget* parent = nullptr);
    void setBlock(const Block& block);
    bool isExpanded() const { return expanded_; }

private:
    void refresh();

    Block block_;
    bool expanded_ = false;
    QToolButton* site_;
    QToolButton* toggle_;
    QWidget* body_;
    QLabel* text_;
};

}  // namespace qn::ui
