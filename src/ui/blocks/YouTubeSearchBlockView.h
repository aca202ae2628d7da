#pragma once

#include <QWidget>

#include "blocks/Block.h"

class QLabel;
class QVBoxLayout;

namespace qn {
class AppStore;
}

namespace qn::ui {

// The results of a YouTube search kept on the card: a header with the query and count,
// then one line per result (title, channel, and a button opening its http/https address).
class YouTubeSearchBlockView : public QWidget {
    Q_OBJECT
public:
    YouTubeSearchBlockView(AppStore& store, const QString& cardID, const Block& block, QWidget* parent = nullptr);
    void setBlock(const Block& block);

private:
    void refresh();

    Block block_;
    QLabel* title_;
    QLabel* count_;
    QWidget* results_;
    QVBoxLayout* resultsColumn_;
};

}  // namespace qn::ui
