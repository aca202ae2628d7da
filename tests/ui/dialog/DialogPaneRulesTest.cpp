/*
 * Checks the text rules behind the dialog pane by calling them directly, with no widget on screen:
 * splitting a reply into prose and tags, pill labels, provider tag and caption, slash completion,
 * prompt history, the queue banner and the spell breadcrumb. Most tests walk a table of cases and
 * stream the failing input into the message. Small helpers flatten result lists into strings, so
 * one comparison covers content and order together. The tests share no state, and the tier test
 * alone writes files, in a temporary directory.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "agent/tags/InlineDSLParser.h"
#include "app/runner/SlashCommands.h"
#include "app/store/ProviderDefaults.h"
#include "spells/SpellTierStore.h"
#include "ui/dialog/PromptInputRules.h"
#include "ui/dialog/SpellBreadcrumb.h"
#include "ui/dialog/TranscriptText.h"

namespace qn::ui {
namespace {

// --- reply segments

QStringList describe(const QList<MessageSegment>& segments) {
    // The brackets make leading and trailing blanks of a prose segment visible in a failure. A tag
    // is reduced to its action name, so its elements are not compared.
    QStringList out;
    for (const MessageSegment& s : segments)
        out << (s.isProse() ? QStringLiteral("prose[%1]").arg(s.prose()) : QStringLiteral("tag:") + s.action().name);
    return out;
}

TEST(MessageSegmenter, KeepsProseUntrimmedAndDropsBlankGaps) {
    const QString a = QStringLiteral(R"(<qn:card_create><title>A</title></qn:card_create>)");
    const QString b = QStringLiteral(R"(<qn:card_search><query>b</query></qn:card_search>)");
    // Stops here if the parser rejects the fixture, since the tag cases below would then fail for
    // a reason that has nothing to do with segmenting.
    ASSERT_EQ(InlineDSLParser::parse(a).size(), 1) << "the fixture's tags parse";
    struct Case {
        QString text;
        QStringList segments;
    };
    // Blank text is dropped only beside a tag: " \n\t " between two tags gives no segment, while "
    // mid " keeps both of its spaces. A reply without tags stays one prose segment even when it is
    // blank or empty.
    const Case cases[] = {
        {"  \n ", {"prose[  \n ]"}},
        {"", {"prose[]"}},
        {"plain reply", {"prose[plain reply]"}},
        {" before\n" + a + " \n\t " + b + "\n after ", {"prose[ before\n]", "tag:card_create", "tag:card_search",
                                                       "prose[\n after ]"}},
        {a + "  ", {"tag:card_create"}},
        {a + " mid " + b, {"tag:card_create", "prose[ mid ]", "tag:card_search"}},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(MessageSegmenter::segments(c.text)), c.segments) << c.text.toStdString();
}

// --- pill labels

TEST(ActionPillText, LabelsUseTheFirstPresentHintCutAt32Graphemes) {
    const QString exactly32 = QString(32, QLatin1Char('x'));
    // The family emoji is one grapheme but eight UTF-16 units: three surrogate pairs and two
    // joiners. With 31 letters before it the string is 39 units long and still 32 graphemes, so a
    // cut that counted QChars would wrongly shorten it.
    const QString emoji33 = QString(32, QLatin1Char('y')) + QStringLiteral("👩‍👩‍👧");
    const QString emoji32 = QString(31, QLatin1Char('y')) + QStringLiteral("👩‍👩‍👧");
    struct Case {
        QMap<QString, QString> elements, attributes;
        QString expected;
    };
    // An element wins over an attribute, as query "q" does over folder_id "F", and card_id wins
    // over folder_id. The ellipsis comes on top of the limit: 33 graphemes become the first 32
    // plus "…".
    const Case cases[] = {
        {{}, {}, "✓ card.append.text"},
        {{{"title", "Trip"}}, {{"id", "C1"}}, "✓ card.append.text — Trip"},
        {{{"title", ""}}, {{"id", "C1"}}, "✓ card.append.text"},  // an empty first hint hides later ones
        {{{"query", "q"}}, {{"folder_id", "F"}}, "✓ card.append.text — q"},
        {{}, {{"card_id", "C"}, {"folder_id", "F"}}, "✓ card.append.text — C"},
        {{{"title", exactly32}}, {}, "✓ card.append.text — " + exactly32},
        {{{"title", emoji32}}, {}, "✓ card.append.text — " + emoji32},
        {{{"title", emoji33}}, {}, "✓ card.append.text — " + QString(32, QLatin1Char('y')) + "…"},
    };
    for (const Case& c : cases) {
        DSLAction action;
        // The label shows every underscore of the action name as a dot.
        action.name = "card_append_text";
        action.elements = c.elements;
        action.attributes = c.attributes;
        EXPECT_EQ(ActionPillText::label(action), c.expected);
    }
}

TEST(ActionPillText, ToolCallsTakeStringArgumentsOfAnObjectOnly) {
    struct Case {
        QByteArray input;
        QString expected;
    };
    // A title of the wrong type counts as absent, so 7 is passed over and card_id "C1" is used. An
    // empty string counts as present and leaves the bare name. An array, broken JSON and empty
    // input give no hints, yet the pill still gets its name.
    const Case cases[] = {
        {R"({"title":"Plans","card_id":"C1"})", "✓ card.update — Plans"},
        {R"({"title":"","card_id":"C1"})", "✓ card.update"},
        {R"({"title":7,"card_id":"C1"})", "✓ card.update — C1"},
        {R"([{"title":"x"}])", "✓ card.update"},
        {"not json", "✓ card.update"},
        {"", "✓ card.update"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ActionPillText::label(ActionPillText::actionForToolCall({"t1", "card.update", c.input})), c.expected)
            << c.input.toStdString();
    // The dot of the tool name becomes an underscore in the action, and the label turns both
    // underscores into dots. The pill therefore reads "card.append.text", not the tool's own
    // "card.append_text".
    EXPECT_EQ(ActionPillText::actionForToolCall({"t2", "card.append_text", "{}"}).name, "card_append_text");
    EXPECT_EQ(ActionPillText::label(ActionPillText::actionForToolCall({"t2", "card.append_text", "{}"})),
              "✓ card.append.text");
}

// --- provider tag and caption

TEST(TranscriptText, ProviderTagNeedsAParsableModelID) {
    DialogMessage m("1", DialogMessage::Role::assistant, "hi");
    // A model ID that is unset, empty, or ends right after the slash gives no tag.
    EXPECT_FALSE(providerTag(m));
    m.modelID = "";
    EXPECT_FALSE(providerTag(m));
    m.modelID = "openai/";
    EXPECT_FALSE(providerTag(m));
    m.modelID = "claude-sonnet-4-6";  // no provider part: an Anthropic model
    // An ASSERT, because the lines after it dereference the optional.
    ASSERT_TRUE(providerTag(m));
    EXPECT_EQ(providerTag(m)->shortName, "Claude");
    const ProviderTint t = providerTint("anthropic");
    // The expected colour is built through QColor as well, so both sides carry its channel
    // rounding.
    EXPECT_EQ(providerTag(m)->tint, QColor::fromRgbF(float(t.red), float(t.green), float(t.blue)));
    m.modelID = "xai/grok-4";
    EXPECT_EQ(providerTag(m)->shortName, "Grok");
}

TEST(TranscriptText, CaptionAddsTheFirstTokenFromFiveSeconds) {
    // The cases hold millisecond offsets from this fixed moment, so the result does not depend on
    // the clock.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    struct Case {
        std::optional<qint64> startMs, firstMs;
        qint64 nowMs;
        QString text;
    };
    // Seconds are cut, not rounded: 7800 ms reads 7s and 5600 ms reads 5s. A first token at 4900
    // ms is left out and one at 5000 ms is shown. Without a start time there is nothing to measure
    // from, so the caption stays at 0s and omits the first token even when its time is known.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 9000, "Streaming · 0s"},
        {0, std::nullopt, 7800, "Streaming · 7s"},
        {0, 4900, 7800, "Streaming · 7s"},
        {0, 5000, 7800, "Streaming · 7s · first token 5s"},
        {0, 5600, 7800, "Streaming · 7s · first token 5s"},
        {std::nullopt, 5600, 7800, "Streaming · 0s"},
    };
    for (const Case& c : cases) {
        // An absent offset stays absent. The explicit std::optional gives both branches of the
        // conditional a common type.
        const auto at = [&](std::optional<qint64> ms) {
            return ms ? std::optional(start.addMSecs(*ms)) : std::nullopt;
        };
        EXPECT_EQ(streamingCaptionText(at(c.startMs), at(c.firstMs), start.addMSecs(c.nowMs)), c.text);
    }
}

// --- slash completion

QStringList names(const QList<SlashCommand>& commands) {
    QStringList out;
    for (const SlashCommand& c : commands) out << c.name;
    return out;
}

TEST(SlashCompletion, MatchesLowerCasedPrefixesInCatalogOrder) {
    // The order is spelled out because the "/g" case and the selection index depend on it.
    EXPECT_EQ(names(slashCommandCatalog()),
              QStringList({"claude", "grok", "gpt", "openai", "gemini", "custom", "model"}));
    struct Case {
        QString input;
        bool shown;
        QStringList matches;
    };
    // "/gpt4" keeps the list open with nothing in it, because no command starts with that text. A
    // space or a line break after the command closes the list.
    const Case cases[] = {
        {"/", true, names(slashCommandCatalog())},
        {"/GP", true, {"gpt"}},
        {"/g", true, {"grok", "gpt", "gemini"}},
        {"/gpt4", true, {}},
        {"/cl x", false, {}},
        {"/cl\nx", false, {}},
        {"hello", false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(showsSlashAutocomplete(c.input), c.shown) << c.input.toStdString();
        // Matches are compared only where the list shows; the empty lists in the other rows are
        // just fillers.
        if (c.shown) {
            EXPECT_EQ(names(matchingSlashCommands(c.input)), c.matches) << c.input.toStdString();
        }
    }
    // "/g" has three matches, so index 5 is pulled back to 2, the last one. With no matches the
    // result is 0, not -1.
    EXPECT_EQ(clampedSlashSelection("/g", 5), 2);
    EXPECT_EQ(clampedSlashSelection("/g", 1), 1);
    EXPECT_EQ(clampedSlashSelection("/gpt4", 3), 0);
    EXPECT_EQ(clampedSlashSelection("hi", 2), 0);
}

// --- prompt history

TEST(PromptHistory, RecordsNewestFirstWithoutRepeatingTheNewestAndKeeps200) {
    QStringList h;
    h = recordPrompt(h, "a");
    h = recordPrompt(h, "a");
    EXPECT_EQ(h, QStringList({"a"}));
    h = recordPrompt(h, "b");
    // Only the newest entry is compared, so "a" is recorded again once "b" lies in between.
    h = recordPrompt(h, "a");
    EXPECT_EQ(h, QStringList({"a", "b", "a"}));
    QStringList full;
    // Prepending leaves "199" first and "0" last. One more prompt pushes out "0", which makes "1"
    // the oldest.
    for (int i = 0; i < 200; ++i) full.prepend(QString::number(i));
    full = recordPrompt(full, "new");
    ASSERT_EQ(full.size(), 200);
    EXPECT_EQ(full.first(), "new");
    EXPECT_EQ(full.last(), "1") << "the oldest entry dropped";
}

TEST(PromptHistory, WalkStopsAtBothEndsAndRestoresTheUnsentText) {
    const QStringList history{"newest", "middle", "oldest"};
    HistoryWalk walk;
    QString input = "draft";
    // up() and down() write the entry into input and return whether they took the key. The first
    // Up has to set "draft" aside, as the last Down puts it back.
    EXPECT_TRUE(walk.up(history, input));
    EXPECT_EQ(input, "newest");
    EXPECT_TRUE(walk.up(history, input));
    EXPECT_TRUE(walk.up(history, input));
    EXPECT_EQ(input, "oldest");
    // Up at the oldest entry leaves an edit of it alone, but the next Down replaces that edit with
    // "middle".
    input = "oldest edited";
    EXPECT_TRUE(walk.up(history, input)) << "at the oldest entry Up is still taken";
    EXPECT_EQ(input, "oldest edited");
    // The index counts from the newest entry, so the third one is 2; -1 means no walk is under
    // way.
    EXPECT_EQ(walk.index, 2);
    EXPECT_TRUE(walk.down(history, input));
    EXPECT_EQ(input, "middle");
    EXPECT_TRUE(walk.down(history, input));
    EXPECT_TRUE(walk.down(history, input));
    EXPECT_EQ(input, "draft");
    EXPECT_EQ(walk.index, -1);
    EXPECT_FALSE(walk.down(history, input)) << "not walking: Down is the field's";

    HistoryWalk empty;
    QString none;
    EXPECT_FALSE(empty.up({}, none));
    QString multi = "line one\nline two";
    EXPECT_FALSE(empty.up(history, multi)) << "multi-line text keeps Up for the caret";

    // An empty draft is restored like any other: Down is taken and clears the field. The
    // comparison holds for a null and an empty QString alike.
    HistoryWalk fromEmpty;
    QString blank;
    EXPECT_TRUE(fromEmpty.up(history, blank));
    EXPECT_TRUE(fromEmpty.down(history, blank));
    EXPECT_EQ(blank, "");
}

// Every answer the slash commands give (the runner shows it in the error row) reads as an
// answer, whatever its wording, and the pane does not paint it as an error.
TEST(SlashAnswer, EveryAnswerOfTheSlashCommandsIsNotAnError) {
    const auto current = [] { return ModelID("anthropic", "claude-haiku-4-5-20251001"); };
    // "/local" and "/ollama" are answered although the completion catalog does not list them.
    // "/MODEL extra" covers upper case and trailing text.
    for (const char* command : {"/model", "/MODEL extra", "/claude", "/grok", "/gpt", "/openai", "/gemini", "/custom",
                                "/local", "/ollama"}) {
        SCOPED_TRACE(command);
        const SlashParseResult answer = parseSlashCommand(QString::fromLatin1(command), current);
        ASSERT_EQ(answer.kind, SlashParseResult::Kind::utility);
        EXPECT_TRUE(isSlashAnswer(answer.text)) << answer.text.toStdString();
    }
    // The counter-check: a rule that accepted any text would pass the loop above and fail here.
    EXPECT_FALSE(isSlashAnswer("Network error: openai HTTP 500"));
}

TEST(QueueBanner, CountsQueuedPrompts) {
    EXPECT_EQ(queueBannerText(1), "1 message queued — will send when current turn finishes");
    EXPECT_EQ(queueBannerText(2), "2 messages queued — will send when current turn finishes");
}

// --- breadcrumb

FolderRecord folderRec(const QString& id, const QString& name, bool root = false) {
    FolderRecord f;
    f.id = id;
    f.name = name;
    f.isRoot = root;
    return f;
}
CardSummary cardRec(const QString& id, const QString& folder, const QString& title) {
    CardSummary c;
    c.id = id;
    c.folderID = folder;
    c.title = title;
    return c;
}

QStringList crumbs(const QList<SpellTierButton>& buttons) {
    // Each button becomes label|symbol|tier stem|sheet title. The label is lower-cased, while the
    // sheet title keeps its capitals.
    QStringList out;
    for (const SpellTierButton& b : buttons) out << b.label + "|" + b.symbol + "|" + b.tier.stem() + "|" + b.sheetTitle;
    return out;
}

TEST(SpellBreadcrumb, ComposesRootFolderAndCard) {
    const QList<FolderRecord> folders{folderRec("root", "Notebook", true), folderRec("w", "Work")};
    // "c2" lies in the root folder without a title, and "c3" names a folder that is not in the
    // list.
    const QList<CardSummary> cards{cardRec("c1", "w", "Trip Plans"), cardRec("c2", "root", ""),
                                  cardRec("c3", "gone", "X")};
    const QString root = "root|tree|folder-root|Root";
    struct Case {
        std::optional<QString> card, folder;
        QStringList expected;
    };
    // A card brings its own folder, so "c1" needs none chosen. The root folder adds no second
    // crumb, and an unknown folder is skipped while its card still shows. An unknown card falls
    // back to the chosen folder, or to the root alone.
    const Case cases[] = {
        {std::nullopt, std::nullopt, {root}},
        {"c1", std::nullopt, {root, "work|folder|folder-w|Folder: Work", "trip plans|doc.text|card-c1|Card: Trip Plans"}},
        {"c2", std::nullopt, {root, "untitled|doc.text|card-c2|Card: Untitled"}},
        {"c3", std::nullopt, {root, "x|doc.text|card-c3|Card: X"}},
        {std::nullopt, "w", {root, "work|folder|folder-w|Folder: Work"}},
        {std::nullopt, "root", {root}},
        {"missing", "w", {root, "work|folder|folder-w|Folder: Work"}},
        {"missing", std::nullopt, {root}},
    };
    CardSlots slots;
    // The positions belong to these slots, so OrderedCards must get both from the same replaceAll
    // call.
    const CardPositions order = slots.replaceAll(cards);
    for (const Case& c : cases)
        EXPECT_EQ(crumbs(spellBreadcrumbButtons(c.card, c.folder, OrderedCards(slots, order), folders)), c.expected)
            << c.card.value_or("-").toStdString() << " " << c.folder.value_or("-").toStdString();
}

TEST(SpellBreadcrumb, ATierHasContentWhenItsFileReadsAsUtf8) {
    QTemporaryDir dir;
    SpellTierStore tiers(dir.path());
    // QFile does not create missing directories, so the tier directory has to exist before the
    // first write.
    QDir().mkpath(tiers.dir());
    // ASSERT_TRUE compiles only in a function returning void, as this lambda does. The file closes
    // when the call ends, so its bytes are written out before a tier is read.
    const auto write = [&](const SpellTier& t, const QByteArray& bytes) {
        QFile f(tiers.filePath(t));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(SpellTier::card("empty"), "");
    write(SpellTier::card("text"), "model = \"openai/gpt-4o\"\n# é\n");
    // In UTF-8 the byte E9 opens a three-byte sequence, and the quote after it cannot continue
    // one, so decoding fails.
    write(SpellTier::card("latin1"), "name = \"caf\xe9\"\n");
    // Content here means a file that exists and decodes, not one with text in it.
    EXPECT_TRUE(tierHasContent(tiers, SpellTier::card("empty")));
    EXPECT_TRUE(tierHasContent(tiers, SpellTier::card("text")));
    EXPECT_FALSE(tierHasContent(tiers, SpellTier::card("latin1")));
    EXPECT_FALSE(tierHasContent(tiers, SpellTier::card("none")));
    // A directory at the tier's path exists but cannot be read as a file.
    QDir().mkpath(tiers.filePath(SpellTier::card("dir")));
    EXPECT_FALSE(tierHasContent(tiers, SpellTier::card("dir")));
}

}  // namespace
}  // namespace qn::ui
