/*
 * Checks the HTML to Markdown conversion against two kinds of evidence. A table pairs small pages
 * with hand-written results and runs each through both the real conversion and the slow reference,
 * so the table itself is checked too. Random pages then have no written result: the reference's
 * output is the expected text. Both functions are called htmlToMarkdown, and only the namespace in
 * the call tells which one runs.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <random>

#include "HtmlToMarkdownReference.h"
#include "ingest/HtmlToMarkdown.h"

namespace qn {
namespace {

struct Conversion {
    const char* name;
    QString html;
    QString markdown;
};

TEST(HtmlToMarkdownTest, ConvertsThePagePatterns) {
    // Many rows hold because of the order of the steps. A bare code tag becomes backticks before
    // the pre step runs, so no fence is made; with a class the bare pattern misses it and the
    // fence appears. References are decoded after tags are stripped, so an escaped tag stays as
    // text. Since &amp; is decoded first, "&amp;lt;" becomes "&lt;" and then "<", while
    // "&amp;amp;" stops at "&amp;".
    const std::vector<Conversion> cases{
        {"empty", "", ""},
        {"line breaks", "<p>One<br>Two</p>", "One\nTwo"},
        {"self-closing break", "<p>One<br/>Two</p>", "One\nTwo"},
        {"spaced break", "<p>One<br />Two</p>", "One\nTwo"},
        {"bare and attributed bold", "<b>Bold</b> <strong class=\"x\">plain</strong>", "**Bold** plain"},
        {"inline code in pre", "<pre><code>x = 1</code></pre>", "`x = 1`"},
        {"fenced code with a class", "<pre><code class=\"lang-c\">int x;</code></pre>", "```\nint x;\n```"},
        {"relative link", "<a href=\"/about\">About</a>", "[About](/about)"},
        {"last href wins", "<a title='t' href='/a' data-x=1 href=\"/b\">B</a>", "[B](/b)"},
        {"references decode once, in order", "&amp;lt; and &amp;amp;", "< and &amp;"},
        {"escaped tag survives", "&lt;b&gt;", "<b>"},
        {"blank lines collapse", "\n\n<p>a</p>\n\n\n\n<p>b</p>\n\n", "a\n\nb"},
        {"head title stays", "<head><title>T</title></head><header>H</header>", "T"},
        {"nested same element ends early", "<div><script>a<script>b</script>c</script>d</div>", "cd"},
        {"headings and quote", "<h2 id=\"x\">Title</h2><blockquote><p>q</p></blockquote>", "## Title\n\n> q"},
        {"list items", "<ul><li>a</li><LI>b</li></ul>", "- a\n- b"},
        {"rule", "a<hr/>b", "a\n---\nb"},
        {"header cells run together", "<tr><th>a</th><th>b</th></tr>", "ab"},
        {"references", "&mdash;&ndash;&hellip;&laquo;&raquo;&nbsp;&quot;&#39;&apos;", "—–…«» \"''"},
        {"unknown references stay", "&copy; &#169;", "&copy; &#169;"},
        {"spaces and tabs", "a \t  b\t", "a b"},
        {"carriage return stays inside", "a\r\nb", "a\r\nb"},
        {"long s closes a script", "<script>x</\u017Fcript>y", "y"},
        {"ligature spells style", "<\uFB06yle>x</style>y", "y"},
        {"unclosed tags are kept", "<a href=\"x\">no end <b>bold", "no end bold"},
    };
    for (const Conversion& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(htmlToMarkdown(c.html), c.markdown);
        // If only the first check fails, the real conversion has departed from the steps; if both
        // fail with the same text, look at the row first.
        EXPECT_EQ(test::reference::htmlToMarkdown(c.html), c.markdown) << "the plain reading disagrees";
    }
}

// Random pages built from the pieces the steps react to (tags in odd letter cases and
// folded spellings, quotes, references, marks, joiners, Unicode spaces, lone
// surrogates); the conversion must match the plain reading exactly.
TEST(HtmlToMarkdownTest, MatchesThePlainReadingOnRandomPages) {
    // Many pieces are halves, so that tags and attributes also form across joins: "<a ", "href",
    // "=\"", "x", "\"" and ">" make a link opening. The pieces with a character stuck before href
    // exercise the word boundary in the link pattern.
    const QStringList pieces{
        "<script>", "</script>", "<SCRIPT ", "<script\u000B", "<script\u0085", "<style>", "</style>", "</STYLE>",
        "<nav>", "</nav>", "<header>", "<head>", "</header>", "<form>", "</form>", "<svg>", "</svg>",
        "<a href=\"", "<a ", "<A\t", "href", "HREF", " href=", "='", "=\"", "\"", "'", ">", "<", "/", "=",
        "</a>", "</A>", "<b>", "</b>", "<B>", "<strong>", "</strong>", "<\uFB06rong>", "<em>", "</EM>", "<i>",
        "</i>", "<\u0130>", "<code>", "</code>", "<code class=x>", "<pre>", "<pre class='p'>", "</pre>", "<del>",
        "</del>", "<h1>", "</h1>", "<h2 id=a>", "</h2>", "<h6>", "</h6>", "<blockquote>", "</blockquote>",
        "<li>", "</li>", "<LI>", "<hr/>", "<hr>", "<hrx", "<br>", "<br />", "<BR/>", "<p>", "</p>", "</div>",
        "<tr>", "</td>", "</ul>", "&amp;", "&lt;", "&gt;", "&nbsp;", "&amp;lt;", "&mdash;", " ", "\t", "\n",
        "\n\n\n", "\r", "text", "x", "1", "_", "\u017F", "\uFB06", "\u212A", "\u0130", "\u00DF", "\u0301",
        "\u200D", "\u00AD", "\u000B", "\u0085", "\u00A0", "\u2028", "\u3000", "\u00E9", "\U0001F600",
        QString(QChar(0xD800)), "<\u017Fcript>", "</\uFB06yle>", "\u0301href", "\u00E9href", "x\u00ADhref",
    };
    // The fixed seed gives the same pages on every run with the same standard library; adding or
    // reordering pieces changes them all.
    std::mt19937 random(20250314);
    std::uniform_int_distribution<int> length(1, 40);
    // Both ends of the range are included, hence the minus one.
    std::uniform_int_distribution<qsizetype> pick(0, pieces.size() - 1);
    for (int round = 0; round < 1500; ++round) {
        QString html;
        for (int n = length(random); n > 0; --n) html += pieces[pick(random)];
        const QString expected = test::reference::htmlToMarkdown(html);
        const QString actual = htmlToMarkdown(html);
        if (actual != expected) {
            // A lone surrogate has no UTF-8 form, so the printed input may not show it faithfully;
            // the round number and the seed lead back to the exact page.
            ADD_FAILURE() << "round " << round << "\ninput:    " << html.toStdString()
                          << "\nexpected: " << expected.toStdString() << "\nactual:   " << actual.toStdString();
            return;
        }
    }
}

}  // namespace
}  // namespace qn
