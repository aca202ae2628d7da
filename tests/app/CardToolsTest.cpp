// The card tools over a real database: what they return and what they store.

#include <QCoreApplication>
#include <QHash>
#include <QThread>
#include <QTimer>
#include <thread>
#include <vector>

#include "ToolServerFixture.h"
#include "app/toolserver/ToolSupport.h"
#include "store/ConnectionPool.h"
#include "support/NotebookLock.h"
#include "support/Restore.h"

namespace qn {
namespace {

using test::ToolServerTest;
using test::toolTime;

// The exact answer the reading tools give for a withheld card. Tests compare it as a whole object,
// so an extra key in a tool's answer, such as folder_id or a date, fails them, and body_text has
// to be present as a JSON null rather than left out.
QJsonObject stubFor(const QString& id) {
    return QJsonObject{{"id", id}, {"title", "(private)"}, {"body_text", QJsonValue::Null},
                       {"error", "private-card-cloud-blocked"}};
}

TEST_F(ToolServerTest, CardReadReturnsTheCardWithUtcDates) {
    // The last argument is an offset in milliseconds: 1500 comes out below as 12:00:01, so the
    // fraction of a second is dropped, not rounded.
    putCard("c1", {textBlock("b1", "one"), textBlock("b2", "two")}, "root", "Title/with slash", 1500);
    const QString text = ok("card.read", R"({"id":"c1"})");
    // The raw text is checked before parsing because the tool writes a slash as \/ and a parsed
    // object would no longer show it.
    EXPECT_TRUE(text.contains(R"(Title\/with slash)"));
    const QJsonObject o = object(text);
    EXPECT_EQ(o, (QJsonObject{{"id", "c1"},
                              {"title", "Title/with slash"},
                              {"folder_id", "root"},
                              {"block_count", 2},
                              {"body_text", "one\ntwo"},
                              {"created_at", "2024-03-01T12:00:01Z"},
                              {"updated_at", "2024-03-01T12:00:01Z"}}));

    // Trashed cards are read like any other; an undecodable body has no blocks.
    db_->softDeleteCard("c1", toolTime(5000));
    EXPECT_EQ(object(ok("card.read", R"({"id":"c1"})")).value("block_count"), 2);
    putRawCard("bad", "not a body");
    EXPECT_EQ(object(ok("card.read", R"({"id":"bad"})")).value("block_count"), 0);
    EXPECT_EQ(array(ok("card.list_blocks", R"({"card_id":"bad"})")), QJsonArray());

    // An unknown id and an empty one get the same error. With the empty id the message simply ends
    // after the colon and space.
    for (const char* id : {"nope", ""}) {
        const MCPToolResult r = call("card.read", args({{"id", id}}));
        EXPECT_EQ(r, (MCPToolResult{QStringLiteral("card not found: ") + id, true}));
    }
}

// A card is private by its own flag or through a folder above it. "deep" has no flag and sits in
// "inner", which is not marked either; only the grandparent "secret" is, so the rule has to look
// past the direct parent. "open" is the control that stays visible.
TEST_F(ToolServerTest, PrivateCardsAreWithheldFromCloudBackendsOnly) {
    putFolder("secret", "Secret", "root", true);
    putFolder("inner", "Inner", "secret");
    putCard("deep", {textBlock("b1", "hidden words")}, "inner", "Deep", 10);
    putCard("open", {textBlock("b2", "plain words")}, "root", "Open", 20);
    putCard("flagged", {textBlock("b3", "flag words")}, "root", "Flagged", 30);
    db_->setCardPrivate("flagged", true);

    for (const char* id : {"deep", "flagged"}) {
        SCOPED_TRACE(id);
        // The same server answers both halves of the loop, so the backend kind has to be looked up
        // at each call and not kept from an earlier one.
        local_ = false;
        EXPECT_EQ(object(ok("card.read", args({{"id", id}}))), stubFor(id));
        // A withheld card changes the shape of this answer: list_blocks gives an array for a
        // readable card and the stub object here, so a caller has to cope with both.
        EXPECT_EQ(object(ok("card.list_blocks", args({{"card_id", id}}))), stubFor(id));
        EXPECT_EQ(object(ok("thread.list_history", args({{"card_id", id}}))), stubFor(id));
        local_ = true;
        EXPECT_EQ(object(ok("card.read", args({{"id", id}}))).value("id"), id);
        EXPECT_EQ(array(ok("card.list_blocks", args({{"card_id", id}}))).size(), 1);
    }
    // The stub reads nothing else: no thread was made for the withheld cards.
    EXPECT_EQ(rawCount("SELECT COUNT(*) FROM threads"), 0);

    local_ = false;
    QStringList listed;
    for (const QJsonValue& v : array(ok("card.list_recent"))) listed << v.toObject().value("id").toString();
    // The list leaves withheld cards out altogether instead of showing stubs for them.
    EXPECT_EQ(listed, QStringList{"open"});
    local_ = true;
    listed.clear();
    for (const QJsonValue& v : array(ok("card.list_recent"))) listed << v.toObject().value("id").toString();
    // With a local backend all three come back, newest update first: offsets 30, 20 and 10.
    EXPECT_EQ(listed, (QStringList{"flagged", "open", "deep"}));

    // Writing tools are not bound by the rule.
    local_ = false;
    EXPECT_EQ(ok("card.update_title", R"({"card_id":"deep","title":"Renamed"})"), "ok");
    EXPECT_EQ(card("deep").title, "Renamed");
}

TEST_F(ToolServerTest, ListRecentReadsOnlyIntegralLimitsAndClampsThem) {
    local_ = true;
    // There are 205 cards, more than the upper limit of 200, so a result of 200 below shows the
    // clamp and not a shortage of cards. The offset grows with i, which makes c204 the newest; the
    // padding keeps every id at four characters.
    for (int i = 0; i < 205; ++i) putCard(QStringLiteral("c%1").arg(i, 3, 10, QLatin1Char('0')), {}, "root", "t", i);
    struct Case {
        QByteArray args;
        qsizetype expected;
    };
    // Two rules meet here. A limit that is not a whole number (the string "5", 5.5, null, true) is
    // ignored and the default of 20 applies, while a whole number is used and clamped to 1..200: 0
    // and -7 become 1, 500 becomes 200. 5.0 counts as whole. 1e300 is whole too but fits no
    // integer type, so the clamp must come before any conversion to an integer.
    const Case cases[] = {
        {"{}", 20},           {R"({"limit":5})", 5},     {R"({"limit":5.0})", 5},   {R"({"limit":"5"})", 20},
        {R"({"limit":5.5})", 20}, {R"({"limit":0})", 1}, {R"({"limit":-7})", 1},    {R"({"limit":500})", 200},
        {R"({"limit":1e300})", 200}, {R"({"limit":null})", 20}, {R"({"limit":true})", 20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(array(ok("card.list_recent", c.args)).size(), c.expected) << c.args.toStdString();
    }
    const QJsonArray two = array(ok("card.list_recent", R"({"limit":2})"));
    // Comparing the whole object pins the four keys of a list entry: neither the body nor
    // created_at is part of it. The offset of 204 ms disappears in the whole seconds.
    EXPECT_EQ(two.at(0).toObject(), (QJsonObject{{"id", "c204"},
                                                 {"title", "t"},
                                                 {"folder_id", "root"},
                                                 {"updated_at", "2024-03-01T12:00:00Z"}}));
    EXPECT_EQ(two.at(1).toObject().value("id"), "c203");
}

TEST_F(ToolServerTest, ListBlocksGivesKindsAndCharacterPreviews) {
    local_ = true;
    // The preview holds 120 characters as a reader counts them: 119 letters and the flag, with
    // "tail" cut off. The flag is two code points and four UTF-16 units, so the preview is 123
    // units long. Cutting at 120 units would split a surrogate pair, and cutting at 120 code
    // points would leave half a flag.
    const QString longText = QString(119, 'a') + QStringLiteral("🇫🇷") + QStringLiteral("tail");
    Block photo{"p1", BlockType::Photo, BlockData::empty(), QStringLiteral("art1"), std::nullopt};
    putCard("c1", {textBlock("t1", longText), photo, textBlock("r1", "reply", BlockType::LlmReply)});
    const QJsonArray list = array(ok("card.list_blocks", R"({"card_id":"c1"})"));
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.at(0).toObject(),
              (QJsonObject{{"id", "t1"}, {"type", "text"}, {"preview", QString(119, 'a') + QStringLiteral("🇫🇷")}}));
    // A block without text still has a preview key, holding an empty string; its artifact id does
    // not appear in the entry.
    EXPECT_EQ(list.at(1).toObject(), (QJsonObject{{"id", "p1"}, {"type", "photo"}, {"preview", ""}}));
    EXPECT_EQ(list.at(2).toObject().value("type"), "llm_reply");
}

TEST_F(ToolServerTest, AppendTextCutsLongTextIntoCharacterPieces) {
    putCard("c1", {textBlock("b0", "first")});
    const QString flag = QStringLiteral("🇯🇵");
    const QString eAcute = QStringLiteral("e\u0301");
    struct Case {
        QString text;
        QString result;
        QList<qsizetype> pieceLengths;  // in UTF-16 code units
    };
    // A piece holds up to 10,000 characters, not code units. 9,999 letters and a flag fill one
    // piece of 10,003 units and leave "y" for the next; 9,999 letters and one accented e make
    // 10,001 units, and the second accented e goes on alone with its 2 units. An empty text still
    // adds one empty block. The result names the number of blocks only when there is more than
    // one.
    const Case cases[] = {
        {QString(10000, 'x'), "ok", {10000}},
        {QString(10001, 'x'), "ok (2 blocks)", {10000, 1}},
        {QString(25000, 'x'), "ok (3 blocks)", {10000, 10000, 5000}},
        {QString(), "ok", {0}},
        // A flag and a combined accent are one character each, never cut apart.
        {QString(9999, 'x') + flag + "y", "ok (2 blocks)", {9999 + flag.size(), 1}},
        {QString(9999, 'x') + eAcute + eAcute, "ok (2 blocks)", {9999 + 2, 2}},
    };
    // Each call counts as one mutation however many blocks it adds, so this grows by one per case
    // and not by the number of pieces.
    int expectedMutations = 0;
    for (const Case& c : cases) {
        // The cases share one card, which keeps growing, so the new blocks are found by their
        // position after the ones already there.
        const qsizetype before = blocksOf("c1").size();
        EXPECT_EQ(ok("card.append_text", args({{"card_id", "c1"}, {"text", c.text}})), c.result);
        ++expectedMutations;
        const QList<Block> after = blocksOf("c1");
        ASSERT_EQ(after.size(), before + c.pieceLengths.size());
        QString joined;
        for (qsizetype i = 0; i < c.pieceLengths.size(); ++i) {
            const Block& b = after.at(before + i);
            EXPECT_EQ(b.type, BlockType::Text);
            EXPECT_EQ(b.id.size(), 26);
            EXPECT_FALSE(b.artifactID.has_value());
            EXPECT_FALSE(b.metadata.has_value());
            EXPECT_EQ(b.data.textValue().size(), c.pieceLengths.at(i));
            joined += b.data.textValue();
        }
        // The lengths alone would not notice pieces in the wrong order or with altered text;
        // putting them together again does.
        EXPECT_EQ(joined, c.text);
    }
    EXPECT_EQ(mutations_.load(), expectedMutations);
    EXPECT_EQ(blocksOf("c1").first().data.textValue(), "first");
    // The card's plain text follows the blocks, joined by newlines, and the block that was there
    // first stays in front.
    EXPECT_TRUE(card("c1").bodyText.startsWith("first\n"));
}

TEST_F(ToolServerTest, AppendTextTakesAnEnormousTextWhole) {
    putCard("c1");
    const QString big = QString(2'000'000, 'z');
    // 2,000,000 characters at 10,000 a piece make 200 blocks, so the text is stored in full
    // without an upper limit being met.
    EXPECT_EQ(ok("card.append_text", args({{"card_id", "c1"}, {"text", big}})), "ok (200 blocks)");
    EXPECT_EQ(blocksOf("c1").size(), 200);
    // An enormous id is simply not found.
    const QString hugeID(1'000'000, 'q');
    // The message repeats the id in full, even at a million characters.
    EXPECT_EQ(call("card.append_text", args({{"card_id", hugeID}, {"text", "x"}})).content,
              QStringLiteral("card not found: ") + hugeID);
}

TEST_F(ToolServerTest, AppendAnsiTurnsWrittenEscapesIntoTheEscapeCharacter) {
    putCard("c1");
    const QChar esc(0x1B);
    struct Case {
        QString content;
        QString stored;
    };
    const Case cases[] = {
        {R"(\033[35mhi\033[0m)", QString(esc) + "[35mhi" + esc + "[0m"},
        {R"(\x1b[1m\x1B[2m)", QString(esc) + "[1m" + esc + "[2m"},
        {R"(\e[33m\u001b[36m\u001B[0m)", QString(esc) + "[33m" + esc + "[36m" + esc + "[0m"},
        {R"(\q \u001c \x1c keep)", R"(\q \u001c \x1c keep)"},
        {QString(esc) + "[0m already", QString(esc) + "[0m already"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ok("card.append_ansi", args({{"card_id", "c1"}, {"content", c.content}})), "ok");
        const Block last = blocksOf("c1").last();
        EXPECT_EQ(last.type, BlockType::Ansi);
        EXPECT_EQ(last.data.textValue(), c.stored) << c.content.toStdString();
    }
    // Not cut, whatever its length.
    EXPECT_EQ(ok("card.append_ansi", args({{"card_id", "c1"}, {"content", QString(30000, 'a')}})), "ok");
    // The same length sent to card.append_text would become three blocks; here it must stay one,
    // since a cut could fall inside an escape sequence.
    EXPECT_EQ(blocksOf("c1").last().data.textValue().size(), 30000);
}

TEST_F(ToolServerTest, UpdateTextMakesATextBlockKeepingArtifactAndMetadata) {
    // The block starts as an LLM reply with an artifact and metadata so that the update has
    // something to keep. Only its type and text may change: it becomes a Text block under the same
    // id and in the same place.
    Block reply{"r1", BlockType::LlmReply, BlockData::text("old"), QStringLiteral("art9"),
                BlockMetadata{{"model", "m1"}}};
    putCard("c1", {textBlock("b0", "keep"), reply, textBlock("b2", "after")});
    EXPECT_EQ(ok("card.update_text", R"({"card_id":"c1","block_id":"r1","text":"new words"})"), "ok");
    const QList<Block> list = blocksOf("c1");
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.at(1), (Block{"r1", BlockType::Text, BlockData::text("new words"), QStringLiteral("art9"),
                                 BlockMetadata{{"model", "m1"}}}));
    EXPECT_EQ(list.at(0).data.textValue(), "keep");
    EXPECT_EQ(list.at(2).data.textValue(), "after");
    // The plain text of the card is derived from the blocks and has to be renewed together with
    // them, or it would still hold "old".
    EXPECT_EQ(card("c1").bodyText, "keep\nnew words\nafter");
    EXPECT_EQ(mutations_.load(), 1);

    const CardRecord before = card("c1");
    EXPECT_EQ(call("card.update_text", R"({"card_id":"c1","block_id":"zz","text":"x"})"),
              (MCPToolResult{"block not found: zz", true}));
    // The whole record is compared, so a failed update must not even move updatedAt.
    EXPECT_EQ(card("c1"), before);
    EXPECT_EQ(mutations_.load(), 1);

    // A body that cannot be decoded has no block to update; it is left as stored.
    putRawCard("bad", "[{\"broken\"");
    // This differs from appending to or deleting from such a card, which report that the blocks
    // cannot be read. Here the body counts as having no blocks, so the answer is the ordinary one
    // for an unknown block id.
    EXPECT_EQ(call("card.update_text", R"({"card_id":"bad","block_id":"b1","text":"x"})"),
              (MCPToolResult{"block not found: b1", true}));
    EXPECT_EQ(card("bad").bodyJSON, "[{\"broken\"");
}

TEST_F(ToolServerTest, DeleteBlockRemovesEveryMatchAndAlwaysStampsTheCard) {
    putCard("c1", {textBlock("a", "1"), textBlock("b", "2"), textBlock("c", "3")});
    EXPECT_EQ(ok("card.delete_block", R"({"card_id":"c1","block_id":"b"})"), "ok");
    QStringList ids;
    for (const Block& b : blocksOf("c1")) ids << b.id;
    EXPECT_EQ(ids, (QStringList{"a", "c"}));
    // A block removed by this tool is gone from the card and leaves no row in block_trash.
    EXPECT_EQ(rawCount("SELECT COUNT(*) FROM block_trash"), 0);

    const QDateTime stamped = card("c1").updatedAt;
    // An unknown block id is a success here, unlike in card.update_text. The card is still
    // written: its updatedAt moves forward and the call counts as a mutation, which makes two in
    // all, though the blocks stay the same.
    EXPECT_EQ(ok("card.delete_block", R"({"card_id":"c1","block_id":"nothing"})"), "ok");
    EXPECT_GT(card("c1").updatedAt, stamped);
    EXPECT_EQ(blocksOf("c1").size(), 2);
    EXPECT_EQ(mutations_.load(), 2);
}

// Writing tools refuse missing and trashed cards and cards whose body cannot be read,
// and leave everything as it was.
TEST_F(ToolServerTest, WritesToMissingTrashedOrUnreadableCardsChangeNothing) {
    putCard("gone", {textBlock("b1", "x")});
    db_->softDeleteCard("gone", toolTime(50));
    // This body is valid JSON but an object instead of a list, so being parseable is not enough
    // for a write to go ahead.
    putRawCard("bad", "{\"not\":\"a list\"}");
    // Both snapshots are taken after the setup and before the first call, so they include the
    // trash stamp and the undecodable body exactly as stored.
    const CardRecord goneBefore = card("gone");
    const CardRecord badBefore = card("bad");

    struct Case {
        const char* tool;
        QByteArray args;
        QString message;
    };
    const QString unreadable = "the blocks of card bad cannot be read; nothing was changed";
    // The trashed card gives the same message as one that never existed, although card.read would
    // still return it. That holds for card.delete as well, so deleting twice cannot replace the
    // first deletedAt. An empty id is treated as not found too.
    const Case cases[] = {
        {"card.append_text", R"({"card_id":"missing","text":"t"})", "card not found: missing"},
        {"card.append_text", R"({"card_id":"gone","text":"t"})", "card not found: gone"},
        {"card.append_text", R"({"card_id":"bad","text":"t"})", unreadable},
        {"card.append_ansi", R"({"card_id":"gone","content":"t"})", "card not found: gone"},
        {"card.append_ansi", R"({"card_id":"bad","content":"t"})", unreadable},
        {"card.update_text", R"({"card_id":"gone","block_id":"b1","text":"t"})", "card not found: gone"},
        {"card.delete_block", R"({"card_id":"gone","block_id":"b1"})", "card not found: gone"},
        {"card.delete_block", R"({"card_id":"bad","block_id":"b1"})", unreadable},
        {"card.update_title", R"({"card_id":"missing","title":"t"})", "card not found: missing"},
        {"card.update_title", R"({"card_id":"gone","title":"t"})", "card not found: gone"},
        {"card.move_to_folder", R"({"card_id":"gone","folder_id":"root"})", "card not found: gone"},
        {"card.move_to_folder", R"({"card_id":"missing","folder_id":"root"})", "card not found: missing"},
        {"card.delete", R"({"card_id":"missing"})", "card not found: missing"},
        {"card.delete", R"({"card_id":"gone"})", "card not found: gone"},
        {"card.delete", R"({"card_id":""})", "card not found: "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.tool, c.args), (MCPToolResult{c.message, true})) << c.tool << " " << c.args.toStdString();
    }
    EXPECT_EQ(card("gone"), goneBefore);
    EXPECT_EQ(card("bad"), badBefore);
    // Still the two cards of the setup: a write to "missing" must not create it.
    EXPECT_EQ(rawCount("SELECT COUNT(*) FROM cards"), 2);
    EXPECT_EQ(mutations_.load(), 0);
}

TEST_F(ToolServerTest, CreatePlacesTheCardAndWarnsAboutUnusableFolders) {
    putFolder("f1", "Work");
    putFolder("trashed", "Old");
    db_->softDeleteFolder("trashed", toolTime(1));
    putCard("host", {}, "f1");

    // A call's arguments with the card and folder the user has open, which are what the tool falls
    // back on when folder_id gives no usable folder.
    struct Case {
        QByteArray args;
        std::optional<QString> activeCard;
        std::optional<QString> activeFolder;
        QString folder;
        std::optional<QString> warning;
    };
    // A usable folder_id wins over what is open, as "root" does while f1 is active. A missing,
    // empty or non-string one is passed over silently for the active folder, then the active
    // card's folder, then root: the 7 lands in f1 because "host" lies there. A card's id leads to
    // that card's folder with a warning. An unknown or trashed folder takes the same fallback,
    // also with a warning that names the folder really used.
    const Case cases[] = {
        {"{}", std::nullopt, std::nullopt, "root", std::nullopt},
        {R"({"folder_id":"f1"})", std::nullopt, std::nullopt, "f1", std::nullopt},
        {R"({"folder_id":""})", std::nullopt, "f1", "f1", std::nullopt},
        {R"({"folder_id":7})", "host", std::nullopt, "f1", std::nullopt},
        {R"({"folder_id":"root"})", std::nullopt, "f1", "root", std::nullopt},
        {R"({"folder_id":"host"})", std::nullopt, std::nullopt, "f1",
         "folder_id was a card id, not a folder id. Placed the new card in its parent folder f1."},
        {R"({"folder_id":"nowhere"})", std::nullopt, "f1", "f1",
         "folder_id 'nowhere' does not exist; placed the new card in folder f1."},
        {R"({"folder_id":"trashed"})", std::nullopt, std::nullopt, "root",
         "folder_id 'trashed' does not exist; placed the new card in folder root."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.toStdString());
        setActive(c.activeCard, c.activeFolder);
        const QJsonObject result = object(ok("card.create", c.args));
        ++n;
        const QString id = result.value("id").toString();
        EXPECT_EQ(result.value("folder_id"), c.folder);
        if (c.warning) {
            EXPECT_EQ(result.value("warning"), *c.warning);
        } else {
            // The key must be absent, not present with an empty value.
            EXPECT_FALSE(result.contains("warning"));
        }
        const CardRecord made = card(id);
        EXPECT_EQ(made.folderID, c.folder);
        EXPECT_EQ(made.title, "Untitled");
        EXPECT_FALSE(made.isPrivate || made.isFavorite || made.deletedAt || made.spellName || made.cardDate);
        const QList<Block> body = blocks(made.bodyJSON);
        // A card created without text still gets one empty Text block, so it never starts with an
        // empty list of blocks.
        ASSERT_EQ(body.size(), 1);
        EXPECT_EQ(body.first().type, BlockType::Text);
        EXPECT_EQ(body.first().data, BlockData::text(""));
        EXPECT_EQ(mutations_.load(), n);
    }

    setActive(std::nullopt, std::nullopt);
    const QString id = object(ok("card.create", R"({"title":"Plan","text":"step one"})")).value("id").toString();
    EXPECT_EQ(card(id).title, "Plan");
    EXPECT_EQ(card(id).bodyText, "step one");
    EXPECT_EQ(blocksOf(id).first().data.textValue(), "step one");
}

// The tools store a title as the card's title field would keep it (one line, a name's
// length, an all-spaces title empty), and their result says what was stored.
TEST_F(ToolServerTest, TitlesAreStoredAsTheTitleFieldKeepsThemAndTheResultSaysSo) {
    // 499 characters are over the title's length; the stored title keeps the first 200 of them.
    const QString long499(499, QLatin1Char('t'));
    const QString kept200(200, QLatin1Char('t'));
    struct Case {
        QString given;
        QString stored;     // by card.update_title
        QString created;    // by card.create
        bool noted;
    };
    // The two tools part ways only on the title of nothing but white space: an update stores it as
    // empty, while a new card falls back to "Untitled". A line break or tab inside a title becomes
    // a space. The note appears exactly when the stored title differs from the given one.
    const Case cases[] = {
        {"Plan", "Plan", "Plan", false},
        {long499, kept200, kept200, true},
        {"Line one\nline two\tend", "Line one line two end", "Line one line two end", true},
        {" \t \n ", "", "Untitled", true},
    };
    putCard("c1", {textBlock("b1", "body")}, "root", "Before");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.left(30).toStdString());
        const QString renamed = ok("card.update_title", args({{"card_id", "c1"}, {"title", c.given}}));
        EXPECT_EQ(card("c1").title, c.stored);
        if (c.noted) {
            EXPECT_TRUE(renamed.startsWith("ok (")) << renamed.toStdString();
            // Every string contains the empty string, so this check would prove nothing for the
            // title that is stored empty.
            if (!c.stored.isEmpty()) {
                EXPECT_TRUE(renamed.contains(c.stored));
            }
        } else {
            EXPECT_EQ(renamed, "ok");
        }

        const QJsonObject made = object(ok("card.create", args({{"title", c.given}})));
        EXPECT_EQ(card(made.value("id").toString()).title, c.created);
        EXPECT_EQ(made.value("title").toString(), c.created);
        EXPECT_EQ(made.contains("title_note"), c.noted);
    }
}

TEST_F(ToolServerTest, TitleMoveAndDeleteChangeTheStoredCard) {
    putFolder("f1", "Work");
    putFolder("old", "Old");
    db_->softDeleteFolder("old", toolTime(1));
    putCard("c1", {textBlock("b1", "body")}, "root", "Before");

    // An empty title is accepted and answered with a plain "ok": it is stored just as given, so
    // there is nothing to note.
    EXPECT_EQ(ok("card.update_title", R"({"card_id":"c1","title":""})"), "ok");
    EXPECT_EQ(card("c1").title, "");
    EXPECT_EQ(blocksOf("c1").size(), 1);

    EXPECT_EQ(ok("card.move_to_folder", R"({"card_id":"c1","folder_id":"f1"})"), "ok");
    EXPECT_EQ(card("c1").folderID, "f1");
    // An unknown folder, a trashed one and an empty id are all refused alike. Unlike card.create,
    // a move never picks another folder instead; the card stays in f1.
    for (const char* folder : {"nowhere", "old", ""}) {
        EXPECT_EQ(call("card.move_to_folder", args({{"card_id", "c1"}, {"folder_id", folder}})),
                  (MCPToolResult{QStringLiteral("folder not found: ") + folder, true}));
    }
    EXPECT_EQ(card("c1").folderID, "f1");
    EXPECT_EQ(ok("card.move_to_folder", R"({"card_id":"c1","folder_id":"root"})"), "ok");
    EXPECT_EQ(card("c1").folderID, "root");

    // The deletion must carry the current time. The fixture's own stamps lie in 2024, so one of
    // those reused as deletedAt would fall before this bound.
    const QDateTime beforeDelete = Clock::now();
    EXPECT_EQ(ok("card.delete", R"({"card_id":"c1"})"), "ok");
    ASSERT_TRUE(card("c1").deletedAt.has_value());
    EXPECT_GE(*card("c1").deletedAt, beforeDelete);
    // One title, two moves and one deletion; the three refused moves add nothing.
    EXPECT_EQ(mutations_.load(), 4);
}

// A database that refuses writes (another process holds its write lock) makes every
// writing tool report the failure; nothing is stored and no change is announced.
TEST_F(ToolServerTest, RefusedWritesAreErrorsNotSuccess) {
    // The writer gives up soon: what is tested is the refusal, not the wait.
    const test::Restore pool(sql::ConnectionPool::defaultOptions());
    sql::ConnectionPool::Options shortWait;
    shortWait.writerBusyTimeoutMs = 100;
    reopen(shortWait);
    // The folder and card must be stored before the lock is taken below, or the setup itself would
    // be refused.
    putFolder("f1", "Work");
    putCard("c1", {textBlock("b1", "x")}, "f1");
    const CardRecord before = card("c1");

    sql::Connection locker(dbPath_, sql::Connection::Mode::ReadWrite);
    // BEGIN IMMEDIATE takes SQLite's write lock at once without changing anything. Other
    // connections can still read, so the tools find the card and folder as usual and fail only
    // when they come to write.
    locker.execute("BEGIN IMMEDIATE");
    const char* cases[][2] = {
        {"card.append_text", R"({"card_id":"c1","text":"t"})"},
        {"card.append_ansi", R"({"card_id":"c1","content":"t"})"},
        {"card.update_text", R"({"card_id":"c1","block_id":"b1","text":"t"})"},
        {"card.delete_block", R"({"card_id":"c1","block_id":"b1"})"},
        {"card.update_title", R"({"card_id":"c1","title":"t"})"},
        {"card.move_to_folder", R"({"card_id":"c1","folder_id":"root"})"},
        {"card.delete", R"({"card_id":"c1"})"},
        {"card.create", R"({"title":"t"})"},
        {"folder.create", R"({"name":"n"})"},
        {"folder.rename", R"({"folder_id":"f1","name":"n"})"},
        {"folder.delete", R"({"folder_id":"f1"})"},
    };
    for (const auto& c : cases) {
        const MCPToolResult r = call(c[0], c[1]);
        EXPECT_TRUE(r.isError) << c[0];
        EXPECT_TRUE(r.content.startsWith("could not ")) << c[0] << ": " << r.content.toStdString();
        // card.create and folder.create must not hand out an id for something that was never
        // stored.
        EXPECT_FALSE(r.content.contains("\"id\"")) << c[0];
    }
    locker.execute("ROLLBACK");

    EXPECT_EQ(mutations_.load(), 0);
    EXPECT_EQ(card("c1"), before);
    EXPECT_EQ(rawCount("SELECT COUNT(*) FROM cards"), 1);
    // The root folder is a stored row as well, so f1 and root make two and "n" was not added.
    EXPECT_EQ(rawCount("SELECT COUNT(*) FROM folders"), 2);
    const auto folder = db_->fetchFolder("f1");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->name, "Work");
    EXPECT_FALSE(folder->deletedAt);
}

// Another program's lock met by the tools on the thread that draws the windows (as the
// desktop's agent runner calls them): the tool's write waits for it as long as a worker's
// would (5 s), tried again after pauses in which the event loop turns, so a lock of a
// few seconds is no failure and the window never freezes.
class LockedToolTest : public ToolServerTest {
protected:
    // These tests mean something only on the application's own thread and with the pool treating
    // it as the one that draws windows. On any other thread a write would wait in a different way
    // and the event loop would not come into it. A failed assertion here keeps the test body from
    // running.
    void SetUp() override {
        ToolServerTest::SetUp();
        ASSERT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        ASSERT_TRUE(sql::ConnectionPool::mainThreadDrawsWindows());
    }
    // Releases the lock from the event loop `ms` after it is started; counts its firing.
    struct Release {
        // The timer can fire only if this thread's event loop turns, so a count of 1 after a
        // blocking call proves that the tool let events through while it waited. The slot refers
        // to both this object and the lock: the lock must be declared first so that it outlives
        // the timer.
        Release(test::NotebookLock& lock, int ms) {
            timer.setSingleShot(true);
            timer.setInterval(ms);
            QObject::connect(&timer, &QTimer::timeout, [this, &lock] {
                ++fired;
                EXPECT_TRUE(lock.release());
            });
        }
        QTimer timer;
        int fired = 0;
    };
};

// Under a 2.5 s lock each writing tool succeeds with its usual result, and the timer that
// ends the lock fires on the caller's thread while the tool waits.
TEST_F(LockedToolTest, AToolWriteOnTheWindowThreadWaitsOutASecondsLongLock) {
    putFolder("f1", "Work");
    putCard("c1", {textBlock("b1", "one")});
    struct Case {
        const char* tool;
        const char* args;
        // Runs once the lock is released and the call has succeeded. A failed ASSERT inside leaves
        // only this function, and the loop goes on to the next case.
        std::function<void(const QString& result)> check;
    };
    const Case cases[] = {
        {"card.append_text", R"({"card_id":"c1","text":"two"})",
         [&](const QString& r) {
             EXPECT_EQ(r, "ok");
             ASSERT_EQ(blocksOf("c1").size(), 2);
             EXPECT_EQ(blocksOf("c1").at(1).data.textValue(), "two");
         }},
        {"card.update_title", R"({"card_id":"c1","title":"Renamed"})",
         [&](const QString& r) {
             EXPECT_EQ(r, "ok");
             EXPECT_EQ(card("c1").title, "Renamed");
         }},
        {"card.create", R"({"title":"New","folder_id":"f1","text":"body"})",
         [&](const QString& r) {
             EXPECT_EQ(object(r).value("title"), "New");
             // A count of exactly 1 also shows that the attempts made while the lock was held left
             // no extra card behind.
             EXPECT_EQ(rawCount("SELECT COUNT(*) FROM cards WHERE folder_id = 'f1'"), 1);
         }},
        {"folder.create", R"({"name":"Later"})",
         [&](const QString&) { EXPECT_EQ(rawCount("SELECT COUNT(*) FROM folders WHERE name = 'Later'"), 1); }},
    };
    test::NotebookLock lock(dbPath_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        ASSERT_TRUE(lock.acquire());
        // 2.5 s lies well inside the 5 s a write may wait, so the call has to succeed. Each case
        // gets a fresh object, so its count starts again at 0.
        Release release(lock, 2500);
        release.timer.start();
        const MCPToolResult r = call(c.tool, c.args);
        EXPECT_EQ(release.fired, 1) << "the tool returned before the lock was let go";
        // If the tool returned early, the lock is still held and the timer still running. Both are
        // ended here, or the next acquire would meet the old lock and the timer could fire in a
        // later case.
        if (release.fired == 0) {
            release.timer.stop();
            ASSERT_TRUE(lock.release());
        }
        ASSERT_FALSE(r.isError) << r.content.toStdString();
        c.check(r.content);
    }
}

// A lock held past the writer's whole wait is the error, naming that wait (not the
// window thread's short one); the event loop turned meanwhile and nothing is written.
TEST_F(LockedToolTest, AToolWriteGivesUpOnALockHeldPastTheWholeWait) {
    putCard("c1", {textBlock("b1", "one")});
    const CardRecord before = card("c1");
    test::NotebookLock lock(dbPath_);
    ASSERT_TRUE(lock.acquire());
    // Counts how often the event loop got a turn during the wait. A frozen thread would leave it
    // at 0.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(100);
    // Nothing releases the lock during this call, because the only release comes after it on the
    // same thread. The tool therefore has to use up its whole wait, and the test takes about 5 s.
    const MCPToolResult r = call("card.append_text", R"({"card_id":"c1","text":"two"})");
    tick.stop();
    EXPECT_TRUE(lock.release());
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.content.toStdString(),
              "could not save card c1: the notebook is busy: another program kept it locked for longer than 5 "
              "seconds (database is locked)");
    // Only some turning is required: the exact number of ticks depends on the length of the pauses
    // and on how busy the machine is.
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(card("c1"), before);
}

// A handler with several transactions: the one that meets the lock waits for it alone,
// and what an earlier one wrote is not written again. The handler appends to two cards,
// one transaction each; the lock is taken once the first card is written.
TEST_F(LockedToolTest, ALockMetByALaterTransactionWaitsWithoutWritingTheEarlierAgain) {
    putCard("c1");
    putCard("c2");
    test::NotebookLock lock(dbPath_);
    // Only prepared here. The timer starts in the callback below, at the moment the lock is taken.
    Release release(lock, 2500);
    QHash<QString, int> writes;
    auto ctx = std::make_shared<tools::ToolContext>(tools::ToolContext{db_, *tiers_, {}, {}});
    ctx->callbacks.onCardWritten = [&](const CardRecord& written, std::uint64_t) {
        // True only for the first write of the first card. Writing c1 makes its count 1 and the
        // map's size 1, so the lock is taken; c2 then makes the size 2. If c1 were wrongly written
        // again its count would be 2: no second lock would be taken, and the final comparison of
        // the counts would fail.
        if (++writes[written.id] == 1 && writes.size() == 1) {
            EXPECT_TRUE(lock.acquire());
            release.timer.start();
        }
    };
    server_.registerTool(tools::asyncTool(
        "test.append_twice", "One block to each of two cards.", AppMCPServer::schema({}, {}), ctx,
        [](tools::Context c, QJsonObject) -> QCoro::Task<QString> {
            // The handler is a coroutine that is suspended while it waits, so it takes its context
            // by value and captures nothing: captures would live in the lambda object and not in
            // the coroutine's own frame.
            for (const char* id : {"c1", "c2"}) {
                const QString card = QString::fromLatin1(id);
                auto appending =
                    tools::appendBlocks(c, tools::SeenCard{card, std::nullopt}, {textBlock("b-" + card, card)});
                co_await std::move(appending);
            }
            co_return QStringLiteral("ok");
        }));
    const MCPToolResult r = call("test.append_twice");
    // Reached with the timer running only if the call ended before the lock was let go. The timer
    // is stopped first so that the lock is not released twice.
    if (release.timer.isActive()) {
        release.timer.stop();
        EXPECT_TRUE(lock.release());
    }
    EXPECT_EQ(r, (MCPToolResult{QStringLiteral("ok"), false}));
    EXPECT_EQ(release.fired, 1);
    // One report for each card: the wait for c2's transaction did not run c1's again.
    EXPECT_EQ(writes, (QHash<QString, int>{{"c1", 1}, {"c2", 1}}));
    EXPECT_EQ(blocksOf("c1").size(), 1);
    EXPECT_EQ(blocksOf("c2").size(), 1);
}

// A synchronous handler is tried again only while nothing of it was written: one whose
// second write meets the lock after its first committed fails as that write failed, and
// its first write is stored once.
TEST_F(LockedToolTest, ASynchronousHandlerIsNotRepeatedOnceItWrote) {
    test::NotebookLock lock(dbPath_);
    int runs = 0;
    auto ctx = std::make_shared<tools::ToolContext>(tools::ToolContext{db_, *tiers_, {}, {}});
    server_.registerTool(tools::tool(
        "test.two_writes", "Two folders, one transaction each.", AppMCPServer::schema({}, {}), ctx,
        [&](const tools::ToolContext& c, const QJsonObject&) {
            // Counts how often the handler is started. A second run would also try to insert
            // "first" again.
            ++runs;
            c.db->insertFolder(FolderRecord{"first", std::nullopt, "First", std::nullopt, false, false, std::nullopt,
                                            toolTime(0), toolTime(0), std::nullopt});
            // The lock has to come between the two inserts. Taken before the first, it would stop
            // the handler while nothing was written, which is the case that may be tried again. No
            // timer releases it, so the second insert runs into the full wait.
            EXPECT_TRUE(lock.acquire());
            c.db->insertFolder(FolderRecord{"second", std::nullopt, "Second", std::nullopt, false, false,
                                            std::nullopt, toolTime(0), toolTime(0), std::nullopt});
            return QStringLiteral("ok");
        }));
    const MCPToolResult r = call("test.two_writes");
    EXPECT_TRUE(lock.release());
    EXPECT_TRUE(r.isError);
    EXPECT_TRUE(r.content.contains("the notebook is busy")) << r.content.toStdString();
    EXPECT_EQ(runs, 1);
    // The first insert was committed on its own, so the failure of the second does not undo it:
    // the tool reports an error and yet one folder stays stored.
    EXPECT_EQ(rawCount("SELECT COUNT(*) FROM folders WHERE id = 'first'"), 1);
    EXPECT_EQ(rawCount("SELECT COUNT(*) FROM folders WHERE id = 'second'"), 0);
}

// Handlers called at once from several threads each re-read and write the card inside
// one transaction, so no appended block is lost.
TEST_F(ToolServerTest, ConcurrentAppendsKeepEveryBlock) {
    putCard("c1");
    constexpr int kThreads = 4;
    constexpr int kEach = 15;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while the threads run; the server and the
        // failure counter are shared by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const QByteArray a = args({{"card_id", "c1"}, {"text", QStringLiteral("t%1-%2").arg(t).arg(i)}});
                const MCPToolResult r = QCoro::waitFor(server_.dispatch("card.append_text", a));
                // Failures are only counted here and checked after the join, so the threads need
                // nothing from the test but the atomic counter.
                if (r.isError || r.content != "ok") ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // Each text carries its thread and its number, so all 4 * 15 = 60 differ. A write based on an
    // outdated copy of the card would drop another thread's block and leave fewer than 60 in the
    // set, even though every call had answered "ok".
    QSet<QString> texts;
    for (const Block& b : blocksOf("c1")) texts.insert(b.data.textValue());
    EXPECT_EQ(texts.size(), kThreads * kEach);
    EXPECT_EQ(mutations_.load(), kThreads * kEach);
}

// With onCardWritten, every card a tool writes is reported once, as stored, with the
// revision the card list holds it at; card writes then no longer count as mutations (a
// folder write still does). Failed calls report nothing.
TEST_F(ToolServerTest, EveryCardWriteIsReportedAsWrittenWithItsRevision) {
    // The flag has to be set before rebuild, and both come before the first tool call, so that
    // every call in this test goes through the reporting set-up.
    followCardWrites_ = true;
    rebuild();
    putFolder("f1", "Work");
    putCard("c1", {textBlock("b1", "one")});
    putCard("c2", {}, "f1", "In the folder");
    putCard("log", {textBlock("l1", "up\nup")});

    struct Case {
        const char* tool;
        const char* args;
        QStringList written;  // the ids reported, in order
        int mutations;        // onMutation calls of the call
    };
    // The cases build on one another, so their order matters. c1 is moved into f1 so that deleting
    // f1 touches two cards, c1 first as the one updated last. c2 survives that deletion, or
    // card.delete would refuse it, and is in the trash for the append after it. "log" holds the
    // same line twice so that the deduplication has something to write. The last three calls fail:
    // a trashed card, an unknown one and a missing title.
    const Case cases[] = {
        {"card.append_text", R"({"card_id":"c1","text":"two"})", {"c1"}, 0},
        {"card.update_title", R"({"card_id":"c1","title":"Renamed"})", {"c1"}, 0},
        {"card.move_to_folder", R"({"card_id":"c1","folder_id":"f1"})", {"c1"}, 0},
        {"log.deduplicate", R"({"card_id":"log","mode":"exact"})", {"log"}, 0},
        {"folder.delete", R"({"folder_id":"f1"})", {"c1", "c2"}, 1},  // newest update first
        {"card.delete", R"({"card_id":"c2"})", {"c2"}, 0},
        {"card.append_text", R"({"card_id":"c2","text":"into the trash"})", {}, 0},
        {"card.append_text", R"({"card_id":"nowhere","text":"x"})", {}, 0},
        {"card.update_title", R"({"card_id":"c1"})", {}, 0},
    };
    // The revision a card list read now would hold.
    const auto listRevision = [&] { return db_->fetchCardList().position.revision; };
    std::uint64_t last = listRevision();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args);
        const int mutationsBefore = mutations_.load();
        (void)call(c.tool, c.args);
        const QList<CardWrite> writes = takeCardWrites();
        QStringList ids;
        // Kept apart from last, which moves on within the loop: every write must lie past the
        // previous call, while two cards written together may share one revision.
        const std::uint64_t beforeCall = last;
        for (const CardWrite& w : writes) {
            ids << w.card.id;
            EXPECT_EQ(w.card, card(w.card.id));  // the record as stored (no later write)
            // Past the calls before; one write of several cards gives each its revision.
            EXPECT_GT(w.revision, beforeCall);
            EXPECT_GE(w.revision, last);
            last = w.revision;
        }
        EXPECT_EQ(ids, c.written);
        if (!writes.isEmpty()) {
            // The last revision reported is the one the card list now stands at, so no card write
            // of this call went unreported.
            EXPECT_EQ(last, listRevision());
        }
        EXPECT_EQ(mutations_.load() - mutationsBefore, c.mutations);
    }
    EXPECT_TRUE(card("c2").deletedAt.has_value());

    // A new card is reported as inserted, and the tools' block appends like the edits.
    const QString made = object(ok("card.create", R"({"title":"New","text":"hello"})")).value("id").toString();
    QList<CardWrite> writes = takeCardWrites();
    ASSERT_EQ(writes.size(), 1);
    EXPECT_EQ(writes[0].card, card(made));
    EXPECT_EQ(writes[0].revision, listRevision());
    // A context of its own, apart from the server's, for calling appendBlocks directly. Its
    // callback has to be set before the call below, because make_shared takes a copy of the
    // context as it is then.
    tools::ToolContext following{db_, *tiers_, {}, {}};
    following.callbacks.onCardWritten = [&](const CardRecord& c, std::uint64_t revision) {
        writes = {{c, revision}};
    };
    test::awaitTask(tools::appendBlocks(std::make_shared<const tools::ToolContext>(following),
                                        tools::SeenCard{made, std::nullopt},
                                        QList<Block>{textBlock("x1", "appended")}));
    ASSERT_EQ(writes.size(), 1);
    EXPECT_EQ(writes[0].card, card(made));
    EXPECT_EQ(writes[0].revision, listRevision());
    // The one mutation is that of folder.delete; creating a card added none.
    EXPECT_EQ(mutations_.load(), 1);
}

}  // namespace
}  // namespace qn
