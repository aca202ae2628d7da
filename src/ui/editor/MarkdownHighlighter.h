#pragma once

#include <QFont>
#include <QHash>
#include <QPalette>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <vector>

#include "ui/editor/MarkdownRules.h"

namespace qn::ui {

// Shows the Markdown rules (MarkdownRules) in a text document. After each change only the
// paragraphs the change can affect are styled again (MarkdownStyler), and of those only
// the ones whose styling changed are laid out and drawn again. Styling lives in the
// layout, never in the text: it is no undo step.
class MarkdownHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    MarkdownHighlighter(QTextDocument* document, const QPalette& palette);
    ~MarkdownHighlighter() override;

    // The base font (the editor font); every size is relative to it. Restyles.
    void setBaseFont(const QFont& font);
    void setPalette(const QPalette& palette);
    // Styles the whole document again from its text (after it was replaced whole).
    void restyleAll();
    // The fixed gold of the star (red 1.0, green 0.84, blue 0).
    static QColor goldColor();

    // The format a style gets with this base font and palette.
    QTextCharFormat format(const MDStyle& style) const;
    // Paragraphs styled again after the last change (a measure for tests and benches).
    int lastRestyledParagraphs() const { return lastRestyled_; }

protected:
    void highlightBlock(const QString& text) override;

private:
    void ensureFresh();
    void textChanged(int position, int removed, int added);
    void restyleChangedParagraphs();

    MarkdownStyler styler_;
    // The document's text as the styles know it (paragraphs joined by "\n").
    QString text_;
    std::vector<MarkdownStyler::Range> changed_;
    int revision_ = -1;
    QFont base_;
    QPalette palette_;
    mutable QHash<quint64, QTextCharFormat> formats_;
    int lastRestyled_ = 0;
    QMetaObject::Connection before_;
    QMetaObject::Connection after_;
};

}  // namespace qn::ui
