/*
 * Checks Markdown export from one block, to a card made of blocks, to a bundle written to a folder
 * and read back. Block and card text is compared in full, so a changed space or line feed is a
 * failure. Tests that write a bundle first pin the process's clock, because the export time ends
 * up in the output; the pin has to outlive the write. The last test covers what stays on disk when
 * a write fails partway.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "core/Clock.h"
#include "export/ExportTestSupport.h"

namespace qn::test {
namespace {

using namespace Exporter;

// Holds the clock at one instant for as long as the object lives; the destructor installs an empty
// source so that the fixed time does not reach later tests. It has to be a named local: a
// temporary would be destroyed at the end of its own statement, before the export runs.
class PinnedClock {
public:
    explicit PinnedClock(qint64 ms) {
        // ms is captured by value because the source is called after the constructor has returned.
        // UTC keeps the result independent of the machine's time zone.
        Clock::setSource([ms] { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); });
    }
    ~PinnedClock() { Clock::setSource({}); }
};

TEST(MarkdownExport, EveryKindRendersAsTheTableSays) {
    using M = BlockMetadata;
    struct Case {
        const char* name;
        Block block;
        QString markdown;
    };
    const QString fence = QStringLiteral("```");
    // Missing data (std::nullopt) and empty data are separate cases: a citation gives nothing for
    // the first and "> " for the second. An empty reply or summary vanishes, while an empty log
    // keeps its heading and an empty ansi block its fences. A missing line count, distance or
    // duration shows as "?". Stops are listed by index, so stop_0 comes before stop_1 although the
    // row names them the other way round, and stop_01_address is not taken for a stop.
    const QList<Case> cases = {
        {"text is written as stored", block(BlockType::Text, QStringLiteral("a <b> & *c*")), QStringLiteral("a <b> & *c*")},
        {"blank text is written", block(BlockType::Text, QStringLiteral("  ")), QStringLiteral("  ")},
        {"divider", block(BlockType::Divider, std::nullopt), QStringLiteral("---")},
        {"reply with an empty middle line", block(BlockType::LlmReply, QStringLiteral("a\n\nb")),
         QStringLiteral("> **AI Reply:**\n>\n> a\n> \n> b")},
        {"empty reply", block(BlockType::LlmReply, QString()), QString()},
        {"citation marks only its first line", block(BlockType::Citation, QStringLiteral("one\ntwo")),
         QStringLiteral("> one\ntwo")},
        {"empty citation", block(BlockType::Citation, QString()), QStringLiteral("> ")},
        {"citation without data", block(BlockType::Citation, std::nullopt), QString()},
        {"audio", block(BlockType::Audio), QStringLiteral("*\\[Audio block — not included in export\\]*")},
        {"photo", block(BlockType::Photo), QStringLiteral("*\\[Photo block — not included in export\\]*")},
        {"video", block(BlockType::Video), QStringLiteral("*\\[Video block — not included in export\\]*")},
        {"drawing", block(BlockType::Drawing), QStringLiteral("*\\[Drawing — not included in export\\]*")},
        {"bare transcript", block(BlockType::Transcript, QStringLiteral("not written"), {}, false),
         QStringLiteral("### 📺 Video")},
        {"transcript", block(BlockType::Transcript, QStringLiteral("x"), M{{"title", "T"}, {"channel", "C"}, {"video_id", "id1"}}),
         QStringLiteral("### 📺 T\n*Channel: C*\n[Watch on YouTube](https://www.youtube.com/watch?v=id1)")},
        {"translation", block(BlockType::Translation, QStringLiteral("t")), QStringLiteral("**Translation:**\n\nt")},
        {"summary", block(BlockType::Summary, QStringLiteral("s")), QStringLiteral("**Summary:**\n\ns")},
        {"ocr", block(BlockType::Ocr, QStringLiteral("o")), QStringLiteral("**OCR:**\n\no")},
        {"empty summary", block(BlockType::Summary, QString()), QString()},
        {"web page without metadata", block(BlockType::UrlIngest, QStringLiteral("page")), QStringLiteral("### 🔗 []()")},
        {"web page", block(BlockType::UrlIngest, QString(), M{{"url", "https://e.x/a&b"}}),
         QStringLiteral("### 🔗 [https://e.x/a&b](https://e.x/a&b)")},
        {"web page with title", block(BlockType::UrlIngest, QString(), M{{"url", "u"}, {"title", "T"}}),
         QStringLiteral("### 🔗 [T](u)")},
        {"file import", block(BlockType::FileImport, QStringLiteral("not written"), M{{"filename", "a.csv"}}),
         QStringLiteral("### 📄 `a.csv`")},
        {"draft log", block(BlockType::DraftLog, QStringLiteral("l")), QStringLiteral("**Log (draft):**\n\n") + fence + "\nl\n" + fence},
        {"empty log writes only its heading", block(BlockType::Log, QString(), M{{"line_count", "0"}}),
         QStringLiteral("### 📋 `Log` (0 lines)")},
        {"log", block(BlockType::Log, QStringLiteral("x"), M{{"filename", "f.log"}}),
         QStringLiteral("### 📋 `f.log` (? lines)\n\n") + fence + "\nx\n" + fence},
        {"pin", block(BlockType::Map, std::nullopt, M{{"address", "Café & Bar"}, {"lat", "1"}, {"lon", "2"}}),
         QStringLiteral("📍 **Café & Bar** (1, 2)")},
        {"pin without metadata", block(BlockType::Map, std::nullopt, {}, false), QStringLiteral("📍 **Location**")},
        {"route",
         block(BlockType::Map, std::nullopt,
               M{{"origin_address", "A"}, {"dest_address", "B"}, {"origin_lat", "1"}, {"origin_lon", "2"}, {"dest_lat", "3"},
                 {"dest_lon", "4"}}),
         QStringLiteral("🗺️ **Route:** A → B  \nhttps://maps.google.com/?saddr=1,2&daddr=3,4&dirflg=d")},
        {"multi-stop", block(BlockType::Map, std::nullopt, M{{"stop_count", "-1"}}),
         QStringLiteral("🗺️ **Multi-stop route** (-1 stops, ? mi, ? min)\n\n")},
        {"multi-stop with stops",
         block(BlockType::Map, std::nullopt,
               M{{"stop_count", "2"}, {"stop_1_address", "B"}, {"stop_0_address", "A"}, {"stop_01_address", "no"},
                 {"total_duration_min", "5"}}),
         QStringLiteral("🗺️ **Multi-stop route** (2 stops, ? mi, 5 min)\n\n1. A\n2. B")},
        {"map search", block(BlockType::MapSearch, QString(), M{{"query", "q"}, {"near", ""}}),
         QStringLiteral("🔍 **q** — 0 results")},
        {"ansi", block(BlockType::Ansi, QString()), fence + QStringLiteral("ansi\n\n") + fence},
        {"tool call", block(BlockType::ToolCall, QStringLiteral("x")), QString()},
        {"parallel", block(BlockType::Parallel, QStringLiteral("x")), QString()},
    };
    // EXPECT lets the loop go on, so one run reports all the rows that differ.
    for (const Case& c : cases) {
        EXPECT_EQ(renderBlockMarkdown(c.block), c.markdown) << c.name;
    }
}

// A card file is a title, an optional date and the rendered blocks, with a blank line between the
// parts and one line feed at the end.
TEST(MarkdownExport, CardFiles) {
    CardRecord plain = card(QStringLiteral("id"), QString());
    EXPECT_EQ(renderCardMarkdown(plain, {}), QStringLiteral("# Untitled\n"));
    // A block that renders to an empty string adds no separator either; otherwise the file would
    // end in blank lines.
    EXPECT_EQ(renderCardMarkdown(plain, {block(BlockType::ToolCall, QStringLiteral("x"))}), QStringLiteral("# Untitled\n"));
    // A date that is set but empty differs from no date: the card as card() made it has no date
    // line, while this one gets a paragraph holding just "**".
    plain.cardDate = QString();
    EXPECT_EQ(renderCardMarkdown(plain, {block(BlockType::Divider), block(BlockType::Text, QStringLiteral("t"))}),
              QStringLiteral("# Untitled\n\n**\n\n---\n\nt\n"));
}

TEST(MarkdownExport, BundleMatchesTheGoldenFiles) {
    PinnedClock clock(1772600767000);  // 2026-03-04T05:06:07Z
    CardRecord trip = card(QStringLiteral("01HAAAAA0001"), QStringLiteral("Trip [draft]"), QStringLiteral("f1"));
    trip.cardDate = QStringLiteral("2025-01-31");
    const QList<CardEntry> cards{{trip,
                                  {block(BlockType::LlmReply, QStringLiteral("first\n\nlast")), block(BlockType::Audio),
                                   block(BlockType::ToolCall, QStringLiteral("{}"))}}};
    const QList<FolderRecord> folders{folder(QStringLiteral("f1"), QStringLiteral("Notes"))};

    QTemporaryDir dir;
    // None of these folders exists yet, so the writer has to create the whole path.
    const QString out = dir.filePath(QStringLiteral("a/b/Notes"));
    writeClaudeBundle(QStringLiteral("Notes"), cards, folders, out);
    // The card's file name joins the start of its id to its title in lower case without the
    // brackets: 01HAAAAA0001 and "Trip [draft]" give 01HAAAAA-trip-draft.md.
    const QStringList files{"CLAUDE.md", "manifest.json", "index.md", "01HAAAAA-trip-draft.md"};
    // entryList returns the names sorted, so the expected ones are sorted too. Comparing whole
    // lists also catches a file that should not be there.
    QStringList sorted = files;
    sorted.sort();
    EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name), sorted);
    for (const QString& name : files) {
        EXPECT_EQ(QString::fromUtf8(test::readBack(QDir(out).filePath(name))), golden(name)) << name.toStdString();
    }
}

TEST(MarkdownExport, EmptyBundleAndCounts) {
    PinnedClock clock(0);
    QTemporaryDir dir;
    writeClaudeBundle(QStringLiteral("Empty"), {}, {}, dir.path());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), (QStringList{"CLAUDE.md", "index.md", "manifest.json"}));
    EXPECT_TRUE(test::readBack(dir.filePath(QStringLiteral("CLAUDE.md"))).contains("This bundle contains 0 cards exported"));
    EXPECT_EQ(test::readBack(dir.filePath(QStringLiteral("index.md"))), QByteArray("# Empty\n\n## Cards\n"));
    const QJsonObject manifest = QJsonDocument::fromJson(test::readBack(dir.filePath(QStringLiteral("manifest.json")))).object();
    // The default of -1 keeps a missing or non-numeric card_count from passing as zero.
    EXPECT_EQ(manifest.value(QStringLiteral("card_count")).toInt(-1), 0);
    // toArray() would give an empty list for an absent key as well, so the type is checked.
    EXPECT_TRUE(manifest.value(QStringLiteral("cards")).isArray());
    EXPECT_EQ(manifest.value(QStringLiteral("exported_at")).toString(), QStringLiteral("1970-01-01T00:00:00Z"));

    // Root cards and cards of unknown folders are listed under the bundle's name; titles
    // keep their brackets; an empty title is "Untitled" everywhere.
    const QList<CardEntry> cards{{card(QStringLiteral("01HAAAAA0001"), QString(), QStringLiteral("root")), {}},
                                 {card(QStringLiteral("01HAAAAA0002"), QStringLiteral("a]b"), QStringLiteral("nowhere")), {}}};
    // The folder R is marked as the root and "nowhere" matches no folder in the list, so neither
    // name may appear in the folder fields.
    const QByteArray json = manifestJSON(QStringLiteral("All Cards"), cards, {folder(QStringLiteral("root"), QStringLiteral("R"), true)});
    const QJsonArray list = QJsonDocument::fromJson(json).object().value(QStringLiteral("cards")).toArray();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toObject().value(QStringLiteral("folder")).toString(), QStringLiteral("All Cards"));
    EXPECT_EQ(list[0].toObject().value(QStringLiteral("title")).toString(), QStringLiteral("Untitled"));
    EXPECT_EQ(list[1].toObject().value(QStringLiteral("folder")).toString(), QStringLiteral("All Cards"));
    EXPECT_TRUE(claudeMD(QStringLiteral("X"), 2).contains(QStringLiteral("This bundle contains 2 cards exported")));
}

TEST(MarkdownExport, AFailedWriteStopsTheBundle) {
    PinnedClock clock(0);
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("manifest.json")));  // a folder in the way
    EXPECT_THROW(writeClaudeBundle(QStringLiteral("X"), {}, {}, dir.path()), Error);
    // CLAUDE.md is written before manifest.json and index.md after it. The error ends the run at
    // the manifest, and the file already written is not rolled back.
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("CLAUDE.md"))).isFile());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("index.md"))));
}

}  // namespace
}  // namespace qn::test
