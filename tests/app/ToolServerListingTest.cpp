// The tool list, the schemas, the shared argument rules and the tools whose services are
// not in this build yet.

#include <QJsonParseError>

#include "app/toolserver/AppMCPServer.h"
#include "ToolServerFixture.h"

namespace qn {
namespace {

using test::ToolServerTest;

// The order is part of the check. The listing test compares the registered names with this list as
// a whole, so a tool that is added, dropped, renamed or moved must be changed here too.
const QStringList kToolNames{
    "card.read",          "card.list_recent",     "card.list_blocks",   "card.append_text",
    "card.append_ansi",   "card.update_text",     "card.delete_block",  "card.create",
    "card.update_title",  "card.delete",          "card.move_to_folder", "folder.list_tree",
    "folder.create",      "folder.rename",        "folder.delete",      "notebook.search",
    "notebook.stats",     "spell.read_tier",      "spell.write_tier",   "spell.available_tools",
    "thread.list_history", "app.get_active_card", "app.current_location", "app.select_card",
    "app.notify",         "youtube.search",       "youtube.get_transcript", "youtube.get_metadata",
    "log.deduplicate",    "image.addFromURL",     "map.add",            "map.eta",
    "map.find_nearby",    "map.geocode",          "map.reverse_geocode", "map.distance",
    "map.multi_stop",     "map.add_route",        "weather.radar_snapshot", "web.search",
    "x.search_posts",     "grok.search_web",      "grok.search_x"};

// Reports through okOut whether the text was a JSON object, because doc.object() gives an empty
// object both for "{}" and for an array or text that does not parse. okOut is written on each call
// and must not be null.
QJsonObject parseObject(const QByteArray& json, bool* okOut) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    *okOut = error.error == QJsonParseError::NoError && doc.isObject();
    return doc.object();
}

// The result points into the caller's list and is valid only while that list lives unchanged,
// which is why the tests keep the registered tools in a local. Names are compared exactly, and an
// unknown name gives nullptr.
const MCPServerTool* find(const QList<MCPServerTool>& tools, const QString& name) {
    for (const auto& t : tools)
        if (t.name == name) return &t;
    return nullptr;
}

// Checks the names first and then the general shape of each schema. The exact parameters of chosen
// tools are compared in the next test.
TEST_F(ToolServerTest, ListsTheFortyThreeToolsInOrderWithObjectSchemas) {
    const QList<MCPServerTool> tools = server_.registeredTools();
    QStringList names;
    for (const auto& t : tools) names << t.name;
    EXPECT_EQ(names, kToolNames);

    for (const auto& t : tools) {
        SCOPED_TRACE(t.name.toStdString());
        EXPECT_FALSE(t.description.isEmpty());
        // The handler is only tested for being set. It is not called, so no tool runs here.
        EXPECT_TRUE(t.handler);
        bool parsed = false;
        const QJsonObject schema = parseObject(t.inputSchemaJSON, &parsed);
        // ASSERT leaves the whole test, so the first schema that does not parse ends the loop.
        // Going on would test the empty object that parseObject returns for it.
        ASSERT_TRUE(parsed) << t.inputSchemaJSON.toStdString();
        EXPECT_EQ(schema.value("type").toString(), "object");
        ASSERT_TRUE(schema.value("properties").isObject());
        // Every required name is a declared property.
        for (const QJsonValue& r : schema.value("required").toArray()) {
            // A schema without "required" gives an empty array here, so tools with only optional
            // parameters pass without a turn of the loop.
            EXPECT_TRUE(schema.value("properties").toObject().contains(r.toString())) << r.toString().toStdString();
        }
        // Plain parameters carry only their type.
        if (t.name == "map.multi_stop") continue;
        // map.multi_stop never gets here: its "stops" is an array with items, minItems and
        // maxItems, which the type-only rule below would refuse. Its full schema is compared in
        // the next test instead.
        const QJsonObject props = schema.value("properties").toObject();
        for (auto it = props.begin(); it != props.end(); ++it) {
            const QJsonObject p = it.value().toObject();
            // Comparing the whole key list refuses extras as well as a missing type.
            // {"type":"string"} gives the keys ["type"] and passes, while a parameter that also
            // had a "description" would fail.
            EXPECT_EQ(p.keys(), QStringList{"type"}) << it.key().toStdString();
            EXPECT_TRUE(p.value("type") == "string" || p.value("type") == "integer");
        }
    }
}

// Compares whole property objects, so a parameter too many fails just as a missing or mistyped one
// does.
TEST_F(ToolServerTest, SchemasHoldTheirParametersAndRequiredNames) {
    struct Case {
        const char* tool;
        QJsonObject properties;
        // No value means the schema must leave out the "required" key altogether. An empty array
        // in the schema would not do.
        std::optional<QJsonArray> required;
    };
    const QJsonObject str{{"type", "string"}};
    const QJsonObject integer{{"type", "integer"}};
    // Similar parameters can differ in type between tools: "limit" is an integer for
    // card.list_recent but a string for map.find_nearby, whose radius_km is a string too. The
    // map.multi_stop row is the one with an array parameter, bounded to 2 to 8 stops.
    const Case cases[] = {
        {"card.read", {{"id", str}}, QJsonArray{"id"}},
        {"card.list_recent", {{"limit", integer}}, std::nullopt},
        {"card.update_text", {{"card_id", str}, {"block_id", str}, {"text", str}}, QJsonArray{"card_id", "block_id", "text"}},
        {"card.create", {{"title", str}, {"folder_id", str}, {"text", str}}, std::nullopt},
        {"folder.list_tree", {}, std::nullopt},
        {"folder.create", {{"name", str}, {"parent_id", str}}, QJsonArray{"name"}},
        {"spell.write_tier", {{"tier", str}, {"toml_text", str}, {"id", str}}, QJsonArray{"tier", "toml_text"}},
        {"thread.list_history", {{"card_id", str}, {"limit", integer}}, QJsonArray{"card_id"}},
        {"youtube.search",
         {{"query", str}, {"max_results", integer}, {"folder_id", str}, {"card_title", str}},
         QJsonArray{"query"}},
        {"map.find_nearby",
         {{"query", str}, {"near", str}, {"radius_km", str}, {"limit", str}, {"card_id", str}},
         QJsonArray{"query", "near"}},
        {"weather.radar_snapshot",
         {{"lat", str}, {"lon", str}, {"address", str}, {"radius_deg", str}, {"card_id", str}},
         std::nullopt},
        {"map.multi_stop",
         {{"stops", QJsonObject{{"type", "array"}, {"items", str}, {"minItems", 2}, {"maxItems", 8}}},
          {"mode", str},
          {"card_id", str}},
         QJsonArray{"stops"}},
        {"grok.search_x", {{"query", str}}, QJsonArray{"query"}},
    };
    const auto tools = server_.registeredTools();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        const MCPServerTool* t = find(tools, c.tool);
        ASSERT_NE(t, nullptr);
        bool parsed = false;
        const QJsonObject schema = parseObject(t->inputSchemaJSON, &parsed);
        ASSERT_TRUE(parsed);
        // QJsonObject compares by key, so the order in which properties were declared does not
        // matter here. The required names are a JSON array, where the order does count.
        EXPECT_EQ(schema.value("properties").toObject(), c.properties);
        if (c.required) {
            EXPECT_EQ(schema.value("required").toArray(), *c.required);
        } else {
            EXPECT_FALSE(schema.contains("required"));
        }
    }
    // No whitespace in the written schema.
    EXPECT_EQ(find(tools, "folder.list_tree")->inputSchemaJSON, QByteArray(R"({"type":"object","properties":{}})"));
}

// The wording is compared because a model reads it to choose a tool. Some texts are compared
// whole, the longer ones by their start, a fragment or their line breaks.
TEST_F(ToolServerTest, DescriptionsAreTheModelFacingTexts) {
    const auto tools = server_.registeredTools();
    EXPECT_EQ(find(tools, "card.read")->description, "Read a card's metadata and body text by ID.");
    EXPECT_EQ(find(tools, "card.append_ansi")->description,
              QStringLiteral("Append ANSI-coloured art or text to a card. Use \\u001b as the escape character in SGR "
                             "codes (e.g. \\u001b[35m magenta, \\u001b[36m cyan, \\u001b[33m yellow/gold, \\u001b[1m "
                             "bold, \\u001b[0m reset)."));
    const QString dedup = find(tools, "log.deduplicate")->description;
    // Two line breaks and none at the end make a text of exactly three lines.
    EXPECT_EQ(dedup.count('\n'), 2);
    EXPECT_FALSE(dedup.endsWith('\n'));
    EXPECT_TRUE(dedup.startsWith(QStringLiteral("Deduplicate repeated log lines in a card's text blocks locally — no")));
    EXPECT_TRUE(find(tools, "app.current_location")->description.contains("\"my location\", \"where I am\""));
    EXPECT_EQ(find(tools, "grok.search_web")->description, QStringLiteral("Live web search. (Legacy name — prefer web.search.)"));
    // left() counts UTF-16 units, and the en dash in "2–8" is one of them, so the expected start
    // is 47 long. In UTF-8 bytes it would be 49.
    EXPECT_EQ(find(tools, "map.multi_stop")->description.left(47),
              QStringLiteral("Create a multi-stop route map block through 2–8"));
}

// The arguments are well formed, so the name alone causes the error. It comes back as an ordinary
// result with isError set, and the text repeats the name as it was given.
TEST_F(ToolServerTest, UnknownToolNameIsTheRegistrysError) {
    const MCPToolResult r = call("card.frobnicate", R"({"id":"x"})");
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.content, "Unknown tool: card.frobnicate");
}

TEST(AppMCPServerHelpers, SchemaAndJsonTextAreCompact) {
    using F = AppMCPServer::FieldType;
    // This compares text, not parsed JSON, so spacing and order count: type, then properties in
    // the order given, then required.
    EXPECT_EQ(AppMCPServer::schema({{"card_id", F::String}, {"text", F::String}}, {"card_id", "text"}),
              QByteArray(R"({"type":"object","properties":{"card_id":{"type":"string"},"text":{"type":"string"}},)"
                         R"("required":["card_id","text"]})"));
    // A slash is written as \/, which JSON readers turn back into a plain slash. Code that
    // compares results as text has to expect the backslash.
    EXPECT_EQ(AppMCPServer::jsonString(QJsonObject{{"p", "a/b"}}), R"({"p":"a\/b"})");
    EXPECT_EQ(AppMCPServer::jsonString(QJsonArray{QStringLiteral("é ✓"), 3, true, QJsonValue::Null}),
              QStringLiteral(R"(["é ✓",3,true,null])"));
}

// An unknown tier name is not an error: it falls back to the root tier, and an id given with it is
// dropped.
TEST(AppMCPServerHelpers, ParseTierComparesExactly) {
    struct Case {
        const char* tier;
        std::optional<QString> id;
        SpellTier expected;
    };
    // A missing id is filled in differently by tier: "folder" without one means the folder "root",
    // while "card" without one keeps an empty id. Case matters, so "Folder" with "f1" gives the
    // root tier and not the folder f1.
    const Case cases[] = {
        {"folder", QStringLiteral("f1"), SpellTier::folder("f1")},
        {"folder", std::nullopt, SpellTier::folder("root")},
        {"card", QStringLiteral("c1"), SpellTier::card("c1")},
        {"card", std::nullopt, SpellTier::card("")},
        {"root", QStringLiteral("f1"), SpellTier::root()},
        {"Folder", QStringLiteral("f1"), SpellTier::root()},
        {"ROOT", std::nullopt, SpellTier::root()},
        {"", std::nullopt, SpellTier::root()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppMCPServer::parseTier(c.tier, c.id), c.expected) << c.tier;
    }
}

// Every tool with required arguments, called without them or with them mistyped,
// answers with its fixed text and changes nothing.
TEST_F(ToolServerTest, MissingOrMistypedArgumentsGiveTheFixedTextsAndWriteNothing) {
    // The ids used in the rows below belong to a real card, block and folder. A tool that ran in
    // spite of a bad argument would therefore find its target and leave a change for the checks
    // after the loop.
    putCard("c1", {textBlock("b1", "hello")});
    putFolder("f1", "Folder");
    const CardRecord before = card("c1");
    // Counted instead of written as a number, because SetUp has already added the root folder
    // beside f1.
    const qint64 foldersBefore = rawCount("SELECT COUNT(*) FROM folders");
    const QDir tierDir(tiers_->dir());

    struct Case {
        const char* tool;
        // Raw bytes instead of a QJsonObject, so that a row can also pass an array or text that is
        // not JSON.
        QByteArray args;
        const char* message;
    };
    // Each tool has one text for all its required arguments, whichever of them is at fault:
    // card.append_text answers the same for a numeric card_id, a missing text or a text given as
    // an array. Values are not converted, so 5 is no id, and null counts as missing. Arguments
    // that are an array or not JSON at all are treated as if nothing had been given. Names are
    // strict too: card.read wants "id" and card.delete wants "card_id".
    const Case cases[] = {
        {"card.read", "{}", "missing argument: id"},
        {"card.read", R"({"id":5})", "missing argument: id"},
        {"card.read", R"({"card_id":"c1"})", "missing argument: id"},
        {"card.list_blocks", R"({"card_id":null})", "missing argument: card_id"},
        {"card.append_text", R"({"card_id":5,"text":"x"})", "missing argument: card_id or text"},
        {"card.append_text", R"({"card_id":"c1"})", "missing argument: card_id or text"},
        {"card.append_text", R"({"card_id":"c1","text":["x"]})", "missing argument: card_id or text"},
        {"card.append_text", "[\"c1\",\"x\"]", "missing argument: card_id or text"},
        {"card.append_text", "not json at all", "missing argument: card_id or text"},
        {"card.append_ansi", R"({"card_id":"c1","content":{}})", "missing argument: card_id or content"},
        {"card.update_text", R"({"card_id":"c1","block_id":"b1"})", "missing argument: card_id, block_id, or text"},
        {"card.update_text", R"({"card_id":"c1","block_id":1,"text":"t"})",
         "missing argument: card_id, block_id, or text"},
        {"card.delete_block", R"({"card_id":"c1"})", "missing argument: card_id or block_id"},
        {"card.update_title", R"({"card_id":"c1","title":false})", "missing argument: card_id or title"},
        {"card.delete", R"({"id":"c1"})", "missing argument: card_id"},
        {"card.move_to_folder", R"({"card_id":"c1"})", "missing argument: card_id or folder_id"},
        {"folder.create", R"({"parent_id":"f1"})", "missing argument: name"},
        {"folder.rename", R"({"folder_id":"f1","name":3})", "missing argument: folder_id or name"},
        {"folder.delete", R"({"folder_id":true})", "missing argument: folder_id"},
        {"spell.read_tier", R"({"id":"c1"})", "missing argument: tier"},
        {"spell.write_tier", R"({"tier":"root"})", "missing argument: tier or toml_text"},
        {"spell.write_tier", R"({"tier":"root","toml_text":12})", "missing argument: tier or toml_text"},
        {"thread.list_history", R"({"limit":5})", "missing argument: card_id"},
        {"app.select_card", "{}", "missing argument: card_id"},
        {"app.notify", R"({"text":null})", "missing argument: text"},
    };
    // The rows share one database and one registry, so the checks after the loop cover all the
    // calls together.
    for (const Case& c : cases) {
        const MCPToolResult r = call(c.tool, c.args);
        EXPECT_TRUE(r.isError) << c.tool << " " << c.args.toStdString();
        EXPECT_EQ(r.content, QString::fromUtf8(c.message)) << c.tool << " " << c.args.toStdString();
    }
    // The fixture raises this count whenever the registry reports a mutation, so it would also
    // show a change reported without any row being written.
    EXPECT_EQ(mutations_.load(), 0);
    EXPECT_EQ(card("c1"), before);
    EXPECT_EQ(rawCount("SELECT COUNT(*) FROM cards"), 1);
    EXPECT_EQ(rawCount("SELECT COUNT(*) FROM folders"), foldersBefore);
    // Asking for the history of a card must not create a thread for it, and the card here has
    // none.
    EXPECT_EQ(rawCount("SELECT COUNT(*) FROM threads"), 0);
    // Either state will do, as the tier folder may not exist before something is written. What
    // matters is that the refused spell.write_tier calls left no file.
    EXPECT_TRUE(!tierDir.exists() || tierDir.entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(selected().isEmpty());
    EXPECT_TRUE(notified().isEmpty());
}

}  // namespace
}  // namespace qn
