// The rules of the audio, transcript, translation, imported-document, picture and page
// views, as plain functions of a block.

#include <gtest/gtest.h>

#include "ui/blocks/FileImportRules.h"
#include "ui/blocks/MediaRowRules.h"
#include "ui/blocks/PageViewRules.h"

namespace qn::ui {
namespace {

// Metadata is present in every block built here, even when the map is empty. A block with no
// metadata at all has to be built by hand, as the duration test does.
Block withMeta(BlockType type, const QString& text, BlockMetadata meta) {
    return Block{"b1", type, BlockData::text(text), std::nullopt, std::move(meta)};
}

// The whole string must be a plain decimal number: exponents and signs pass, while surrounding
// spaces, units, hexadecimal and full-width digits give the plain label. The value is rounded to
// one decimal, so -1.26 becomes -1.3s.
TEST(AudioRowRules, DurationIsAStrictNumberWithOneDecimal) {
    const struct {
        std::optional<QString> value;
        QString label;
    } cases[] = {
        {"12.34", "12.3s"}, {"0", "0.0s"},     {"3", "3.0s"},     {"-1.26", "-1.3s"}, {"1e2", "100.0s"},
        {" 12", "Audio"},   {"12 ", "Audio"},  {"", "Audio"},     {"twelve", "Audio"}, {"12s", "Audio"},
        {"0x1p3", "Audio"}, {"１２", "Audio"}, {std::nullopt, "Audio"},
    };
    for (const auto& c : cases) {
        BlockMetadata meta;
        // A nullopt case leaves the key out, which is a different input from a key with an empty
        // value. Both must end at the same label.
        if (c.value) meta.insert("duration_s", *c.value);
        EXPECT_EQ(durationText(withMeta(BlockType::Audio, "", meta)), c.label) << c.value.value_or("<none>").toStdString();
    }
    // Here the metadata itself is absent, not just the key, and the function must cope with that
    // too.
    Block bare{"a", BlockType::Audio, BlockData::empty(), std::nullopt, std::nullopt};
    EXPECT_EQ(durationText(bare), "Audio");
}

TEST(AudioRowRules, TheLanguageListIsTheSeventeenNamesInMenuOrder) {
    const QStringList& names = translationLanguages();
    ASSERT_EQ(names.size(), 17);
    EXPECT_EQ(names.first(), "English");
    // Positions count from zero, so the two Chinese entries are the eighth and ninth in the menu.
    // Inserting a language before them breaks this check as well as the size.
    EXPECT_EQ(names.at(7), "Chinese (Simplified)");
    EXPECT_EQ(names.at(8), "Chinese (Traditional)");
    EXPECT_EQ(names.last(), "Turkish");
}

TEST(TranscriptRowRules, ActionsNeedTextAfterSpacesAndTabsButLineBreaksCount) {
    EXPECT_FALSE(hasActionText(""));
    EXPECT_FALSE(hasActionText(" \t  "));
    // Only spaces and tabs are stripped before the test for emptiness, so a text of two line
    // breaks still counts as text.
    EXPECT_TRUE(hasActionText("\n\n"));
    EXPECT_TRUE(hasActionText("  a "));
}

TEST(TranscriptRowRules, DisplaySourceFormattingStateAndLiveness) {
    const Block plain = withMeta(BlockType::Transcript, "raw", {});
    EXPECT_EQ(displaySource(plain), "raw");
    EXPECT_FALSE(hasFormattedVersion(plain));

    // An empty Markdown version still replaces the text (and hides it).
    const Block emptyMd = withMeta(BlockType::Transcript, "raw", {{"formatted_md", ""}, {"format_status", "done"}});
    // The presence of formatted_md decides, not its content. A fallback on empty values would
    // bring "raw" back here.
    EXPECT_EQ(displaySource(emptyMd), "");
    EXPECT_TRUE(hasFormattedVersion(emptyMd));
    EXPECT_FALSE(transcriptContent(emptyMd, false).shown);

    const Block pending = withMeta(BlockType::Transcript, "raw", {{"format_status", "pending"}});
    EXPECT_TRUE(isFormatPending(pending));
    // Pending formatting hides the text even when the full version is asked for with true, and
    // although "raw" is not empty.
    EXPECT_FALSE(transcriptContent(pending, true).shown);
    // The status is compared with its case, so "Pending" doesn't count as pending.
    EXPECT_FALSE(isFormatPending(withMeta(BlockType::Transcript, "raw", {{"format_status", "Pending"}})));

    EXPECT_TRUE(isLiveTranscript(withMeta(BlockType::Transcript, "", {{"source", "live"}})));
    // Only the exact lower-case value "live" marks a live transcript; every other value, and a
    // missing key, means it is not live.
    for (const char* other : {"Live", "batch", "youtube", ""}) {
        EXPECT_FALSE(isLiveTranscript(withMeta(BlockType::Transcript, "", {{"source", other}}))) << other;
    }
    EXPECT_FALSE(isLiveTranscript(withMeta(BlockType::Transcript, "", {})));
}

TEST(TranscriptRowRules, PreviewIsSixHundredUserPerceivedCharacters) {
    const QString six = QString(600, QLatin1Char('a'));
    auto content = transcriptContent(withMeta(BlockType::Transcript, six, {}), false);
    // Exactly 600 characters is still whole. The toggle appears from the 601st, as the next case
    // shows.
    EXPECT_EQ(content.text, six);
    EXPECT_FALSE(content.hasToggle);

    content = transcriptContent(withMeta(BlockType::Transcript, six + "b", {}), false);
    EXPECT_EQ(content.text, six);
    EXPECT_TRUE(content.hasToggle);
    content = transcriptContent(withMeta(BlockType::Transcript, six + "b", {}), true);
    EXPECT_EQ(content.text, six + "b");
    // The toggle stays when the full text is shown, otherwise there would be no way back to the
    // preview.
    EXPECT_TRUE(content.hasToggle);

    // A flag is one character of four code points; "e" with a combining accent is one.
    QString clusters;
    // Each round adds two characters but six UTF-16 units, four for the flag and two for the
    // accented letter. The string is thus 600 characters in 1800 units, and a cut that counted
    // QChars would stop after a third of it.
    for (int i = 0; i < 300; ++i) clusters += QString::fromUtf8("🇺🇳") + QString::fromUtf8("e\u0301");
    EXPECT_EQ(firstGraphemes(clusters, 600).text, clusters);
    EXPECT_FALSE(firstGraphemes(clusters, 600).more);
    const GraphemeCut cut = firstGraphemes(clusters + "x", 600);
    EXPECT_EQ(cut.text, clusters);
    EXPECT_TRUE(cut.more);

    // One cluster longer than any window (a base letter with 5000 combining marks) is
    // never cut inside.
    const QString heavy = QStringLiteral("a") + QString(5000, QChar(0x0301));
    const GraphemeCut one = firstGraphemes(heavy + heavy, 1);
    EXPECT_EQ(one.text, heavy);
    EXPECT_TRUE(one.more);
}

TEST(TranslationRowRules, LabelFallsBackOnlyWithoutTheKey) {
    EXPECT_EQ(translationLabel(withMeta(BlockType::Translation, "", {{"language", "German"}})), "German");
    // An empty value is shown as it is; the fallback word is for a missing key only. The photo
    // label below follows the same rule.
    EXPECT_EQ(translationLabel(withMeta(BlockType::Translation, "", {{"language", ""}})), "");
    EXPECT_EQ(translationLabel(withMeta(BlockType::Translation, "", {})), "Translation");
    EXPECT_EQ(photoPlaceholderLabel(withMeta(BlockType::Photo, "", {})), "Photo");
    EXPECT_EQ(photoPlaceholderLabel(withMeta(BlockType::Photo, "", {{"filename", ""}})), "");
    EXPECT_EQ(photoPlaceholderLabel(withMeta(BlockType::Photo, "", {{"filename", "cat.jpg"}})), "cat.jpg");
}

TEST(OpenableURLs, OnlyWebAddressesWithAHostAreOpened) {
    EXPECT_TRUE(openableWebURL("https://example.com/watch?v=1"));
    // The scheme is matched without regard to case.
    EXPECT_TRUE(openableWebURL("HTTP://example.com"));
    for (const char* bad : {"", "example.com", "file:///etc/passwd", "javascript:alert(1)", "ftp://example.com",
                            "mailto:a@b.c", "https://", "http:///path", "vnc://host", "ssh://host"}) {
        EXPECT_FALSE(openableWebURL(bad)) << bad;
    }
}

// Joins n distinct words, w0 to w(n-1). Since they are numbered, a preview that drops or reorders
// a word can't compare equal by chance.
QString words(int n, const QString& sep = " ") {
    QStringList w;
    for (int i = 0; i < n; ++i) w << QStringLiteral("w%1").arg(i);
    return w.join(sep);
}

TEST(FileImportRules, EightyWordPreviewKeepsShortTextsAndFlattensLongOnes) {
    const QString eighty = words(80, "\n");
    EXPECT_FALSE(isPreviewTruncated(eighty));
    EXPECT_EQ(previewText(eighty), eighty) << "80 words keep their line breaks";
    // 81 words with mixed whitespace between and around them. The preview keeps w0 to w79 joined
    // by single spaces, drops w80 and the outer whitespace, and adds the ellipsis.
    const QString more = "  " + words(81, " \n\t ") + "\n";
    EXPECT_TRUE(isPreviewTruncated(more));
    EXPECT_EQ(previewText(more), words(80) + "…");
    // Unicode spaces split words as well (no-break space, line separator, ideographic space).
    EXPECT_EQ(countWords(QString::fromUtf8("a\u00a0b\u2028c\u3000d")), 4);
    EXPECT_EQ(countWords(""), 0);
    EXPECT_EQ(countWords(" \n "), 0);
}

// The stored count wins if the whole string is an optional sign and ASCII digits that fit in 64
// bits, so "-3" is taken as it is. Otherwise the words are counted.
TEST(FileImportRules, StoredWordCountIsASignedDecimalElseTheTextIsCounted) {
    const struct {
        std::optional<QString> stored;
        qint64 count;
    } cases[] = {
        {"12", 12},         {"+7", 7},          {"-3", -3},         {"007", 7},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", 3},  // out of range: counted
        {"", 3}, {" 12", 3}, {"12 ", 3}, {"1,000", 3}, {"+", 3}, {"1e3", 3}, {"١٢", 3}, {std::nullopt, 3},
    };
    for (const auto& c : cases) {
        // The Markdown has six words and the block's text three, so the 3 expected in the fallback
        // cases shows that the text is what gets counted.
        BlockMetadata meta{{"formatted_md", "one two three four five six"}};
        if (c.stored) meta.insert("word_count", *c.stored);
        EXPECT_EQ(fileWordCount(withMeta(BlockType::FileImport, "alpha beta\ngamma", meta)), c.count)
            << c.stored.value_or("<none>").toStdString();
    }
}

// The extension is compared with its case and without a dot, so "PDF" and ".pdf" both get the
// general document icon.
TEST(FileImportRules, IconsMatchExtensionsExactly) {
    const struct {
        const char* ext;
        Symbol symbol;
    } cases[] = {
        {"pdf", Symbol::docRichtext}, {"PDF", Symbol::doc},        {"docx", Symbol::docText},
        {"doc", Symbol::docText},     {"xls", Symbol::tablecells}, {"xlsx", Symbol::tablecells},
        {"csv", Symbol::tablecells},  {"md", Symbol::docPlaintext}, {"markdown", Symbol::docPlaintext},
        {"html", Symbol::globe},      {"htm", Symbol::globe},      {"", Symbol::doc},
        {"txt", Symbol::doc},         {".pdf", Symbol::doc},
    };
    for (const auto& c : cases) EXPECT_EQ(iconForExt(c.ext), c.symbol) << c.ext;
}

TEST(PageViewRules, DomainFallsBackFromDomainToURLToWebPage) {
    EXPECT_EQ(pageDomain(withMeta(BlockType::UrlIngest, "", {{"domain", "a.org"}, {"url", "https://a.org/x"}})), "a.org");
    // An empty domain is still a domain: the URL is used only when the key is missing.
    EXPECT_EQ(pageDomain(withMeta(BlockType::UrlIngest, "", {{"domain", ""}, {"url", "https://a.org/x"}})), "");
    EXPECT_EQ(pageDomain(withMeta(BlockType::UrlIngest, "", {{"url", "https://a.org/x"}})), "https://a.org/x");
    EXPECT_EQ(pageDomain(withMeta(BlockType::UrlIngest, "", {})), "Web page");
}

TEST(PageViewRules, FifteenLinesShowWholeSixteenAreCollapsed) {
    // Lines are numbered from 1 and the last has no newline, so lines(15) holds 14 line breaks.
    auto lines = [](int n) {
        QStringList l;
        for (int i = 1; i <= n; ++i) l << QStringLiteral("line %1").arg(i);
        return l.join('\n');
    };
    EXPECT_EQ(pageLines(lines(15)).collapsedText, lines(15));
    EXPECT_FALSE(pageLines(lines(15)).hasToggle);
    EXPECT_EQ(pageLines(lines(16)).collapsedText, lines(15));
    EXPECT_TRUE(pageLines(lines(16)).hasToggle);
    // A trailing newline starts a 16th (empty) line.
    EXPECT_TRUE(pageLines(lines(15) + "\n").hasToggle);
    // The collapsed text is the first 15 lines without the final line break, so it equals
    // lines(15) although the input was one character longer.
    EXPECT_EQ(pageLines(lines(15) + "\n").collapsedText, lines(15));
    EXPECT_FALSE(pageLines("").hasToggle);
}

TEST(PageViewRules, SearchResultsAreAllTextObjectsOrNothing) {
    // The second object has fewer keys than the first. Objects needn't share a set of keys, as
    // long as each value is text.
    const QString good = R"([{"title":"A","channel":"C","url":"https://youtube.com/watch?v=1","video_id":"1"},
                              {"title":"A","channel":"D"}])";
    const QList<SearchResult> results = searchResults(good);
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results.at(0).value("url"), "https://youtube.com/watch?v=1");
    EXPECT_EQ(results.at(1).value("title"), "A") << "duplicates keep their place";
    // One unsuitable element empties the whole list: with {"title":"A"} followed by {"title":2},
    // the good first entry is dropped as well. Text after the closing bracket also spoils the
    // input.
    for (const char* bad : {"", "not json", "{}", "[1]", R"([{"title":"A"},{"title":2}])", R"([{"title":null}])",
                            R"([{"title":"A","n":{"x":"y"}}])", R"([["a"]])", "[{\"title\":\"A\"}] trailing"}) {
        EXPECT_TRUE(searchResults(bad).isEmpty()) << bad;
    }
    // A valid empty list gives the same result as unreadable input, so a caller can't tell the two
    // apart from the list alone.
    EXPECT_TRUE(searchResults("[]").isEmpty());

    EXPECT_EQ(searchTitle(withMeta(BlockType::YoutubeSearch, "", {{"query", "cats"}})), "YouTube: cats");
    // The fallback replaces only the query, and the prefix stays in front of it.
    EXPECT_EQ(searchTitle(withMeta(BlockType::YoutubeSearch, "", {})), "YouTube: YouTube Search");
    EXPECT_EQ(searchCountText(withMeta(BlockType::YoutubeSearch, "", {{"result_count", "7"}})), "(7 results)");
    // An empty count gives no text at all, not brackets with the number left out.
    EXPECT_EQ(searchCountText(withMeta(BlockType::YoutubeSearch, "", {{"result_count", ""}})), "");
    EXPECT_EQ(searchCountText(withMeta(BlockType::YoutubeSearch, "", {})), "");
}

}  // namespace
}  // namespace qn::ui
