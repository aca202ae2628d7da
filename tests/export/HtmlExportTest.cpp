/*
 * Compares the HTML exporter's output with exact expected strings, from the smallest piece
 * outward: escaping and paragraphs, single blocks, a card page, file names, and finally a whole
 * folder written to disk. Whole pages are compared with golden files, so a change to the markup or
 * to its line breaks has to be made in those files too. bundleCards and bundleFolders supply the
 * same input to the index test and to both disk tests, and their ids and titles are chosen to make
 * two file names collide. The disk tests work in temporary folders and also rely on the order of
 * writing: the index first, then the pages in card order.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "export/ExportTestSupport.h"

namespace qn::test {
namespace {

using namespace Exporter;

// `content` goes in as it is, so expected text must be given already escaped. The two-argument
// arg() fills both places in one pass, so a percent sign with a digit inside `content` would not
// be taken for a place to fill.
QString note(const QString& kind, const QString& content) {
    return QStringLiteral("<section class=\"block block-%1\"><p><em>%2</em></p></section>").arg(kind, content);
}
// The line breaks around the header and body are part of the expected markup. `body` is inserted
// unescaped, and an empty one still leaves the body div in place.
QString labeledSection(const QString& kind, const QString& ribbon, const QString& body) {
    return QStringLiteral("<section class=\"block block-%1\">\n<header class=\"ribbon\">%2</header>\n<div "
                          "class=\"body\">%3</div>\n</section>")
        .arg(kind, ribbon, body);
}

// Covers the two helpers on their own, so that a failure here explains failures in the block and
// page tests below.
TEST(HtmlExport, EscapingAndParagraphs) {
    // Escaping takes no account of entities already in the text: "&amp;" becomes "&amp;amp;", so
    // the reader sees what was typed. Double quotes are escaped because the result also goes into
    // attributes; single quotes stay.
    EXPECT_EQ(esc(QStringLiteral("a & <b> \"c\" 'd' &amp;")),
              QStringLiteral("a &amp; &lt;b&gt; &quot;c&quot; 'd' &amp;amp;"));
    struct Case {
        const char* text;
        const char* html;
    };
    // The outer whitespace of the whole text goes first, then two line feeds separate paragraphs
    // and a single one becomes a br. With "one\n\n\ntwo" the pieces are "one" and "\ntwo", and the
    // second loses its leading line feed. A piece of two spaces is not empty and keeps its
    // paragraph, and a carriage return stays in the text.
    const Case cases[] = {
        {"", ""},
        {" \n\t \n", ""},
        {"one\n\n\ntwo", "<p>one</p><p>two</p>"},  // three breaks: two paragraphs, nothing between
        {"one\ntwo", "<p>one<br>two</p>"},
        {"  a < b & c  ", "<p>a &lt; b &amp; c</p>"},
        {"a\n\n\n\n\nb", "<p>a</p><p>b</p>"},  // an empty piece between blank lines is skipped
        {"keep\r\nreturns", "<p>keep\r<br>returns</p>"},
        {"x\n\n  \n\ny", "<p>x</p><p>  </p><p>y</p>"},  // only line feeds are trimmed from pieces
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paragraphs(QString::fromUtf8(c.text)), QString::fromUtf8(c.html)) << c.text;
    }
}

// Blocks with null data, an empty string and a blank string are separate cases because they can
// render differently: an empty reply gives nothing, while a reply of one space gives a section
// with an empty body.
TEST(HtmlExport, EveryKindRendersAsTheTableSays) {
    using M = BlockMetadata;
    struct Case {
        const char* name;
        Block block;
        // An empty string means that the block is left out of the export.
        QString html;
    };
    // Map blocks are tried in order: a `stop_count` that parses as an integer gives a multi-stop
    // route, address keys that are present, even if empty, give a route, and the rest is a pin.
    // "3.0" does not parse, but "+9000000000000" does, and it needs more than 32 bits; looping up
    // to that count would not finish in practice, so the work must not grow with it. Stops are
    // keyed from 0, so with a count of 3 `stop_3_address` is ignored. The printed numbers count
    // the stops found, so `stop_2_address` appears as 2 when stop 1 is missing.
    const QList<Case> cases = {
        {"text", block(BlockType::Text, QStringLiteral("hi")), QStringLiteral("<p>hi</p>")},
        {"blank text", block(BlockType::Text, QStringLiteral("  ")), QString()},
        {"empty-data text", block(BlockType::Text, std::nullopt), QString()},
        {"divider", block(BlockType::Divider, std::nullopt), QStringLiteral("<hr>")},
        {"reply", block(BlockType::LlmReply, QStringLiteral("x")),
         labeledSection("llm-reply", "AI Reply", "<p>x</p>")},
        {"blank reply keeps an empty section", block(BlockType::LlmReply, QStringLiteral(" ")),
         labeledSection("llm-reply", "AI Reply", "")},
        {"empty reply", block(BlockType::LlmReply, QString()), QString()},
        {"citation", block(BlockType::Citation, QStringLiteral("a<\nb")),
         QStringLiteral("<blockquote class=\"citation\">a&lt;<br>b</blockquote>")},
        {"empty citation", block(BlockType::Citation, QString()), QString()},
        {"audio", block(BlockType::Audio, std::nullopt), note("audio", "🔊 Audio block (not included in export)")},
        {"photo", block(BlockType::Photo), note("photo", "🖼 Photo block (not included in export)")},
        {"video", block(BlockType::Video), note("video", "🎬 Video block (not included in export)")},
        {"drawing", block(BlockType::Drawing), note("drawing", "✏️ Drawing (not included in export)")},
        {"bare transcript", block(BlockType::Transcript, QStringLiteral("words"), {}, false),
         labeledSection("transcript", "Transcript", "<p><strong>Video</strong></p><p>words</p>")},
        {"transcript as the ingest writes it",
         block(BlockType::Transcript, QStringLiteral("t"),
               M{{"title", "A&B"}, {"channel", "Chan"}, {"video_id", "ab\"c"}, {"source", "youtube"}}),
         labeledSection("transcript", "Transcript",
                        "<p><strong>A&amp;B — Chan</strong></p><p><a "
                        "href=\"https://www.youtube.com/watch?v=ab&quot;c\">Watch on YouTube</a></p><p>t</p>")},
        {"transcript with the other id key", block(BlockType::Transcript, QString(), M{{"videoID", "xyz"}}),
         labeledSection("transcript", "Transcript",
                        "<p><strong>Video</strong></p><p><a href=\"https://www.youtube.com/watch?v=xyz\">Watch on "
                        "YouTube</a></p>")},
        {"translation", block(BlockType::Translation, QStringLiteral("y")),
         labeledSection("translation", "Translation", "<p>y</p>")},
        {"summary", block(BlockType::Summary, QStringLiteral("s")), labeledSection("summary", "Summary", "<p>s</p>")},
        {"ocr", block(BlockType::Ocr, QStringLiteral("o")), labeledSection("ocr", "OCR", "<p>o</p>")},
        {"empty ocr", block(BlockType::Ocr, QString()), QString()},
        {"web page", block(BlockType::UrlIngest, QStringLiteral("page"), M{{"url", "https://e.x/?a=1&b=2"}}),
         labeledSection("url-ingest", "Web Page",
                        "<p><a href=\"https://e.x/?a=1&amp;b=2\">https://e.x/?a=1&amp;b=2</a></p><p>page</p>")},
        {"web page with title", block(BlockType::UrlIngest, QString(), M{{"url", "u"}, {"title", "<T>"}}),
         labeledSection("url-ingest", "Web Page", "<p><a href=\"u\">&lt;T&gt;</a></p>")},
        {"web page without url", block(BlockType::UrlIngest, QString()), labeledSection("url-ingest", "Web Page", "")},
        {"file import", block(BlockType::FileImport, QStringLiteral("body"), {}, false),
         labeledSection("file-import", "File Import", "<p><code>File</code></p><p>body</p>")},
        {"draft log", block(BlockType::DraftLog, QStringLiteral("a\n<b>")),
         labeledSection("draft-log", "Log (draft)", "<pre>a\n&lt;b&gt;</pre>")},
        {"empty draft log", block(BlockType::DraftLog, QString()), QString()},
        {"log", block(BlockType::Log, QStringLiteral("l1\nl2"), M{{"filename", "a&b.log"}, {"line_count", "2"}}),
         labeledSection("log", "Log", "<p><code>a&amp;b.log</code> — 2 lines</p><pre>l1\nl2</pre>")},
        {"empty log", block(BlockType::Log, QString()),
         labeledSection("log", "Log", "<p><code>Log</code> — ? lines</p>")},
        {"pin without metadata", block(BlockType::Map, std::nullopt, {}, false), note("map", "📍 Location")},
        {"pin", block(BlockType::Map, std::nullopt, M{{"lat", "1.5"}, {"lon", "2.0"}, {"address", "Café & Bar"}}),
         note("map", "📍 Café &amp; Bar (1.5, 2.0)")},
        {"route",
         block(BlockType::Map, std::nullopt,
               M{{"origin_lat", "37.0"},
                 {"origin_lon", "-122.0"},
                 {"origin_address", "A"},
                 {"dest_lat", "38.5"},
                 {"dest_lon", "-121.25"},
                 {"dest_address", "B&C"}}),
         note("map",
              "🗺️ Route: <a href=\"https://maps.google.com/?saddr=37.0,-122.0&daddr=38.5,-121.25&dirflg=d\">A → "
              "B&amp;C</a>")},
        {"route with empty addresses", block(BlockType::Map, std::nullopt, M{{"origin_address", ""}, {"dest_address", ""}}),
         note("map", "🗺️ Route: <a href=\"https://maps.google.com/?saddr=,&daddr=,&dirflg=d\"> → </a>")},
        {"multi-stop with a missing stop",
         block(BlockType::Map, std::nullopt,
               M{{"stop_count", "3"},
                 {"stop_0_address", "First"},
                 {"stop_2_address", "Third"},
                 {"stop_3_address", "beyond the count"},
                 {"total_distance_mi", "12.5"}}),
         note("map", "🗺️ Multi-stop route (3 stops, 12.5 mi, ? min)<br>1. First<br>2. Third")},
        {"stop count that is not a number falls to the route",
         block(BlockType::Map, std::nullopt, M{{"stop_count", "two"}, {"origin_address", "A"}, {"dest_address", "B"}}),
         note("map", "🗺️ Route: <a href=\"https://maps.google.com/?saddr=,&daddr=,&dirflg=d\">A → B</a>")},
        {"stop count that is not a number falls to the pin", block(BlockType::Map, std::nullopt, M{{"stop_count", "3.0"}}),
         note("map", "📍 Location")},
        {"huge stop count", block(BlockType::Map, std::nullopt, M{{"stop_count", "+9000000000000"}, {"stop_1_address", "B"}}),
         note("map", "🗺️ Multi-stop route (9000000000000 stops, ? mi, ? min)<br>1. B")},
        {"map search without metadata", block(BlockType::MapSearch, QStringLiteral("[]"), {}, false),
         note("map", "🔍 Search — 0 results")},
        {"map search", block(BlockType::MapSearch, QString(), M{{"query", "<tacos>"}, {"near", "Paris"}, {"result_count", "1"}}),
         note("map", "🔍 &lt;tacos&gt; near Paris — 1 results")},
        {"ansi", block(BlockType::Ansi, QStringLiteral("\x1b[31mred<")), note("ansi", "\x1b[31mred&lt;")},
        {"empty ansi", block(BlockType::Ansi, QString()), note("ansi", "")},
        {"ansi without data", block(BlockType::Ansi, std::nullopt), QString()},
        {"tool call", block(BlockType::ToolCall, QStringLiteral("x")), QString()},
        {"youtube search", block(BlockType::YoutubeSearch, QStringLiteral("x")), QString()},
        {"parallel", block(BlockType::Parallel, QStringLiteral("x")), QString()},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all failing rows by name.
    for (const Case& c : cases) {
        EXPECT_EQ(renderBlockHTML(c.block), c.html) << c.name;
    }
}

TEST(HtmlExport, CardPageMatchesTheGoldenPage) {
    // Mixes blocks that render with one that does not, since the joining of blocks is what the
    // single-block table cannot show.
    const QList<Block> blocks{
        block(BlockType::Text, QStringLiteral("Fish & chips <3\n\nsecond\nline")),
        block(BlockType::Divider, std::nullopt),
        block(BlockType::ToolCall, QStringLiteral("{}")),  // not exported: no empty line left behind
        block(BlockType::LlmReply, QStringLiteral("An \"answer\"")),
        block(BlockType::Photo, std::nullopt),
    };
    // The title needs escaping as well.
    EXPECT_EQ(renderCardHTML(QStringLiteral("Tom & Jerry's"), blocks), golden(QStringLiteral("card.html")));

    // An empty title and no exported blocks: "Untitled" twice and an empty body line.
    const QString empty = renderCardHTML(QString(), {block(BlockType::Parallel)});
    EXPECT_TRUE(empty.contains(QStringLiteral("<title>Untitled</title>")));
    // With no rendered blocks the body is an empty string, which leaves two line feeds after the
    // heading. The card page ends without a final line feed, unlike the index page.
    EXPECT_TRUE(empty.endsWith(QStringLiteral("<h1 class=\"card-title\">Untitled</h1>\n\n</body>\n</html>")));
}

// A slug is the first eight characters of the id, a hyphen, and the lowercased title with runs of
// other characters turned into single hyphens.
TEST(HtmlExport, Slugs) {
    struct Case {
        // An id shorter than eight characters is used whole.
        const char* id;
        const char* title;
        const char* slug;
    };
    // "untitled" stands in only for an empty title: one made up of punctuation leaves nothing
    // after the hyphen. Hyphens at the end of the title are dropped before the cut at 40, not
    // after it. In the second long title, three groups of ten with their hyphens make 33
    // characters and "abcdef" makes 39, so the 40th is the hyphen that stays. In the last row each
    // of the four characters "../" and the quote turns into an underscore of its own.
    const Case cases[] = {
        {"01HAAAAAXYZ", "Hello, World!", "01HAAAAA-hello-world"},
        {"01HAAAAAXYZ", "", "01HAAAAA-untitled"},
        {"01HAAAAAXYZ", "?!... --", "01HAAAAA-"},
        {"short", "Ünïcode wörds 42", "short-ünïcode-wörds-42"},
        {"01HAAAAAXYZ", "Ελληνικά και русский", "01HAAAAA-ελληνικά-και-русский"},
        // Cut at 40 characters, which may leave a trailing hyphen.
        {"01HAAAAAXYZ", "abcdefghij abcdefghij abcdefghij abcdefg xyz", "01HAAAAA-abcdefghij-abcdefghij-abcdefghij-abcdefg"},
        {"01HAAAAAXYZ", "abcdefghij abcdefghij abcdefghij abcdef xyz", "01HAAAAA-abcdefghij-abcdefghij-abcdefghij-abcdef-"},
        // Forty user-perceived characters, not forty code units: each é here is e + accent.
        {"01HAAAAAXYZ", "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"
                        "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"
                        "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"
                        "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301zz",
         "01HAAAAA-e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"
         "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"
         "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"
         "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"},
        // An odd stored id never reaches outside the export folder or out of an attribute.
        {"../\"x/y", "T", "____x_y-t"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cardSlug(card(QString::fromUtf8(c.id), QString::fromUtf8(c.title))), QString::fromUtf8(c.slug))
            << c.title;
    }
    // Each call adds its result to `used`, so these four calls depend on their order. Suffixes
    // start at 2 and go up until a name is free: the last "a" finds "a" and "a-2" taken and gets
    // "a-3". The third call asks for a name that was itself handed out as a suffixed one, and gets
    // a further suffix.
    QSet<QString> used;
    EXPECT_EQ(uniqueSlug(QStringLiteral("a"), used), QStringLiteral("a"));
    EXPECT_EQ(uniqueSlug(QStringLiteral("a"), used), QStringLiteral("a-2"));
    EXPECT_EQ(uniqueSlug(QStringLiteral("a-2"), used), QStringLiteral("a-2-2"));
    EXPECT_EQ(uniqueSlug(QStringLiteral("a"), used), QStringLiteral("a-3"));
}

// The first and third cards share their first eight id characters, and both titles reduce to
// "hello-world", so their slugs collide. The second has no title and no blocks. The third names a
// folder that bundleFolders does not contain.
QList<CardEntry> bundleCards() {
    return {
        {card(QStringLiteral("01HAAAAA0001"), QStringLiteral("Hello, World!")), {block(BlockType::Text, QStringLiteral("one"))}},
        {card(QStringLiteral("01HBBBBB0002"), QString(), QStringLiteral("f-rd")), {}},
        {card(QStringLiteral("01HAAAAA0003"), QStringLiteral("Hello world"), QStringLiteral("gone")),
         {block(BlockType::Text, QStringLiteral("two"))}},
    };
}
// The ampersand in the second name has to be escaped in the index.
QList<FolderRecord> bundleFolders() {
    return {folder(QStringLiteral("root"), QStringLiteral("Root"), true), folder(QStringLiteral("f-rd"), QStringLiteral("R&D"))};
}

TEST(HtmlExport, FolderBundleLinksEachCardToItsOwnPage) {
    // The renderer alone is checked first, so a mismatch in the written index below can be told
    // apart from one in the rendering.
    EXPECT_EQ(renderIndexHTML(QStringLiteral("All Cards"), bundleCards(), bundleFolders()), golden(QStringLiteral("index.html")));

    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("nested/All Cards"));
    // The folder and keep.txt must exist before the export, as they show that writing into a
    // folder already in use leaves other files there alone.
    QDir().mkpath(out);
    QFile other(QDir(out).filePath(QStringLiteral("keep.txt")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    writeFolderHTMLBundle(QStringLiteral("All Cards"), bundleCards(), bundleFolders(), out);
    // The list is exact, so a stray or temporary file left behind would fail it. The "-2" page
    // comes first because a hyphen sorts before the dot of ".html".
    EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name),
              (QStringList{"01HAAAAA-hello-world-2.html", "01HAAAAA-hello-world.html", "01HBBBBB-untitled.html",
                           "index.html", "keep.txt"}));
    // Compared as bytes, which also checks the encoding and that line ends reach the disk
    // unchanged.
    EXPECT_EQ(test::readBack(QDir(out).filePath(QStringLiteral("index.html"))), golden(QStringLiteral("index.html")).toUtf8());
    // The suffix goes by card order: the first card keeps the plain name and the third gets "-2".
    // Checking the contents shows that neither page overwrote the other.
    EXPECT_TRUE(test::readBack(QDir(out).filePath(QStringLiteral("01HAAAAA-hello-world.html"))).contains("<p>one</p>"));
    EXPECT_TRUE(test::readBack(QDir(out).filePath(QStringLiteral("01HAAAAA-hello-world-2.html"))).contains("<p>two</p>"));
    EXPECT_TRUE(test::readBack(QDir(out).filePath(QStringLiteral("01HBBBBB-untitled.html"))).contains("<title>Untitled</title>"));

    // Zero cards and exactly one card.
    const QString none = renderIndexHTML(QStringLiteral("Empty"), {}, {});
    // The final line feed is part of the match, and no list comes between the count and the end of
    // the body.
    EXPECT_TRUE(none.contains(QStringLiteral("<p>0 cards.</p>\n</body>\n</html>\n")));
    const QString one = renderIndexHTML(QStringLiteral("One"), bundleCards().mid(0, 1), {});
    // With no folder records to match the card's folder id, the group takes the title of the
    // bundle as its heading. A count of one uses the singular.
    EXPECT_TRUE(one.contains(QStringLiteral("<p>1 card.</p>\n<h2>One</h2><ul>")));
}

// Both failures are made with an object of the wrong kind at the path, which does not depend on
// file permissions.
TEST(HtmlExport, WriteFailuresStopTheBundleAndSayWhere) {
    QTemporaryDir dir;
    // The destination is a file: the folder cannot be made and nothing is written.
    const QString file = dir.filePath(QStringLiteral("plain"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // A try block instead of EXPECT_THROW, because the message is examined as well: it has to name
    // the path that failed.
    try {
        writeFolderHTMLBundle(QStringLiteral("X"), bundleCards(), {}, file);
        // FAIL returns from the test, so the second half does not run if no error is thrown here.
        FAIL() << "expected an error";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("plain"))) << e.message().toStdString();
    }
    // A card page that cannot be written: the index before it stays, the rest is not written.
    const QString out = dir.filePath(QStringLiteral("out"));
    // This is the name of the first card's page. A directory cannot be opened as a file for
    // writing, so the export fails just after the index.
    QDir().mkpath(QDir(out).filePath(QStringLiteral("01HAAAAA-hello-world.html")));  // a folder in the way
    // EXPECT_THROW rather than an assertion that returns, so the state left on disk is still
    // examined.
    EXPECT_THROW(writeFolderHTMLBundle(QStringLiteral("X"), bundleCards(), {}, out), Error);
    EXPECT_TRUE(QFileInfo(QDir(out).filePath(QStringLiteral("index.html"))).isFile());
    // The second card's own path is free, so its absence shows that the export stopped at the
    // first failure instead of skipping that card.
    EXPECT_FALSE(QFileInfo::exists(QDir(out).filePath(QStringLiteral("01HBBBBB-untitled.html"))));
}

}  // namespace
}  // namespace qn::test
