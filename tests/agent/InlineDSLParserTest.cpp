/*
 * Pins down which actions InlineDSLParser finds in a text, with their exact ranges, attributes and
 * child elements. Hand-written tables run through check, which holds both the parser and a
 * separate reference parser to the same expectations. Random texts are then judged by comparing
 * the two parsers, so a change to the grammar has to be made in both. Large repetitive inputs are
 * checked by their number of actions and a few spot values. Ranges are half-open and count UTF-16
 * units, as QString indexes do.
 */
#include <gtest/gtest.h>

#include <random>

#include "agent/tags/InlineDSLParser.h"
#include "agent/DslHostileTexts.h"
#include "agent/DslReferenceParser.h"

namespace qn {

// Readable failure output.
inline void PrintTo(const DSLAction& a, std::ostream* os) {
    *os << a.name.toStdString() << " [" << a.range.start << "," << a.range.end << ") attrs{";
    // QMap iterates in key order, so equal actions print alike. The function sits in qn itself,
    // not in the unnamed namespace, because gtest finds PrintTo through the namespace of its
    // argument.
    for (auto it = a.attributes.cbegin(); it != a.attributes.cend(); ++it)
        *os << it.key().toStdString() << "=" << it.value().toStdString() << ";";
    *os << "} elems{";
    for (auto it = a.elements.cbegin(); it != a.elements.cend(); ++it)
        *os << it.key().toStdString() << "=" << it.value().toStdString() << ";";
    *os << "}";
}

namespace {

using Map = QMap<QString, QString>;

DSLAction act(const QString& name, Map attrs, Map elems, qsizetype start, qsizetype end) {
    return DSLAction{name, std::move(attrs), std::move(elems), DSLRange{start, end}};
}

// Range of `needle` within `hay` (first occurrence).
DSLRange spanOf(const QString& hay, const QString& needle) {
    // A missing needle gives -1; the expectation records that but does not stop, and the caller
    // goes on with a range starting at -1.
    const qsizetype at = hay.indexOf(needle);
    EXPECT_GE(at, 0) << needle.toStdString();
    return DSLRange{at, at + needle.size()};
}

struct ParseCase {
    const char* label;
    QString text;
    QList<DSLAction> expected;
};

// Uses EXPECT, so one bad case does not hide the rest of its table. Holding the reference parser
// to the table as well is what lets the random tests use it as a yardstick.
void check(const ParseCase& c) {
    EXPECT_EQ(InlineDSLParser::parse(c.text), c.expected) << c.label << ": " << c.text.toStdString();
    // The plain reading agrees on every hand-written case too.
    EXPECT_EQ(test::reference::parse(c.text), c.expected) << "reference, " << c.label;
}

// Takes the range from the first place the markup occurs, so the markup must not also appear
// earlier in the text.
DSLAction whole(const QString& text, const QString& markup, const QString& name, Map attrs = {}, Map elems = {}) {
    const DSLRange r = spanOf(text, markup);
    return act(name, std::move(attrs), std::move(elems), r.start, r.end);
}

TEST(InlineDSLParser, FindsActionsWithExactSpans) {
    const QString selfClosing = QStringLiteral(R"(Hello <qn:card_read card_id="01K"/> bye)");
    // The opening prose with its line feed is 6 units long and the closing tag 17, which is where
    // the 6 and the 17 in the expected span below come from.
    const QString create = QStringLiteral(
        "Sure.\n<qn:card_create folder_id=\"f1\"><title>A &amp; B</title>\n<text><![CDATA[x < y]]></text></qn:card_create>\nDone.");
    const QString two = QStringLiteral("a<qn:x/>b<qn:y k='v'>\n</qn:y>c");
    // The emoji takes two units, the accented letter and the space one each, so the tag starts at
    // 4 and, being 7 long, ends at 11.
    const QString emoji = QString::fromUtf8("😀é <qn:a/>");
    // Action names end at the first digit or dot, and the rest is read as attributes: map2 is the
    // action map with a flag named 2. A closer is the first one with exactly the opener's name;
    // nesting is not counted, so in the case with two openers the range stops at 21 and the
    // remainder is prose. An opener that finds no end or no closer is dropped alone, and scanning
    // goes on behind it, which is how b is still found at 19.
    const ParseCase cases[] = {
        {"empty", "", {}},
        {"prose only", "no tags <b>bold</b> a < b > c", {}},
        {"self-closing between words", selfClosing,
         {whole(selfClosing, R"(<qn:card_read card_id="01K"/>)", "card_read", {{"card_id", "01K"}})}},
        {"body with children, entity and CDATA", create,
         {whole(create, create.mid(6, create.indexOf("</qn:card_create>") + 17 - 6), "card_create",
                {{"folder_id", "f1"}}, {{"title", "A & B"}, {"text", "x < y"}})}},
        {"two actions in order", two,
         {act("x", {}, {}, 1, 8), whole(two, "<qn:y k='v'>\n</qn:y>", "y", {{"k", "v"}})}},
        {"offsets count UTF-16 units", emoji, {act("a", {}, {}, 4, 11)}},
        {"whitespace after <", "< \n\tqn:a/>", {act("a", {}, {}, 0, 10)}},
        {"unicode whitespace after <", QString::fromUtf8("<\u00a0\u3000qn:a/>"), {act("a", {}, {}, 0, 9)}},
        {"upper-case prefix is prose", "<QN:a/> <Qn:a/> <qn :a/> <qn: a/>", {}},
        {"case kept in names", "<qn:CardRead/>", {act("CardRead", {}, {}, 0, 14)}},
        {"name without case is not a name", QString::fromUtf8("<qn:名/><qn:1/><qn:-a/>"), {}},
        {"digit ends the name", "<qn:map2/>", {act("map", {{"2", "true"}}, {}, 0, 10)}},
        {"dot ends the name", "<qn:card.read id='1'/>",
         {act("card", {{"read", "true"}, {"id", "1"}}, {}, 0, 22)}},
        {"closing tag with whitespace", "<qn:a>x< / qn:a \n>", {act("a", {}, {}, 0, 18)}},
        {"closing tag must name the action exactly", "<qn:a>x</qn:ab></qn:A></qn:a2></qn:a>",
         {act("a", {}, {}, 0, 37)}},
        {"closing tag without its > is passed over", "<qn:a>x</qn:a </qn:a>", {act("a", {}, {}, 0, 21)}},
        {"first closing tag wins, no nesting", "<qn:a>1<qn:a>2</qn:a>3</qn:a>", {act("a", {}, {}, 0, 21)}},
        {"unclosed opener yields nothing, later actions still found", "<qn:a>never closed <qn:b/> end",
         {act("b", {}, {}, 19, 26)}},
        {"opener without > yields nothing", "<qn:a x='1' then", {}},
        {"the first > outside quotes ends the tag, whatever stands before it", "<qn:a x='1' then <qn:b/>",
         {act("a", {{"x", "1"}, {"then", "true"}, {"qn", "true"}, {"b", "true"}}, {}, 0, 24)}},
        {"an unclosed quote hides the > from tags before it only", "<qn:a x=\"oops> <qn:b/> </qn:a>",
         {act("b", {}, {}, 15, 22)}},
        {"> inside quotes does not end the tag", "<qn:a x='1>2' y=\"<>\"/>",
         {act("a", {{"x", "1>2"}, {"y", "<>"}}, {}, 0, 22)}},
        {"slash before closing quote is not self-closing", "<qn:a x=\"/\">b</qn:a>",
         {act("a", {{"x", "/"}}, {}, 0, 20)}},
        {"self-closing after a quoted value", "<qn:a x='/'/>", {act("a", {{"x", "/"}}, {}, 0, 13)}},
        {"closing tag of another action does not close", "<qn:a><qn:b/></qn:b>", {act("b", {}, {}, 6, 13)}},
        {"unknown closers alone are prose", "</qn:a> < / qn:a >", {}},
    };
    for (const ParseCase& c : cases) check(c);
}

TEST(InlineDSLParser, ReadsAttributes) {
    // A value counts only in quotes. For a=5 the name a is dropped and 5 is read as a flag. In x-y
    // the hyphen is skipped, leaving x as a flag and y with the value. Unlike action names,
    // attribute names may hold digits and letters of any script. Entities are decoded once, so an
    // escaped ampersand followed by lt; stays a visible entity, and numeric or other named
    // entities are left as they are.
    const ParseCase cases[] = {
        {"flag", "<qn:a flag/>", {act("a", {{"flag", "true"}}, {}, 0, 12)}},
        {"later value wins", "<qn:a a=\"1\" a=\"2\"/>", {act("a", {{"a", "2"}}, {}, 0, 19)}},
        {"single and double quotes", "<qn:a s='x \"y\"' d=\"it's\"/>",
         {act("a", {{"s", "x \"y\""}, {"d", "it's"}}, {}, 0, 26)}},
        {"spaces around =", "<qn:a k \n= \t'v'/>", {act("a", {{"k", "v"}}, {}, 0, 17)}},
        {"unquoted value drops the name and adds its characters", "<qn:a a=5 b=ok/>",
         {act("a", {{"5", "true"}, {"ok", "true"}}, {}, 0, 16)}},
        {"= at the end drops the attribute", "<qn:a a= />", {act("a", {}, {}, 0, 11)}},
        {"unterminated quote runs to the end of the tag",
         "<qn:a k='abc>x</qn:a>",
         {}},  // the quote also hides the ">", so there is no tag at all
        {"non-name characters are skipped", "<qn:a !@#$ x-y='1' _k=\"2\"/>",
         {act("a", {{"x", "true"}, {"y", "1"}, {"_k", "2"}}, {}, 0, 27)}},
        {"any letter or number names an attribute", QString::fromUtf8("<qn:a 名前='値' x² é/>"),
         {act("a", {{QString::fromUtf8("名前"), QString::fromUtf8("値")}, {QString::fromUtf8("x²"), "true"},
                    {QString::fromUtf8("é"), "true"}},
              {}, 0, 19)}},
        {"values are unescaped", "<qn:a t='&lt;b&gt; &quot;q&quot; &apos;s&apos; &amp;lt; &#65; &nbsp;'/>",
         {act("a", {{"t", "<b> \"q\" 's' &lt; &#65; &nbsp;"}}, {}, 0, 71)}},
        {"CDATA in a value", "<qn:a t=\"<![CDATA[a&amp;b]]>!\"/>", {act("a", {{"t", "a&b!"}}, {}, 0, 32)}},
    };
    for (const ParseCase& c : cases) check(c);
}

TEST(InlineDSLParser, ReadsChildElements) {
    auto one = [](const QString& body) { return QStringLiteral("<qn:a>") + body + QStringLiteral("</qn:a>"); };
    // The body is wrapped so that the action spans the whole text; the range is therefore 0 to the
    // wrapped length and the cases differ in their children alone.
    auto elems = [&](const QString& body, Map m) { return QList<DSLAction>{act("a", {}, m, 0, one(body).size())}; };
    const QString b1 = "plain text only";
    const QString b2 = "<title>  Spaced\n </title><t/><u></u>";
    const QString b3 = "<t x=\"1\" y='>'>v</t><t>later</t>";
    // The child u has no closer and is dropped, but scanning continues inside it and still finds
    // w.
    const QString b4 = "</stray><t>v</ t ><u>unclosed <w>w</w>";
    const QString b5 = "<qn:inner k='1'/>";
    const QString b6 = "< t >v</t><T>upper</T><t2>n</t2>";
    const QString b7 = "<t><![CDATA[<![CDATA[x]]>]]></t><u><![CDATA[open</u><v>&amp;lt;</v>";
    // The first closer of t ends it and its inner tags stay as raw text. The child b in the
    // expected map comes from the self-closing tag at the end, whose digit ends the name.
    const QString b8 = "<t>a<b>c</b>d</t><b2/>";
    const QString b9 = "<t attr=\"unclosed></t><u>u</u>";
    // The last case shows that the search for the action's closer ignores quotes. The closer
    // inside the attribute value begins at 12 and ends the action at 19, so the body breaks off
    // within the child tag and no child results.
    const ParseCase cases[] = {
        {"free text is dropped", one(b1), elems(b1, {})},
        {"text not trimmed; self-closing and empty children", one(b2),
         elems(b2, {{"title", "  Spaced\n "}, {"t", ""}, {"u", ""}})},
        {"child attributes ignored; later child wins", one(b3), elems(b3, {{"t", "later"}})},
        {"stray closers and unclosed children", one(b4), elems(b4, {{"t", "v"}, {"w", "w"}})},
        {"a nested action becomes a child named qn", one(b5), elems(b5, {{"qn", ""}})},
        {"whitespace before a child name; case matters; digits end names", one(b6),
         elems(b6, {{"t", "v"}, {"T", "upper"}})},  // "<t2>" reads as child "t" with no closer
        {"CDATA and entities in child text", one(b7),
         elems(b7, {{"t", "x"}, {"u", "<![CDATA[open"}, {"v", "&lt;"}})},
        {"inner tags stay in the text of the first closer", one(b8), elems(b8, {{"t", "a<b>c</b>d"}, {"b", ""}})},
        {"an unclosed quote in a child tag hides its >", one(b9), elems(b9, {{"u", "u"}})},
        {"a child tag cannot end past the body", "<qn:a><t x='</qn:a>'/>", {act("a", {}, {}, 0, 19)}},
    };
    for (const ParseCase& c : cases) check(c);
}

TEST(InlineDSLParser, UnescapesCdataThenFiveEntities) {
    struct U {
        QString raw;
        QString value;
    };
    // CDATA pairs are unwrapped until no opener with a later end mark is left, and each unwrap may
    // join its surroundings into a new pair. With four brackets and two closing angles after x,
    // the first unwrap uses the last two brackets and one angle; the remaining two brackets meet
    // the second angle and close the inner opener, leaving x. Entities are decoded afterwards, so
    // they are decoded even when they stood inside CDATA, and need exact case and a semicolon.
    const U cases[] = {
        {"&amp;lt;", "&lt;"},
        {"&amp;amp;", "&amp;"},
        {"&lt&gt;", "&lt>"},
        {"&LT;", "&LT;"},
        {"<![CDATA[a]]>", "a"},
        {"<![CDATA[a]]><![CDATA[b]]>", "ab"},
        {"<![CDATA[<![CDATA[a]]>]]>", "a"},
        {"<![CDATA[a]]]>", "a]"},
        {"<![CDATA[a]]]>>", "a]>"},  // the join forms no new pair without an opener
        {"<![CDA<![CDATA[TA[x]]>]]>", "x"},  // unwrapping builds a new opener from both sides
        {"<![CDATA[x]]", "<![CDATA[x]]"},
        {"]]><![CDATA[x", "]]><![CDATA[x"},
        {"<![CDATA[&amp;]]>", "&"},
        {"<![CDATA[]]>", ""},
        {"<![CDATA[<![CDATA[x]]]]>>", "x"},  // the first unwrap leaves "]]" that meets a ">"
        {"<![CDATA[<![CDATA[x]]]]]>>", "x]"},
    };
    for (const U& u : cases) {
        const QString text = QStringLiteral("<qn:a><v>") + u.raw + QStringLiteral("</v></qn:a>");
        const auto actions = InlineDSLParser::parse(text);
        ASSERT_EQ(actions.size(), 1) << u.raw.toStdString();
        EXPECT_EQ(actions[0].elements.value("v"), u.value) << u.raw.toStdString();
        EXPECT_EQ(test::reference::parse(text), actions) << u.raw.toStdString();
    }
}

TEST(InlineDSLParser, AllArgsLetChildrenWin) {
    const auto actions =
        InlineDSLParser::parse("<qn:card_create title='attr' folder_id='f'><title>child</title><text>t</text></qn:card_create>");
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0].allArgs(), (Map{{"title", "child"}, {"folder_id", "f"}, {"text", "t"}}));
    // Merging leaves the attributes themselves untouched; the overridden value is still there.
    EXPECT_EQ(actions[0].attributes.value("title"), "attr");
}

TEST(InlineDSLParser, SpansCutTheTextIntoProseAndActions) {
    // Five openers but three actions: c has no closer and e has no closing angle bracket, so both
    // remain prose around a, b and d.
    const QString text = QString::fromUtf8(
        "Intro 😀\n<qn:a k='1'/> mid <qn:b>\n<t>x</t>\n</qn:b>< qn:c>unclosed <qn:d></qn:d>tail <qn:e");
    const auto actions = InlineDSLParser::parse(text);
    ASSERT_EQ(actions.size(), 3);
    qsizetype last = 0;
    for (const DSLAction& a : actions) {
        // Starting no earlier than the previous end makes the ranges ordered and disjoint, so the
        // text between them can be cut out as prose.
        EXPECT_GE(a.range.start, last);
        EXPECT_GT(a.range.end, a.range.start);
        EXPECT_LE(a.range.end, text.size());
        const QString markup = text.mid(a.range.start, a.range.length());
        EXPECT_TRUE(markup.startsWith('<') && markup.endsWith('>')) << markup.toStdString();
        EXPECT_TRUE(markup.contains(a.name));
        last = a.range.end;
    }
    EXPECT_EQ(text.mid(actions[2].range.start, actions[2].range.length()), "<qn:d></qn:d>");
}

// Random texts built from the pieces tags are made of; the parser must agree with the
// plain reading on every one.
QString randomText(std::mt19937& rng) {
    // Whole tags are mixed with fragments that can join into tags, entities or CDATA marks. The
    // two lone surrogates test invalid UTF-16 and form a valid pair when they happen to meet in
    // that order.
    static const QString pieces[] = {
        "<", ">", "/", "/>", "qn:", "qn", ":", "a", "b", "ab", "T", "_", "2", " ", "\n", "\u00a0", "\"", "'", "=",
        "x=", "&amp;", "&lt;", "&", "lt;", "<![CDATA[", "]]>", "]", "[", "<qn:a", "<qn:b", "</qn:a>", "</qn:b>",
        "</", "<a>", "</a>", "<b/>", "< /", "text", "\xc3\xa9", "\xcc\x81", "\xf0\x9f\x98\x80", "\xe5\x90\x8d",
        QString(QChar(0xD800)), QString(QChar(0xDC00)),
    };
    std::uniform_int_distribution<int> len(0, 40);
    // The distribution includes both bounds, hence the size minus one.
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    QString s;
    for (int i = len(rng); i > 0; --i) s += pieces[pick(rng)];
    return s;
}

TEST(InlineDSLParser, AgreesWithThePlainReadingOnRandomText) {
    // The fixed seed brings a failing text back on the next run. Another standard library may draw
    // other texts, since the results of uniform_int_distribution are not specified exactly.
    std::mt19937 rng(20240611);
    int withActions = 0;
    for (int i = 0; i < 30000; ++i) {
        const QString text = randomText(rng);
        const auto got = InlineDSLParser::parse(text);
        const auto want = test::reference::parse(text);
        ASSERT_EQ(got, want) << "text: " << text.toStdString();
        if (!got.isEmpty()) ++withActions;
    }
    // Without this bound, a change to the pieces could leave the loop comparing little but empty
    // lists.
    EXPECT_GT(withActions, 1000);  // the generator does reach the interesting paths
}

TEST(InlineDSLParser, CdataUnwrappingAgreesWithThePlainReading) {
    static const QString pieces[] = {"<![CDATA[", "]]>", "]", "]]", ">", "<![CDA", "TA[", "[", "x", "&amp;", "&", "lt;"};
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> len(0, 16);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    for (int i = 0; i < 20000; ++i) {
        QString value;
        for (int n = len(rng); n > 0; --n) value += pieces[pick(rng)];
        const QString text = QStringLiteral("<qn:a><v>") + value + QStringLiteral("</v></qn:a>");
        const auto got = InlineDSLParser::parse(text);
        ASSERT_EQ(got, test::reference::parse(text)) << value.toStdString();
        // No piece holds a slash, so the random value can never form a closer, and the surrounding
        // action and child stay intact.
        ASSERT_EQ(got.size(), 1);
    }
}

// Hostile shapes of about a megabyte yield exactly their actions (their speed is
// bench/inline_dsl_bench's).
TEST(InlineDSLParser, HostileInputYieldsItsActions) {
    constexpr int k = 100000;
    for (const test::HostileText& h : test::hostileTexts(k)) {
        EXPECT_EQ(InlineDSLParser::parse(h.text).size(), h.actions) << h.label;
    }
    auto rep = [](const QString& s, int times) { return s.repeated(times); };
    // Spot checks of what the hostile inputs yield.
    const QString lastOnly = rep("<qn:a>", k) + "<qn:z/>";
    // The repeated openers have no closer and yield nothing. Each is 6 units long, so the one real
    // action starts at 600000 and ends 7 later.
    const auto z = InlineDSLParser::parse(lastOnly);
    ASSERT_EQ(z.size(), 1);
    EXPECT_EQ(z[0].range, (DSLRange{6 * k, 6 * k + 7}));
    // The openers and end marks are nested 100000 deep, and unwrapping has to go on until the
    // single letter is left.
    const auto nested =
        InlineDSLParser::parse("<qn:a><t>" + rep("<![CDATA[", k) + "v" + rep("]]>", k) + "</t></qn:a>");
    ASSERT_EQ(nested.size(), 1);
    EXPECT_EQ(nested[0].elements.value("t"), "v");
}

}  // namespace
}  // namespace qn
