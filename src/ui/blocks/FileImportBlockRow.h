#pragma once

#include <QWidget>

#include "blocks/Block.h"

class QLabel;
class QToolButton;

namespace qn {
class AppStore;
}

namespace qn::ui {

// An imported document: file name, word count and formatting state in a header band,
// then an 80-word preview (or all of it) of the text, its Markdown version once the
// model has made one. Read-only.
class FileImportBlockRow : public QWidget {
    Q_OBJECT
public:
    FileImportBlockRow(AppStore& store, const QString& cardID, const Block& block, QWidget* parent = nullptr);
    void setBlock(const Block& block);
    bool isExpanded() const { return expanded_; }

private:
    QWidget* buildHeader(QWidget* panel);
    QWidget* buildContent(QWidget* panel);
    void refresh();

    Block block_;
    bool expanded_ = false;
    QLabel* icon_;
    QLabel* filename_;
    QLabel* words_;
    QWidget* formatting_;
    QLabel* formattedMark_;
    QWidget* content_;
    QLabel* text_;
    QToolButton* toggle_;
};

}  // namespace qn::ui
