#pragma once

#include <QWidget>
#include <QCoro/QCoroTask>

#include "blocks/Block.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVariantAnimation;

namespace qn {
class AppStore;
}

namespace qn::ui {

// A translation block: a header with the language that opens and closes the verbatim
// text, and "Summarise" through the store (a failure shows as a red line).
class TranslationBlockRow : public QWidget {
    Q_OBJECT
public:
    TranslationBlockRow(AppStore& store, const QString& cardID, const Block& block, QWidget* parent = nullptr);
    void setBlock(const Block& block);

    bool isExpanded() const { return expanded_; }
    bool isSummarizing() const { return summarizing_; }
    void toggle();
    void summarize();

private:
    QPushButton* buildHeaderToggle(QWidget* panel);
    void setUpReveal();
    void refresh();

    AppStore& store_;
    QString cardID_;
    Block block_;
    bool expanded_ = false;
    bool summarizing_ = false;
    std::optional<QString> summarizeError_;

    QPushButton* header_;
    QLabel* language_;
    QLabel* chevron_;
    QWidget* spinner_;
    QToolButton* summarizeButton_;
    QLabel* text_;
    QLabel* error_;
    QVariantAnimation* reveal_;
};

}  // namespace qn::ui
