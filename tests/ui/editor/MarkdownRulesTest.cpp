// The fourteen Markdown rules as plain styles, and the highlighter that shows them.

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <random>

#include "ui/editor/MarkdownHighlighter.h"
#include "ui/editor/MarkdownRules.h"

namespace qn::ui {
namespace {

using W = MDStyle::Weight;
using C = MDStyle::Color;

// The style of the first occurrence of `part` in `text` (all its characters must share it).
MDStyle styleOf(const QString& text, const QString& part, int occurrence = 0) {
    // One style per UTF-16 code unit, so an index into the text is also an index into the styles.
    const auto styles = MarkdownRules::styles(text);
    qsizetype at = -1;
    // The search resumes one character after the last hit. For "a **word** b" and "**", occurrence
    // 0 is at 2 and occurrence 1 at 8.
    for (int i = 0; i <= occurrence; ++i) at = text.indexOf(part, at + 1);
    EXPECT_GE(at, 0) << part.toStdString();
    // EXPECT_GE records the failure but lets the function go on, so this return keeps -1 from
    // being used as an index.
    if (at < 0) return {};
    // The first character is the reference, so one character that differs anywhere in the part
    // fails the test, even if the part starts with the right style.
    for (qsizetype i = at + 1; i < at + part.size(); ++i) {
        EXPECT_EQ(styles[i], styles[at]) << "mixed styles in " << part.toStdString();
    }
    return styles[at];
}

// The size is a step relative to normal text, not an absolute size: headings pass 8, 4 or 2 and
// code passes -1. Colour, strike and background keep their defaults.
MDStyle font(std::int8_t delta, W w, bool mono = false, bool italic = false) {
    MDStyle s;
    s.sizeDelta = delta;
    s.weight = w;
    s.mono = mono;
    s.italic = italic;
    return s;
}
// Takes the style by value and changes only its colour, so calls can be nested: colored(C::accent,
// font(8, W::bold)) is a level one heading.
MDStyle colored(C c, MDStyle s = {}) {
    s.color = c;
    return s;
}
// What both inline code and a fenced block are expected to carry: one size step smaller, regular
// weight, monospaced and with a background.
MDStyle code() {
    MDStyle s = font(-1, W::regular, true);
    s.background = true;
    return s;
}

// Each case is styled on its own text. The overlapping cases pin down the order of the rules: a
// later rule replaces only the traits it sets, and the traits it leaves alone show through from
// the earlier one.
TEST(MarkdownRules, EachRuleStylesItsMatchesAndLaterRulesWin) {
    struct Case {
        const char* name;
        QString text;
        QString part;
        int occurrence;
        MDStyle want;
    };
    // A default style is what text carries when no rule matched it, so the negative cases compare
    // with this.
    const MDStyle plain{};
    MDStyle struck;
    struck.strike = true;
    // Italic at regular weight. It is the expected value for italic text alone and also inside a
    // bold run, where the italic rule takes the bold weight away. In a heading the size and
    // semibold weight stay.
    MDStyle boldItalic = font(0, W::regular, false, true);
    const Case cases[] = {
        {"bold word", "a **word** b", "word", 0, font(0, W::bold)},
        {"bold markers", "a **word** b", "**", 0, colored(C::tertiary)},
        {"bold closing markers", "a **word** b", "**", 1, colored(C::tertiary)},
        {"bold across a line break", "**two\nlines**", "two\nlines", 0, font(0, W::bold)},
        {"italic", "*one* and *two*", "two", 0, boldItalic},
        {"italic marker", "*one*", "*", 0, colored(C::tertiary)},
        {"no italic across lines", "*one\ntwo*", "one", 0, plain},
        {"list star opens nothing", "* item *x", "item", 0, plain},
        {"double stars are no italic", "**word**", "word", 0, font(0, W::bold)},
        {"italic inside bold loses the bold trait", "**a *b* c**", "b", 0, boldItalic},
        {"italic in a heading keeps size and semibold", "## t *i*", "i", 0, colored(C::accent, font(4, W::semibold, false, true))},
        {"strike", "~~gone~~", "gone", 0, struck},
        {"strike markers", "~~gone~~", "~~", 1, colored(C::tertiary)},
        {"h1", "# Title", "# Title", 0, colored(C::accent, font(8, W::bold))},
        {"h2", "## Title", "## Title", 0, colored(C::accent, font(4, W::semibold))},
        {"h3", "### Title", "### Title", 0, colored(C::accent80, font(2, W::semibold))},
        {"hash without space", "#Title", "#Title", 0, plain},
        {"four hashes", "#### Title", "#### Title", 0, plain},
        {"inline code", "a `x` b", "`x`", 0, code()},
        {"bold markers in inline code keep their colour", "`**b**`", "**", 0, colored(C::tertiary, code())},
        {"no inline code across lines", "`a\nb`", "a", 0, plain},
        {"fence", "```js\nlet x\n```", "let x", 0, code()},
        {"heading inside a fence", "```\n# h\n```", "# h", 0, [] {
             // The heading rule wins over the fence for size, weight and colour, and the
             // monospaced trait is gone as well. Only the background of the code remains, so it is
             // added to the plain heading style by hand.
             MDStyle s = colored(C::accent, font(8, W::bold));
             s.background = true;
             return s;
         }()},
        {"unclosed fence", "```\ncode", "code", 0, plain},
        {"quote", "> said", "> said", 0, colored(C::secondary)},
        {"open box prefix", "- [ ] todo", "- [ ] ", 0, colored(C::secondary)},
        {"open box rest", "- [ ] todo", "todo", 0, plain},
        {"ticked box with capital X", "- [X] done", "- [X] ", 0, colored(C::green)},
        {"rule", "a\n---\nb", "---", 0, colored(C::tertiary)},
        {"hyphens with text", "--- x", "---", 0, plain},
        {"star in a sentence", "a \u2726 b", "\u2726", 0, colored(C::gold)},
        {"border line of stars", "\u2726 \u2726 \u2726\n\u2726\u2726", "\u2726 \u2726 \u2726\n\u2726\u2726", 0,
         colored(C::accent70)},
        {"border line with emoji and variation selector", QString::fromUtf8("🛠️ ⚙️ 📖"), QString::fromUtf8("🛠️ ⚙️ 📖"), 0,
         colored(C::accent70)},
    };
    // EXPECT_EQ lets the remaining cases run after a failure, and the name tells which one failed.
    for (const Case& c : cases) EXPECT_EQ(styleOf(c.text, c.part, c.occurrence), c.want) << c.name;
}

// A heading needs the start of a line and a rule of hyphens needs a line to itself, so both depend
// on what counts as a line end. The same three lines are joined by each separator in turn; the
// two-character "\r\n" must act as one end.
TEST(MarkdownRules, LineAnchorsSeeEveryLineEnd) {
    for (const QString& end : {QStringLiteral("\n"), QStringLiteral("\r"), QStringLiteral("\r\n"), QStringLiteral("\u2028")}) {
        const QString text = QStringLiteral("intro") + end + QStringLiteral("# Head") + end + QStringLiteral("---");
        EXPECT_EQ(styleOf(text, "# Head"), colored(C::accent, font(8, W::bold))) << end.size();
        EXPECT_EQ(styleOf(text, "---"), colored(C::tertiary)) << end.size();
        // The first line must stay plain: a separator that was not recognised as a line end could
        // let a style spread over it or keep the next line from matching.
        EXPECT_EQ(styleOf(text, "intro"), MDStyle{});
    }
}

// Styling must depend on the text alone, with nothing carried over from one call to the next. The
// other tests rely on this when they take a fresh call as the expected result.
TEST(MarkdownRules, StylingTwiceGivesWhatOnceGives) {
    const QString text = QStringLiteral("# T\n**b** *i* `c`\n```\nx\n```\n- [x] y\n\u2726");
    EXPECT_EQ(MarkdownRules::styles(text), MarkdownRules::styles(text));
    // No characters means no styles, not one default entry.
    EXPECT_TRUE(MarkdownRules::styles(QString()).empty());
}

// Replaces the first `find` in `text` by `by` through the styler; the styles must equal
// styling the whole new text.
void editAndCompare(MarkdownStyler& styler, QString& text, const QString& find, const QString& by, const char* name) {
    // Only the first occurrence is edited, so the search text of a case must be unique or come
    // first at that point in the sequence.
    const qsizetype at = text.indexOf(find);
    // A failed ASSERT leaves this helper only; the caller's loop goes on with its next case.
    ASSERT_GE(at, 0) << name;
    text.replace(at, find.size(), by);
    // The styler is told after the change: it gets the new text, the position, and the lengths
    // removed and added. Turning "end" into "ends" passes 3 removed and 4 added.
    styler.edit(text, at, find.size(), by.size());
    EXPECT_EQ(styler.styles(), MarkdownRules::styles(text)) << name;
}

TEST(MarkdownStyler, EachEditGivesWhatStylingTheWholeTextGives) {
    struct Case {
        const char* name;
        QString find;
        QString by;
    };
    // The cases form a chain: each one edits the text the previous one left, so their order
    // matters. With a fence put above "some" there are three fence lines: the new one pairs with
    // the former opener, and "code", until then inside, falls outside because the last fence has
    // no partner.
    const Case cases[] = {
        {"typing in a plain line", "end", "ends"},
        {"a bold run across lines loses its closing marks", "lines**", "lines"},
        {"and gets them back", "lines", "lines**"},
        {"a fence opened above pairs every fence anew", "some", "```\nsome"},
        {"and closed again", "```\nsome", "some"},
        {"a line becomes a heading", "some", "## some"},
        {"two lines joined", "\ncode", "code"},
        {"a line split", "box", "b\nox"},
        {"a border of stars grows over lines", "\u2726 \u2726", "\u2726 \u2726\n\u2726"},
        {"a strike-through over lines opened", "~~a", "a"},
        {"an italic closed", "*it", "*it*"},
        {"inline code opened", "`c`", "`c"},
        {"a rule made", "\nend", "\n---\nend"},
        {"everything replaced", QString(), QString()},
    };
    QString text = QStringLiteral(
        "# Title\nsome **bold\nover lines** and *it\n```\ncode\n```\n~~a\nb~~ `c`\n- [ ] box\n\u2726 \u2726\n\n\u2726\nend");
    MarkdownStyler styler;
    // An edit builds on the styles and matches of the text before it, so the styler must first
    // have seen the starting text in full.
    styler.restyle(text);
    EXPECT_EQ(styler.styles(), MarkdownRules::styles(text));
    for (const Case& c : cases) {
        // The null search text marks the one case that swaps the whole text, which cannot be found
        // by searching.
        if (c.find.isNull()) {
            // The old text is kept because its length is the removed count, and the next line
            // overwrites it.
            const QString old = text;
            text = QStringLiteral("**new**\n```\nall\n```");
            styler.edit(text, 0, old.size(), text.size());
            EXPECT_EQ(styler.styles(), MarkdownRules::styles(text)) << c.name;
            continue;
        }
        editAndCompare(styler, text, c.find, c.by, c.name);
    }
}

// Edits beside matches the styler keeps: the kept ones must really stay as they were.
// An edit's search for runs over lines starts at the first mark after the last settled
// run: a lone opening mark far above still pairs with a closing one typed at the end (and
// parts again when it goes), and plain text around marks of one rule keeps the others right.
TEST(MarkdownStyler, ALoneOpeningMarkFarAbovePairsWithOneTypedAtTheEnd) {
    QString plain;
    // Two hundred lines without marks lie between the openers and the end, so a search limited to
    // the neighbourhood of the edit would miss the pair.
    for (int i = 0; i < 200; ++i) plain += QStringLiteral("plain line %1\n").arg(i);
    struct Case {
        const char* name;
        QString find;
        QString by;
    };
    // Again a chain. The last case looks for "**xhere", which exists only because the case before
    // it typed the x. It removes the three opening marks together, while the fence mark at the end
    // stays behind with nothing above to pair with.
    const Case cases[] = {
        {"typed at the end of plain text", "END", "ENDx"},
        {"a bold run closed at the end", "ENDx", "ENDx**"},
        {"and opened again", "ENDx**", "ENDx"},
        {"a strike-through closed at the end", "ENDx", "END~~"},
        {"a fence closed at the end", "END~~", "END\n```"},
        {"typed at the start", "here", "xhere"},
        {"the lone marks removed", "**xhere ~~open ```\n", "xhere open \n"},
    };
    // Bold, strike-through and fence are all opened on the first line and none is closed, so each
    // closing mark typed at the end has its own partner far above.
    QString text = QStringLiteral("start **here ~~open ```\n") + plain + QStringLiteral("END");
    MarkdownStyler styler;
    styler.restyle(text);
    for (const Case& c : cases) editAndCompare(styler, text, c.find, c.by, c.name);
}

TEST(MarkdownStyler, EditsBesideKeptMatchesRestyleWhatTheyReach) {
    struct Case {
        const char* name;
        QString text;
        QString find;
        QString by;
    };
    // Unlike the chains above, each case brings its own text. In the third, the bold run covers
    // positions 3 to 10 before the edit. Removing the five characters "-#**a" at 1 moves the later
    // marks down, and the new run again covers 3 to 10. Equal positions therefore do not prove
    // that a match was kept.
    const Case cases[] = {
        // The border rule's run reads past its match: a line of stars above an edit that
        // leaves only stars grows into one border over both lines.
        {"a border run reaches on once the line below holds only stars", "\u2726\n\u2726*", "*", ""},
        {"a border run stops once the line below holds more", "\u2726\n\u2726", "\u2726", "\u2726x"},
        // A bold run over the edit that lands where an unchanged one would be is still new.
        {"a bold run over the edit lands on its old place", "\n-#**a\nb**a\nb**", "-#**a", ""},
        {"a closing mark typed far below pairs with an opener above", "**open\n\nplain\n\ntext", "text", "text**"},
        {"a fence opened above the others", "a\n```\nb\n```\nc", "a", "```\na"},
    };
    for (const Case& c : cases) {
        QString text = c.text;
        // A new styler for each case, so no matches from the previous text can take part.
        MarkdownStyler styler;
        styler.restyle(text);
        editAndCompare(styler, text, c.find, c.by, c.name);
    }
}

TEST(MarkdownStyler, ManyRandomEditsStayEqualToStylingTheWholeText) {
    // Whole runs, single marks and bare line breaks are mixed so that insertions open, close,
    // split and join matches, including those that span lines.
    const QStringList snippets{"*", "**", "`", "```", "\n", "~~", "# ", "## ", "a", "\u2726", " ", "- [x] ", "---",
                             "> ", "js", "**a\nb**", "~~\n", "\n\n", "\u2726\n\u2726"};
    for (unsigned seed = 0; seed < 20; ++seed) {
        // The seed is the loop counter, so a failure can be replayed from the seed and step in its
        // message.
        std::mt19937 random(seed);
        QString text = QStringLiteral("start\n**b** *i*\n```\nx\n```\nend\n\u2726 \u2726\n\n\u2726\n~~s\nt~~ `c`");
        MarkdownStyler styler;
        styler.restyle(text);
        for (int step = 0; step < 200; ++step) {
            // The upper bound is the text length itself, so an edit can also append at the end,
            // and an emptied text still gives the valid position 0.
            const qsizetype at = std::uniform_int_distribution<qsizetype>(0, text.size())(random);
            // The removed length is cut to what is left after the position: with 2 characters
            // left, a drawn 12 becomes 2.
            const qsizetype removed =
                std::min<qsizetype>(text.size() - at, std::uniform_int_distribution<int>(0, 12)(random));
            // About one edit in three inserts nothing and is a pure deletion. If the removed
            // length is 0 too, the styler is told of an edit that changes nothing and must cope
            // with it.
            const QString added =
                random() % 3 == 0 ? QString()
                                  : snippets[static_cast<qsizetype>(random() % static_cast<unsigned>(snippets.size()))];
            text.replace(at, removed, added);
            styler.edit(text, at, removed, added.size());
            // The comparison follows every edit and stops the test at the first difference, since
            // later steps would build on state that is already wrong.
            ASSERT_EQ(styler.styles(), MarkdownRules::styles(text))
                << seed << "/" << step << ": " << text.toStdString();
        }
    }
}

// Styling in steps (pending paragraphs styled a few at a time, in any order, with edits
// in between) ends where styling the whole text at once does; what a step styled is final.
TEST(MarkdownStyler, StylingInStepsBetweenEditsEndsWhereStylingAtOnceDoes) {
    const QStringList snippets{"*", "**", "`", "```", "\n", "~~", "# ", "a", "\u2726", " ", "- [x] ", "---",
                               "**a\nb**", "```\n", "\n\n"};
    for (unsigned seed = 0; seed < 12; ++seed) {
        std::mt19937 random(seed);
        QString text;
        // Sixty numbered words, each led by a random mark, give a text long enough for small
        // slices to leave much of it pending.
        for (int i = 0; i < 60; ++i) {
            text += snippets[static_cast<qsizetype>(random() % static_cast<unsigned>(snippets.size()))];
            text += QStringLiteral("word %1\n").arg(i);
        }
        MarkdownStyler styler;
        styler.restyleLater(text);
        ASSERT_TRUE(styler.hasPending());
        // Nothing is styled yet: the whole text is one pending range, with its end exclusive.
        EXPECT_EQ(styler.pending(), (std::vector<MarkdownStyler::Range>{{0, text.size()}}));
        for (int step = 0; step < 120; ++step) {
            // Roughly half of the steps style a slice and the other half edit, so slices meet
            // pending ranges that edits have moved, cut or added to.
            if (random() % 2 == 0) {
                const qsizetype from = std::uniform_int_distribution<qsizetype>(0, text.size())(random);
                // The range may be empty, when the drawn length is 0 or it starts at the end of
                // the text.
                const qsizetype to = std::min<qsizetype>(text.size(), from + std::uniform_int_distribution<int>(0, 40)(random));
                const qsizetype budget = std::uniform_int_distribution<int>(1, 30)(random);
                const auto done = styler.stylePending(text, from, to, budget);
                // Styling a slice does not change the text, so the full result computed here is a
                // fair reference for it.
                const auto whole = MarkdownRules::styles(text);
                for (const auto& r : done) {
                    // What a slice reports as done must no longer be pending.
                    EXPECT_FALSE(styler.isPending(r.start, r.end)) << seed << "/" << step;
                    for (qsizetype i = r.start; i < r.end; ++i) {
                        // The styles must already match the full result although other parts are
                        // still pending. A paragraph inside a fence has to look like code even if
                        // the line that opens the fence has not had its turn.
                        ASSERT_EQ(styler.styles()[i], whole[i]) << seed << "/" << step << " at " << i;
                    }
                }
                continue;
            }
            const qsizetype at = std::uniform_int_distribution<qsizetype>(0, text.size())(random);
            const qsizetype removed = std::min<qsizetype>(text.size() - at, std::uniform_int_distribution<int>(0, 8)(random));
            const QString added = snippets[static_cast<qsizetype>(random() % static_cast<unsigned>(snippets.size()))];
            text.replace(at, removed, added);
            // No styles are compared right after a deferred edit, because what it affects may
            // wait. The slices and the checks after the loop cover it.
            styler.editLater(text, at, removed, added.size());
        }
        // Every character outside the pending ranges already has its final style.
        const auto whole = MarkdownRules::styles(text);
        for (qsizetype i = 0; i < text.size(); ++i) {
            // Pending characters are exempt, as their styles may be out of date. This catches an
            // edit that changed a style without marking the place as pending.
            if (!styler.isPending(i, i + 1)) {
                ASSERT_EQ(styler.styles()[i], whole[i]) << seed << " at " << i;
            }
        }
        // The count bounds the loop: if slices stopped making progress, the test would fail on the
        // next check instead of hanging. The small budget of 7 forces many slices.
        int steps = 0;
        while (styler.hasPending() && steps++ < 100000) styler.stylePending(text, 0, text.size(), 7);
        EXPECT_FALSE(styler.hasPending());
        EXPECT_EQ(styler.styles(), whole) << seed;
    }
}

// A slice styles whole paragraphs up to its budget and leaves the rest pending.
TEST(MarkdownStyler, ASliceStylesWholeParagraphsUpToItsBudget) {
    // The paragraphs start at 0, 4, 15, 26 and 37 and the text ends at 40; the ranges expected
    // below are built from these positions.
    const QString text = QStringLiteral("```\n0123456789\nabcdefghij\nklmnopqrst\n```");
    MarkdownStyler styler;
    styler.restyleLater(text);
    // The budget of 6 ends inside the second paragraph: it is styled whole, with its line end.
    const auto first = styler.stylePending(text, 0, text.size(), 6);
    // Position 6 lies in the paragraph from 4 to 15, so the slice is rounded up to 15.
    EXPECT_EQ(first, (std::vector<MarkdownStyler::Range>{{0, 15}}));
    EXPECT_EQ(styler.pending(), (std::vector<MarkdownStyler::Range>{{15, text.size()}}));
    // A range in the middle first: the paragraphs it meets.
    const auto middle = styler.stylePending(text, 28, 29);
    EXPECT_EQ(middle, (std::vector<MarkdownStyler::Range>{{26, 37}}));
    // Styling out of order leaves a gap: 15 to 26 still waits between two finished parts.
    EXPECT_TRUE(styler.isPending(15, 16));
    EXPECT_FALSE(styler.isPending(26, 37));
    // An edit before a pending range moves it.
    QString edited = text;
    edited.insert(0, QStringLiteral("xy"));
    styler.editLater(edited, 0, 0, 2);
    // The two inserted characters shift the waiting paragraph from 15 to 17.
    EXPECT_TRUE(styler.isPending(17, 18));
    // Without a budget argument, one call over the whole text is expected to finish all that is
    // left.
    styler.stylePending(edited, 0, edited.size());
    EXPECT_EQ(styler.styles(), MarkdownRules::styles(edited));
}

// Correct styles alone would not show wasted work, so this checks the returned ranges, which tell
// the caller what was restyled.
TEST(MarkdownStyler, AnEditAwayFromRunsOverLinesStylesOnlyItsParagraph) {
    QString text = QStringLiteral("```\nfence\n```\none\ntwo **bold\nbold** three\nfour");
    MarkdownStyler styler;
    styler.restyle(text);
    const qsizetype at = text.indexOf("four");
    text.insert(at, QStringLiteral("x"));
    const auto ranges = styler.edit(text, at, 0, 1);
    // The last paragraph starts at 42 and with the x ends at 47. The fence and the bold run above
    // it are left alone although both span lines.
    EXPECT_EQ(ranges, (std::vector<MarkdownStyler::Range>{{at, text.size()}}));
    // A change that does not fit the previous text styles everything.
    const auto all = styler.edit(text, 0, 1000, 0);
    // The previous text had 47 characters, so 1000 cannot have been removed from it. The styler
    // falls back to the whole text instead of working from positions that do not fit.
    EXPECT_EQ(all, (std::vector<MarkdownStyler::Range>{{0, text.size()}}));
    EXPECT_EQ(styler.styles(), MarkdownRules::styles(text));
}

// The formats are read from the layout of the block, where a highlighter puts them, and not from
// the character formats stored in the document. The paragraph number counts from 0 and must exist.
QList<QTextLayout::FormatRange> formatsOf(const QTextDocument& doc, int paragraph) {
    return doc.findBlockByNumber(paragraph).layout()->formats();
}

// Follows one document through its edits and checks both how many paragraphs were restyled and
// which formats they ended up with.
TEST(MarkdownHighlighter, RestylesOnlyTheParagraphsAnEditChanges) {
    QTextDocument doc;
    doc.documentLayout();  // a document tells of its changes once it is laid out
    doc.setPlainText(QStringLiteral("# one\ntwo\nthree\nfour\nfive"));
    MarkdownHighlighter highlighter(&doc, QPalette());
    highlighter.rehighlight();
    EXPECT_FALSE(formatsOf(doc, 0).isEmpty());
    // A plain paragraph gets no format ranges at all, so an empty list means unstyled.
    EXPECT_TRUE(formatsOf(doc, 1).isEmpty());

    QTextCursor c(doc.findBlockByNumber(2));
    c.insertText(QStringLiteral("x"));
    EXPECT_LE(highlighter.lastRestyledParagraphs(), 1);  // only the edited one

    // Opening a fence restyles the paragraphs it now covers, down to the closing fence.
    QTextCursor open(doc.findBlockByNumber(1));
    open.insertText(QStringLiteral("```\n"));
    QTextCursor close(doc.lastBlock());
    close.movePosition(QTextCursor::EndOfBlock);
    close.insertText(QStringLiteral("\n```"));
    EXPECT_GT(highlighter.lastRestyledParagraphs(), 0);
    // Starts at 1 because paragraph 0 is the heading above the fence. The two fence lines are
    // included, since they carry the code style too.
    for (int p = 1; p < doc.blockCount(); ++p) {
        const auto formats = formatsOf(doc, p);
        ASSERT_FALSE(formats.isEmpty()) << p;
        EXPECT_TRUE(formats[0].format.fontFixedPitch()) << p;
    }
    // Taken after the edits, so that only the rehighlighting can change the count.
    const int steps = doc.availableUndoSteps();
    highlighter.rehighlight();
    EXPECT_EQ(doc.availableUndoSteps(), steps);  // styling is no undo step
}

// After edits through a cursor (typing, line breaks, deletions, undo), the paragraphs
// carry the formats a highlighter styling the final text from scratch gives.
TEST(MarkdownHighlighter, EditsLeaveTheFormatsAFreshStylingGives) {
    QTextDocument doc;
    doc.documentLayout();
    doc.setPlainText(QStringLiteral("# one\ntwo **b\nc** d\n```\ncode\n```\nend *i*"));
    MarkdownHighlighter highlighter(&doc, QPalette());
    highlighter.rehighlight();
    // The highlighter is never called directly during these edits; it has to follow the document's
    // own change notices.
    QTextCursor c(&doc);
    c.movePosition(QTextCursor::End);
    // The existing fence is already closed, so this third fence line has no partner and must leave
    // the text after it plain.
    c.insertText(QStringLiteral("\n```\nopen fence"));
    // Turns the line where the bold run opens into a heading, so a rule for one line and a run
    // over two lines meet.
    c.setPosition(doc.findBlockByNumber(1).position());
    c.insertText(QStringLiteral("## "));
    c.setPosition(doc.findBlockByNumber(2).position() + 1);
    c.deletePreviousChar();  // joins two lines
    c.insertText(QStringLiteral("\u2026"));
    // Undo changes the document without going through the cursor, and the formats must follow that
    // as well.
    doc.undo();

    QTextDocument fresh;
    fresh.documentLayout();
    // Copies the text as it stands after the undo, so the comparison holds however much the undo
    // took back.
    fresh.setPlainText(doc.toPlainText());
    MarkdownHighlighter freshHighlighter(&fresh, QPalette());
    freshHighlighter.rehighlight();
    // The loop uses one paragraph number for both documents, so a different count must stop the
    // test first.
    ASSERT_EQ(doc.blockCount(), fresh.blockCount());
    for (int p = 0; p < doc.blockCount(); ++p) {
        const auto got = formatsOf(doc, p), want = formatsOf(fresh, p);
        // Must stop on a different count, because the inner loop indexes both lists with the same
        // number.
        ASSERT_EQ(got.size(), want.size()) << p;
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start, want[i].start) << p;
            EXPECT_EQ(got[i].length, want[i].length) << p;
            EXPECT_EQ(got[i].format, want[i].format) << p;
        }
    }
}

}  // namespace
}  // namespace qn::ui
