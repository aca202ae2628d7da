// Inline Markdown, the reply link detector and terminal colour sequences, without widgets.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextDocument>

#include "ui/blocks/AnsiParser.h"
#include "ui/blocks/InlineMarkdown.h"
#include "ui/blocks/Linkifier.h"

namespace qn::ui {
namespace {

// These helpers fill InlineSpan by position: text, bold, italic, code, address. Reordering its
// members would silently change what the expected spans mean.
InlineSpan plain(const QString& t) { return InlineSpan{t}; }
InlineSpan strong(const QString& t) { return InlineSpan{t, true}; }
InlineSpan em(const QString& t) { return InlineSpan{t, false, true}; }
InlineSpan code(const QString& t) { return InlineSpan{t, false, false, true}; }
InlineSpan link(const QString& t, const QString& url) { return InlineSpan{t, false, false, false, url}; }

// Spans are compared as a list, so the way text is divided counts too: neighbouring plain text
// must come out as one span, and empty input gives no span at all.
TEST(InlineMarkdown, InlineSyntaxRendersAndBlockSyntaxStaysLiteral) {
    // The result is flat, not a tree: "**bold *inner* end**" gives three spans, the middle one
    // both bold and italic. A star may open emphasis inside a word and an underscore may not, so
    // "2*3*4" has an italic 3 while snake_case_name stays whole. A refused link keeps its label,
    // but a refused address in angle brackets keeps the brackets as well.
    const struct {
        QString in;
        QList<InlineSpan> out;
    } cases[] = {
        {"plain text", {plain("plain text")}},
        {"a **bold** b", {plain("a "), strong("bold"), plain(" b")}},
        {"a __bold__ b", {plain("a "), strong("bold"), plain(" b")}},
        {"*it* and _it_", {em("it"), plain(" and "), em("it")}},
        {"***both***", {InlineSpan{"both", true, true}}},
        {"**bold *inner* end**", {strong("bold "), InlineSpan{"inner", true, true}, strong(" end")}},
        {"use `a*b*c` here", {plain("use "), code("a*b*c"), plain(" here")}},
        {"`` a ` b ``", {code("a ` b")}},
        {"[site](https://a.org/x) after", {link("site", "https://a.org/x"), plain(" after")}},
        {"[**b**](http://a.org)", {InlineSpan{"b", true, false, false, "http://a.org"}}},
        {"[mail](mailto:a@b.org)", {link("mail", "mailto:a@b.org")}},
        {"see <https://a.org>", {plain("see "), link("https://a.org", "https://a.org")}},
        // Other schemes keep their text but are not links.
        {"[x](javascript:alert(1))", {plain("x")}},
        {"[f](file:///etc/passwd)", {plain("f")}},
        {"<file:///etc/passwd>", {plain("<file:///etc/passwd>")}},
        // Block syntax, line breaks and spacing as written.
        {"# Heading\n- item\n> quote", {plain("# Heading\n- item\n> quote")}},
        {"## Title with *em*", {plain("## Title with "), em("em")}},
        {"two  spaces\n\nand lines", {plain("two  spaces\n\nand lines")}},
        // Unclosed or unflanked markers stay.
        {"a * b * c", {plain("a * b * c")}},
        {"2*3*4 and snake_case_name", {plain("2"), em("3"), plain("4 and snake_case_name")}},
        {"**unclosed", {plain("**unclosed")}},
        {"`open", {plain("`open")}},
        {"[no link] (x)", {plain("[no link] (x)")}},
        {"\\*not em\\*", {plain("*not em*")}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseInlineMarkdown(c.in), c.out) << c.in.toStdString();
}

TEST(InlineMarkdown, HtmlIsEscapedAndKeepsWhitespace) {
    // Markup typed by the user is escaped while the tags made from Markdown are real. The line
    // break and the two spaces stay as characters and rely on the pre-wrap style to show.
    const QString html = inlineMarkdownHtml("<b>x</b> & **y**\n  z");
    EXPECT_TRUE(html.contains("&lt;b&gt;x&lt;/b&gt; &amp; <b>y</b>\n  z")) << html.toStdString();
    EXPECT_TRUE(html.startsWith("<span style=\"white-space: pre-wrap\">"));
    // A raw double quote in the address would end the href value and turn the rest into an
    // attribute of its own, so it must come out in another form.
    const QString attack = inlineMarkdownHtml("[x](https://a.org/\"onmouseover=\"y)");
    EXPECT_FALSE(attack.contains("\"onmouseover")) << attack.toStdString();
}

TEST(InlineMarkdown, PathologicalInputStaysLinear) {
    // Many unclosed markers of every kind: each failed search is paid once.
    QString flood = QStringLiteral("`");
    // After the first, each marker follows a space and precedes a letter, so it can open something
    // but not close it. The 20 characters repeated 20 000 times, plus the backtick, make 400 001.
    for (int i = 0; i < 20000; ++i) flood += QStringLiteral("*a _b [d <e **f __g ");
    QElapsedTimer t;
    t.start();
    const auto spans = parseInlineMarkdown(flood);
    // Nothing closes, so the whole input must return as one plain span. The assertion also guards
    // first() below.
    ASSERT_EQ(spans.size(), 1);
    EXPECT_EQ(spans.first().text, flood);
    // A generous limit meant to catch growth, not to measure speed: searching to the end again for
    // every marker would take billions of steps.
    EXPECT_LT(t.elapsed(), 5000);
}

TEST(Linkifier, FindsWebAddressesWwwHostsAndMailButNoOtherSchemes) {
    const QString text = QStringLiteral(
        "See https://example.com/a?b=1. Or www.test.org/path, mail me@mail.example.org! "
        "(https://en.wikipedia.org/wiki/Foo_(bar)) and mailto:x@y.com; not file:///etc/passwd "
        "nor javascript:alert(1) nor vnc://host nor ftp://files.org");
    const QList<TextLink> links = detectLinks(text);
    QStringList found;
    QStringList urls;
    for (const TextLink& l : links) {
        // Start and length refer to the original text, so the visible part can be cut out of it
        // even where the address differs from what was written.
        found << text.mid(l.start, l.length);
        urls << l.url.toString();
    }
    // Punctuation that ends a sentence is left out of the link. The closing bracket of "Foo_(bar)"
    // belongs to it because it has a partner inside, while the one after it does not.
    EXPECT_EQ(found, (QStringList{"https://example.com/a?b=1", "www.test.org/path", "me@mail.example.org",
                                  "https://en.wikipedia.org/wiki/Foo_(bar)", "mailto:x@y.com"}));
    EXPECT_EQ(urls, (QStringList{"https://example.com/a?b=1", "http://www.test.org/path", "mailto:me@mail.example.org",
                                 "https://en.wikipedia.org/wiki/Foo_(bar)", "mailto:x@y.com"}));
}

TEST(Linkifier, HtmlShowsMarkdownLiterallyAndEscapesEverything) {
    const QString html = linkifiedHtml("**bold** <i>x</i> https://a.org/?q=\"1\"");
    EXPECT_TRUE(html.contains("**bold** &lt;i&gt;x&lt;/i&gt; ")) << html.toStdString();
    // Stops before the quotes, so the test does not fix how they are encoded inside the address.
    EXPECT_TRUE(html.contains("<a href=\"https://a.org/?q=")) << html.toStdString();
    // Empty text still gives the wrapping span, so a caller cannot detect an empty reply by an
    // empty result.
    EXPECT_EQ(linkifiedHtml(""), "<span style=\"white-space: pre-wrap\"></span>");
}

// Builds one colour-and-style sequence. With no parameters it is the short form of a reset, which
// the table below uses.
QString esc(const QString& params) { return QStringLiteral("\x1b[") + params + QStringLiteral("m"); }

// Runs are given as start, length, colour, bold, italic, underline. Positions count UTF-16 units
// of the text left after the sequences are removed: "é" is one unit and the flag four, so the "z"
// after them starts at 5.
TEST(AnsiParser, SequencesSetColourAndFaceUntilAReset) {
    using ansi::Run;
    const QColor def = ansi::defaultForeground();
    const QColor red = *ansi::colorForCode(31);
    // An empty parameter counts as 0, so ";1" resets and then sets bold. An incomplete 38;2 and
    // the 38;5 form leave the earlier colour alone. An escape character that starts no complete
    // style sequence stays in the text and is counted: the last "x", escape and bracket form a red
    // run of 3.
    const struct {
        QString in;
        QString text;
        QList<Run> runs;
    } cases[] = {
        {"", "", {}},
        {"plain", "plain", {Run{0, 5, def}}},
        {esc("31") + "red" + esc("0") + "rest", "redrest", {Run{0, 3, red}, Run{3, 4, def}}},
        {esc("1;4;92") + "x", "x", {Run{0, 1, QColor::fromRgbF(0.5f, 1.0f, 0.5f), true, false, true}}},
        {esc("1") + "a" + esc("") + "b", "ab", {Run{0, 1, def, true}, Run{1, 1, def}}},
        {esc("31") + "a" + esc(";1") + "b", "ab", {Run{0, 1, red}, Run{1, 1, def, true}}},
        {esc("38;2;255;128;0") + "o", "o", {Run{0, 1, QColor::fromRgbF(1.0f, 128 / 255.0f, 0.0f)}}},
        {esc("31") + esc("38;2;255") + "x", "x", {Run{0, 1, red}}},
        {esc("31") + esc("38;5;196") + "x", "x", {Run{0, 1, red}}},
        {esc("31;1;3") + esc("22;24;39;23") + "x", "x", {Run{0, 1, red, true, true}}},
        // Truecolour above 255 is clamped to full.
        {esc("38;2;999;0;0") + "x", "x", {Run{0, 1, QColor::fromRgbF(1.0f, 0.0f, 0.0f)}}},
        // Attributes carry across lines; other sequences stay in the text.
        {esc("32") + "a\nb\x1b[2J\x1b[K", "a\nb\x1b[2J\x1b[K", {Run{0, 10, *ansi::colorForCode(32)}}},
        // A parameter beyond 64 bits is dropped; so are other scripts' digits.
        {esc("99999999999999999999;31") + "x", "x", {Run{0, 1, red}}},
        {esc(QString::fromUtf8("٣١;1")) + "x", "x", {Run{0, 1, def, true}}},
        {QString::fromUtf8("\U0001D7CF;4") + "x", QString::fromUtf8("\U0001D7CF;4") + "x", {Run{0, 5, def}}},
        {esc(QString::fromUtf8("\U0001D7CF;4")) + "x", "x", {Run{0, 1, def, false, false, true}}},
        {"\x1b\x1b[31mx\x1b[", "\x1bx\x1b[", {Run{0, 1, def}, Run{1, 3, red}}},
        {"é🇺🇳" + esc("34") + "z", "é🇺🇳z", {Run{0, 5, def}, Run{5, 1, *ansi::colorForCode(34)}}},
    };
    for (const auto& c : cases) {
        const ansi::AnsiText out = ansi::parse(c.in);
        // Text and runs are checked separately, with the input as the message, so a failing row of
        // the table can be identified.
        EXPECT_EQ(out.text, c.text) << c.in.toStdString();
        EXPECT_EQ(out.runs, c.runs) << c.in.toStdString();
    }
}

TEST(AnsiParser, SixteenFixedColoursAndNoOthers) {
    EXPECT_EQ(*ansi::colorForCode(30), QColor::fromRgbF(0.2f, 0.2f, 0.2f));
    EXPECT_EQ(*ansi::colorForCode(36), QColor::fromRgbF(0.0f, 0.8f, 0.8f));
    EXPECT_EQ(*ansi::colorForCode(97), QColor::fromRgbF(1.0f, 1.0f, 1.0f));
    int count = 0;
    // Adds one for each code that has a colour. The usual numbering has 30 to 37 and 90 to 97,
    // eight each, so 38 and 39 must give none.
    for (int code = 0; code < 120; ++code) count += ansi::colorForCode(code).has_value();
    EXPECT_EQ(count, 16);
    // Unstyled text looks the same as text set to code 37, so a colour alone does not tell whether
    // a sequence was present.
    EXPECT_EQ(ansi::defaultForeground(), *ansi::colorForCode(37));
}

// The values fit 18 per line plus 16, with a minimum of 60: two lines would be 52 and are raised
// to 60, three give 70 and ten give 196.
TEST(AnsiParser, HeightFollowsLineBreaks) {
    EXPECT_EQ(ansi::estimatedHeight(""), 60);
    EXPECT_EQ(ansi::estimatedHeight("a\nb"), 60);
    EXPECT_EQ(ansi::estimatedHeight("a\nb\nc"), 70);
    EXPECT_EQ(ansi::estimatedHeight("1\n2\n3\n4\n5\n6\n7\n8\n9\n10"), 196);
    EXPECT_EQ(ansi::estimatedHeight("a\nb\n"), 70) << "a trailing newline adds a line";
}

TEST(AnsiParser, FloodsParseInLinearTime) {
    // A megabyte of coloured text and a sequence with 100 000 parameters.
    QString big;
    while (big.size() < 1 << 20) big += esc("1;31") + "word " + esc("0") + "next\n";
    QString params;
    // Even steps add "4;" and odd ones "38;2;", giving 4;38;2;4;38;2 and so on. The parser thus
    // keeps meeting truecolour introducers whose values are themselves codes.
    for (int i = 0; i < 100000; ++i) params += (i % 2 ? "38;2;" : "4;");
    // Without this the sequence would end in an empty parameter, which means reset and would clear
    // the underline expected at the end.
    params.chop(1);
    const QString huge = esc(params) + "tail";
    QElapsedTimer t;
    t.start();
    const ansi::AnsiText a = ansi::parse(big);
    const ansi::AnsiText b = ansi::parse(huge);
    EXPECT_LT(t.elapsed(), 10000);
    // Every sequence in the large text is a complete one, so no escape character may be left over.
    EXPECT_FALSE(a.text.contains(QChar(0x1b)));
    EXPECT_EQ(b.text, "tail");
    ASSERT_EQ(b.runs.size(), 1);
    // The very first parameter turns underline on, and neither 0 nor 24 occurs later to turn it
    // off.
    EXPECT_TRUE(b.runs.first().underline);
}

TEST(AnsiParser, DocumentCarriesTheRunsStyles) {
    QTextDocument doc;
    QFont base(QStringLiteral("DejaVu Sans Mono"));
    base.setPixelSize(13);
    // The second sequence resets and underlines in one step, so "under" must lose both the red and
    // the bold of the text before it.
    ansi::fillDocument(doc, ansi::parse(esc("1;31") + "bold" + esc("0;4") + "under"), base);
    EXPECT_EQ(doc.toPlainText(), "boldunder");
    const QTextBlock block = doc.firstBlock();
    QList<QTextCharFormat> formats;
    // A fragment is a stretch of text with one format, so walking the fragments shows how the runs
    // arrived in the document.
    for (auto it = block.begin(); !it.atEnd(); ++it) formats << it.fragment().charFormat();
    ASSERT_EQ(formats.size(), 2);
    EXPECT_EQ(formats[0].foreground().color(), *ansi::colorForCode(31));
    EXPECT_EQ(formats[0].fontWeight(), QFont::Bold);
    EXPECT_FALSE(formats[0].fontUnderline());
    EXPECT_TRUE(formats[1].fontUnderline());
    // After the reset the default colour is set on the text itself rather than left to the
    // widget's palette.
    EXPECT_EQ(formats[1].foreground().color(), ansi::defaultForeground());
}

}  // namespace
}  // namespace qn::ui
