#pragma once

#include <QList>
#include <QString>

namespace qn::ui {

// A small renderer of inline Markdown for the transcript and imported-document rows:
// emphasis (*x*, _x_), strong (**x**, __x__), both (***x***), code spans, links
// ([text](address), <address>) and backslash escapes. Block syntax (headings, lists,
// quotes, fences) stays in the text as written, and so do line breaks and spacing.
// Only http, https and mailto addresses become links; any other link shows its text.
// Runs in time linear in the text for any input (unclosed markers are remembered).

struct InlineSpan {
    QString text{};
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    QString link{};  // the address, when the span is a link

    bool operator==(const InlineSpan&) const = default;
};

// The text cut into styled spans (neighbours of one style merged).
QList<InlineSpan> parseInlineMarkdown(const QString& text);

// The spans as Qt rich text, whitespace kept (for a QLabel).
QString inlineMarkdownHtml(const QString& text);
QString spansToHtml(const QList<InlineSpan>& spans);

}  // namespace qn::ui
