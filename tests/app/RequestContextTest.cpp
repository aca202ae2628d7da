/*
 * Checks how RequestContext turns a base spell, stored spell tiers and a card or folder position
 * into the spell sent with a request, and how it repairs a stored message list. The fixture tests
 * write tiers and rows into a temporary data directory, fill a Source and compare the whole prompt
 * text, so wording, section order and separators are all pinned. applyLocationHint is tested as a
 * separate step that takes an already built spell. The history tests need no database: they pass
 * messages to buildHistory and compare both the result and the log lines it emits, in order.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "agent/turns/Prompts.h"
#include "app/runner/RequestContext.h"
#include "RunnerTestSupport.h"

namespace qn {
namespace {

using Role = AgentMessage::Role;
using test::cardRecord;
using test::folderRecord;

// The empty default prompt matters: with it and no root tier, buildContextualSpell falls through
// to defaultSystemPrompt(). Tests that need to see the base prompt survive must pass one.
Spell baseSpell(const QString& prompt = QString(), const QStringList& allow = {}) {
    Spell s;
    s.id = QStringLiteral("default");
    s.name = QStringLiteral("Default");
    s.description = QStringLiteral("the base");
    s.model = QStringLiteral("claude-haiku-4-5-20251001");
    s.systemPrompt = prompt;
    s.toolAllowlist = allow;
    return s;
}

// The prompt goes into a TOML literal string, so backslashes and quotes stay as written, but it
// must not contain three single quotes in a row. Allow-list entries are quoted without escaping:
// {"card.read"} becomes tool_allowlist = ["card.read"]. An empty list is still written as [], so
// the key is present and empty, not absent.
QString tierToml(const QString& prompt, const QStringList& allow = {}, const QString& model = "openai/gpt-5") {
    QStringList quoted;
    for (const QString& a : allow) quoted << QLatin1Char('"') + a + QLatin1Char('"');
    return QStringLiteral("name = \"t\"\nmodel = \"") + model + QStringLiteral("\"\nsystem_prompt = '''") + prompt +
           QStringLiteral("'''\ntool_allowlist = [") + quoted.join(", ") + QStringLiteral("]\n");
}

class RequestContextTest : public ::testing::Test {
protected:
    test::DataDirFixture data;

    // The host, card, folder and tool fields stay at their defaults, so a test gets only the
    // sections it asks for by setting them on the returned value.
    RequestContext::Source source(const Spell& root = baseSpell()) {
        RequestContext::Source s;
        s.rootSpell = root;
        s.spellTierStore = data.tiers;
        s.db = data.db;
        return s;
    }
};

TEST_F(RequestContextTest, NothingConfiguredGivesExactlyTheDefaultPrompt) {
    const Spell spell = RequestContext::buildContextualSpell(source());
    EXPECT_EQ(spell.systemPrompt, RequestContext::defaultSystemPrompt());
    EXPECT_TRUE(spell.systemPrompt.startsWith(
        "You are a helpful assistant embedded in Orvex Razi, a native AI-powered office productivity app.\n\n## Output"));
    EXPECT_TRUE(spell.systemPrompt.endsWith("use the same rich Markdown and emoji formatting."));
    // Eight newlines means nine lines, so a line added to or lost from the middle of the default
    // prompt fails here even when its start and end still match.
    EXPECT_EQ(spell.systemPrompt.count('\n'), 8);
    EXPECT_EQ(spell.id, "default");
    EXPECT_EQ(spell.name, "Default");
    EXPECT_EQ(spell.description, "the base");
    EXPECT_EQ(spell.model, "claude-haiku-4-5-20251001");  // no central state: the base spell's text
}

TEST_F(RequestContextTest, BasePromptAndRootTierPrecedence) {
    // The base spell's prompt when there is no root tier.
    EXPECT_EQ(RequestContext::buildContextualSpell(source(baseSpell("Base prompt."))).systemPrompt, "Base prompt.");

    // A root tier with an empty prompt but an allow-list: the base prompt, the root list.
    data.writeTier(SpellTier::root(), tierToml(QString(), {"card.read"}));
    // The base list and the root list share no entry, so the result shows which of the two was
    // used and that they are not merged.
    Spell spell = RequestContext::buildContextualSpell(source(baseSpell("Base prompt.", {"folder.create"})));
    EXPECT_EQ(spell.systemPrompt, "Base prompt.");
    EXPECT_EQ(spell.toolAllowlist, QStringList{"card.read"});

    // An empty root list empties the request's list even though the base spell has one.
    data.writeTier(SpellTier::root(), tierToml(QString()));
    // Both prompts are empty this time. The root tier offers none, the base spell offers none, and
    // the built-in default is the last resort, while the list still comes from the root tier.
    spell = RequestContext::buildContextualSpell(source(baseSpell(QString(), {"folder.create"})));
    EXPECT_TRUE(spell.toolAllowlist.isEmpty());
    EXPECT_EQ(spell.systemPrompt, RequestContext::defaultSystemPrompt());

    // A root prompt wins over the base prompt; a prompt of spaces counts as a prompt.
    data.writeTier(SpellTier::root(), tierToml("  "));
    EXPECT_EQ(RequestContext::buildContextualSpell(source(baseSpell("Base prompt."))).systemPrompt, "  ");

    // A root tier that is not TOML contributes nothing: the base spell's list applies.
    QFile broken(data.tiers.filePath(SpellTier::root()));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("this is = = not toml");
    // Closing flushes the buffered bytes, so the build below reads the broken text and not an
    // empty file.
    broken.close();
    spell = RequestContext::buildContextualSpell(source(baseSpell("Base prompt.", {"folder.create"})));
    EXPECT_EQ(spell.systemPrompt, "Base prompt.");
    EXPECT_EQ(spell.toolAllowlist, QStringList{"folder.create"});
}

TEST_F(RequestContextTest, SectionsInOrderRootFolderCardTools) {
    data.db->insertFolder(folderRecord("F1", "Trips"));
    data.db->insertCard(cardRecord("C1", "F1", "Lisbon"));
    data.writeTier(SpellTier::root(), tierToml("Root prompt."));
    data.writeTier(SpellTier::folder("F1"), tierToml("Folder prompt."));
    data.writeTier(SpellTier::card("C1"), tierToml("Use metric units."));
    RequestContext::Source s = source();
    // Only the card is named. Its folder F1 comes from the card's row in the database, which is
    // why the card has to be inserted for the folder section to appear.
    s.currentCardID = "C1";
    s.hasRegistry = true;
    const Spell spell = RequestContext::buildContextualSpell(s);
    // Each section is joined to the one before it by a blank line, and only the card's section
    // gets a heading. The root prompt takes the place of the default prompt, whereas the folder
    // and card prompts are added after it.
    EXPECT_EQ(spell.systemPrompt, "Root prompt.\n\nFolder prompt.\n\nCard-specific context:\nUse metric units.\n\n" +
                                      RequestContext::toolHint());
}

TEST_F(RequestContextTest, MissingCardRowKeepsCardTierAndUsesTheFolderConversation) {
    // Neither F9 nor GONE has a row in the database. Tiers are found by id alone, so both still
    // contribute, and contextFolderID supplies the folder that the absent card row cannot.
    data.writeTier(SpellTier::folder("F9"), tierToml("Folder nine."));
    data.writeTier(SpellTier::card("GONE"), tierToml("Card gone."));
    RequestContext::Source s = source();
    s.currentCardID = "GONE";
    s.contextFolderID = "F9";
    EXPECT_EQ(RequestContext::buildContextualSpell(s).systemPrompt,
              RequestContext::defaultSystemPrompt() + "\n\nFolder nine.\n\nCard-specific context:\nCard gone.");
}

TEST_F(RequestContextTest, StoredCardFolderWinsOverTheConversationFolder) {
    data.db->insertCard(cardRecord("C1", "F1"));
    data.writeTier(SpellTier::folder("F1"), tierToml("Card's folder."));
    data.writeTier(SpellTier::folder("F2"), tierToml("Other folder."));
    RequestContext::Source s = source();
    s.currentCardID = "C1";
    // The card's row says F1 while the conversation says F2. Both folders have a tier, so the
    // result proves that just one folder is used and that the stored one takes precedence.
    s.contextFolderID = "F2";
    EXPECT_EQ(RequestContext::buildContextualSpell(s).systemPrompt,
              RequestContext::defaultSystemPrompt() + "\n\nCard's folder.");
}

TEST_F(RequestContextTest, FolderConversationAsksTheCentralStateForItsModel) {
    test::FakeRunnerHost host;
    // This differs from both the base spell's model and the one in the tier's TOML, so
    // "xai/grok-4" in the result can only have come from the host.
    host.model = ModelID("xai", "grok-4");
    data.writeTier(SpellTier::folder("F1"), tierToml("Folder prompt."));
    RequestContext::Source s = source();
    s.contextFolderID = "F1";
    // The source holds a plain pointer, so the host must outlive the build call.
    s.host = &host;
    const Spell spell = RequestContext::buildContextualSpell(s);
    EXPECT_EQ(spell.model, "xai/grok-4");
    EXPECT_EQ(spell.systemPrompt, RequestContext::defaultSystemPrompt() + "\n\nFolder prompt.");
    // One build asks exactly once. The card part of the question is nullopt, not an empty string,
    // because no card is set.
    ASSERT_EQ(host.asked.size(), 1);
    EXPECT_EQ(host.asked.at(0).first, std::nullopt);
    EXPECT_EQ(host.asked.at(0).second, QStringLiteral("F1"));
}

TEST_F(RequestContextTest, ToolSection) {
    RequestContext::Source s = source();
    s.hasRegistry = true;
    s.hasExternalHost = true;
    s.externalToolNames = {"search", "fetch"};
    // Matching the end of the prompt fixes two things: the external names follow the built-in hint
    // after a blank line, and they keep the order in which they were given.
    EXPECT_TRUE(RequestContext::buildContextualSpell(s).systemPrompt.endsWith(
        "requests.\n\nExternal MCP tools also available: search, fetch"));

    // External tools alone bring the hint too; a host without tools does not.
    s.hasRegistry = false;
    EXPECT_TRUE(RequestContext::buildContextualSpell(s).systemPrompt.contains("Key available tools:"));
    s.externalToolNames.clear();
    // hasExternalHost is still true here, so the flag alone adds nothing; the list of names
    // decides.
    EXPECT_EQ(RequestContext::buildContextualSpell(s).systemPrompt, RequestContext::defaultSystemPrompt());
    EXPECT_EQ(RequestContext::toolHint().count('\n'), 9);
}

TEST_F(RequestContextTest, LocationHint) {
    data.db->insertFolder(folderRecord("F1", "Trips"));
    // The null title is what makes the hint fall back to "Untitled". Together with C2 and C3 this
    // card makes the count of 3 expected below; ORPHAN belongs to another folder and is not
    // counted.
    data.db->insertCard(cardRecord("C1", "F1", QString()));
    data.db->insertCard(cardRecord("C2", "F1"));
    data.db->insertCard(cardRecord("C3", "F1"));
    data.db->insertCard(cardRecord("ORPHAN", "NOFOLDER", "Lost"));

    RequestContext::Source s = source();
    Spell spell;
    spell.systemPrompt = "Prompt.";

    // Nothing to say without a card or folder.
    EXPECT_EQ(RequestContext::applyLocationHint(s, spell).systemPrompt, "Prompt.");

    s.currentCardID = "C1";
    // buildLocationHint returns an optional, dereferenced here because a card is given. Building
    // the expected text with it keeps this test about the inputs chosen and the way the block is
    // attached, not about the block's wording.
    const QString expected = *buildLocationHint(QStringLiteral("Untitled"), QStringLiteral("C1"),
                                                QStringLiteral("Trips"), QStringLiteral("F1"), 3);
    // A rule with blank lines around it separates the hint from an existing prompt.
    EXPECT_EQ(RequestContext::applyLocationHint(s, spell).systemPrompt, "Prompt.\n\n---\n\n" + expected);
    EXPECT_TRUE(expected.contains("\"Untitled\"") && expected.contains("contains 3 cards"));

    // An empty prompt gets the block alone; other fields stay.
    Spell empty;
    empty.model = "m";
    const Spell hinted = RequestContext::applyLocationHint(s, empty);
    EXPECT_EQ(hinted.systemPrompt, expected);
    EXPECT_EQ(hinted.model, "m");

    // A card whose folder row is missing: no folder name or id in the block.
    s.currentCardID = "ORPHAN";
    // NOFOLDER is stored in the card's row but has no folder row, so its id is withheld as well as
    // its name, and the count falls to 0.
    EXPECT_EQ(RequestContext::applyLocationHint(s, spell).systemPrompt,
              "Prompt.\n\n---\n\n" + *buildLocationHint(QStringLiteral("Lost"), QStringLiteral("ORPHAN"),
                                                        std::nullopt, std::nullopt, 0));
}

// ---- history repair ----

struct LogLines {
    QStringList lines;
    // The returned callback captures this object's address, so the LogLines must stay alive while
    // buildHistory runs. Each test keeps one on its stack.
    RequestContext::Log log() {
        return [this](const QString& line) { lines << line; };
    }
};

AgentMessage user(const QString& text) { return AgentMessage(Role::user, text, std::nullopt, std::nullopt); }
// Three states are possible: nullopt gives a message with no call list, an empty list gives a
// present but empty call list, and ids give one card.read call each. The repair treats the first
// two differently, so they must not be collapsed.
AgentMessage assistant(const QString& text, std::optional<QStringList> callIDs = std::nullopt) {
    std::optional<QList<ToolCallRequest>> calls;
    if (callIDs) {
        // The optional has to be filled before anything is appended, and doing it outside the loop
        // is what turns an empty id list into a present, empty call list.
        calls.emplace();
        for (const QString& id : *callIDs) calls->append(ToolCallRequest(id, "card.read", "{}"));
    }
    return AgentMessage(Role::assistant, text, std::nullopt, calls);
}
AgentMessage tool(std::optional<QString> id, const QString& text = "ok") {
    return AgentMessage(Role::tool, text, std::move(id), std::nullopt);
}

TEST(RequestContextHistoryTest, DanglingCallDroppedAndUserMessagesMerged) {
    LogLines log;
    const QList<AgentMessage> input{user("hi"), assistant(QString(), QStringList{"c1"}), user("again")};
    // The call c1 has no result, so it is stripped. The assistant message then has neither text
    // nor calls and disappears, which leaves "hi" and "again" side by side to be joined by a
    // newline: three messages become one.
    const QList<AgentMessage> out = RequestContext::buildHistory(input, log.log());
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.at(0), user("hi\nagain"));
    EXPECT_EQ(log.lines, (QStringList{
                             QString::fromUtf8("[Agent] ⚠️ stripping dangling tool_calls from assistant (ids=[\"c1\"])"),
                             QString::fromUtf8("[Agent] ⚠️ merged consecutive user messages"),
                             QString::fromUtf8("[Agent] buildHistory: raw=3 → cleaned=1"),
                         }));
    EXPECT_EQ(input.size(), 3);  // the argument is not changed
}

TEST(RequestContextHistoryTest, PartlyAnsweredCallsAreStrippedAndTheirResultsDropped) {
    LogLines log;
    // Only c2 lacks a result, yet c1 goes too: a message keeps its calls as a whole or not at all.
    // The result for c1 then refers to no call and is dropped in turn, so stripping must come
    // before the check for orphans. The text "Working." keeps the assistant message itself.
    const QList<AgentMessage> out = RequestContext::buildHistory(
        {user("go"), assistant("Working.", QStringList{"c1", "c2"}), tool("c1")}, log.log());
    EXPECT_EQ(out, (QList<AgentMessage>{user("go"), assistant("Working.")}));
    ASSERT_EQ(log.lines.size(), 3);
    EXPECT_EQ(log.lines.at(0),
              QString::fromUtf8("[Agent] ⚠️ stripping dangling tool_calls from assistant (ids=[\"c1\", \"c2\"])"));
    EXPECT_EQ(log.lines.at(1), QString::fromUtf8("[Agent] ⚠️ dropping orphaned tool result (id=c1)"));
}

TEST(RequestContextHistoryTest, ToolResultWithoutIdIsDroppedAndShownAsNil) {
    LogLines log;
    const QList<AgentMessage> out = RequestContext::buildHistory({user("q"), tool(std::nullopt)}, log.log());
    // A tool message without an id can match no call, so it is treated as orphaned.
    EXPECT_EQ(out, QList<AgentMessage>{user("q")});
    EXPECT_EQ(log.lines.at(0), QString::fromUtf8("[Agent] ⚠️ dropping orphaned tool result (id=nil)"));
}

TEST(RequestContextHistoryTest, AWellFormedHistoryPassesUnchanged) {
    LogLines log;
    // The last message has empty text and an empty call list. It survives because an empty list
    // leaves no call unanswered, unlike the textless message whose call was stripped in the first
    // test.
    const QList<AgentMessage> input{user("q"), assistant("", QStringList{"a", "b"}), tool("a", "1"), tool("b", "2"),
                                    assistant("done"), user("next"), assistant("", QStringList{})};
    EXPECT_EQ(RequestContext::buildHistory(input, log.log()), input);
    EXPECT_EQ(log.lines, QStringList{QString::fromUtf8("[Agent] buildHistory: raw=7 → cleaned=7")});
}

TEST(RequestContextHistoryTest, MergedAssistantMessagesKeepTheCallsOfBoth) {
    // Two assistant messages in a row whose calls are all answered (as when a thread was
    // stored with equal times): both call lists stay, so no result loses its call.
    LogLines log;
    const QList<AgentMessage> out = RequestContext::buildHistory(
        {user("q"), assistant("one", QStringList{"a"}), assistant("", QStringList{"b"}), tool("a"), tool("b")},
        log.log());
    ASSERT_EQ(out.size(), 4);
    // Joining "one" with an empty text adds no newline.
    EXPECT_EQ(out.at(1).content, "one");
    ASSERT_TRUE(out.at(1).toolCalls);
    ASSERT_EQ(out.at(1).toolCalls->size(), 2);
    EXPECT_EQ(out.at(1).toolCalls->at(1).id, "b");
    // Five messages become four, and the results keep their order and ids after the merged
    // message.
    EXPECT_EQ(out.at(2).toolUseID, QStringLiteral("a"));
    EXPECT_EQ(out.at(3).toolUseID, QStringLiteral("b"));

    // An earlier empty list is kept when the later message has none.
    const QList<AgentMessage> kept =
        RequestContext::buildHistory({assistant("x", QStringList{}), assistant("y")}, log.log());
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.at(0).content, "x\ny");
    EXPECT_TRUE(kept.at(0).toolCalls && kept.at(0).toolCalls->isEmpty());
}

}  // namespace
}  // namespace qn
