#pragma once

#include <QWidget>
#include <QCoro/QCoroTask>

#include "blocks/Block.h"

class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace qn {
class AppStore;
}

namespace qn::ui {

// A transcript block: live or quoted icon, the video's title, channel and link, the
// reformatting state, the text (its Markdown version once there is one) cut to 600
// characters until expanded, and "Summarise" and "Translate" through the store; their
// failures show as red lines in the row.
class TranscriptBlockRow : public QWidget {
    Q_OBJECT
public:
    TranscriptBlockRow(AppStore& store, const QString& cardID, const Block& block, QWidget* parent = nullptr);
    void setBlock(const Block& block);

    bool isExpanded() const { return expanded_; }
    bool isSummarizing() const { return summarizing_; }
    bool isTranslating() const { return translating_; }
    void summarize();
    void translate(const QString& language);

private:
    QHBoxLayout* buildHeader(QWidget* panel);
    void addText(QWidget* panel, QVBoxLayout* column);
    void refresh();

    AppStore& store_;
    QString cardID_;
    Block block_;
    bool expanded_ = false;
    bool summarizing_ = false;
    bool translating_ = false;
    std::optional<QString> summarizeError_;
    std::optional<QString> translateError_;

    QLabel* icon_;
    QLabel* title_;
    QLabel* channel_;
    QLabel* watch_;
    QWidget* formatting_;
    QLabel* formattedMark_;
    QWidget* summarizeBusy_;
    QToolButton* summarizeButton_;
    QWidget* translateBusy_;
    QToolButton* translateButton_;
    QLabel* text_;
    QToolButton* toggle_;
    QLabel* summarizeErrorLabel_;
    QLabel* translateErrorLabel_;
};

}  // namespace qn::ui
