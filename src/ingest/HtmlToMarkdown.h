#pragma once

#include <QString>

namespace qn {

// HTML to Markdown-flavoured plain text for a URL-ingest block: a fixed sequence of
// pattern replacements over the whole text (not a parser), whose order decides the
// output. Removes non-content elements, rewrites links, bold, italic, code, deleted
// text, fenced code, headings, quotations, list items and rules, turns block ends into
// line breaks, drops the remaining tags, decodes a few character references and tidies
// white space. Letter case is ignored in tag names as Unicode case folding does it.
//
// Pure, synchronous, safe from any thread; runs in time linear in the text (up to a
// logarithmic factor), whatever tags are left unclosed.
QString htmlToMarkdown(const QString& html);

}  // namespace qn
