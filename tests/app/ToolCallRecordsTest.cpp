#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/runner/ToolCallRecords.h"

namespace qn {
namespace {

QJsonArray parsedArray(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    return doc.array();
}

QJsonValue parsedValue(const QByteArray& bytes) {
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (doc.isObject()) return doc.object();
    if (doc.isArray()) return doc.array();
    return QJsonValue(QJsonValue::Undefined);
}

TEST(ToolCallRecordsTest, EncodesTheInputAsJsonNotAsAString) {
    const auto text = ToolCallRecords::encodeToolCalls(
        {ToolCallRequest("c1", "card.read", R"({"card_id": "01HZX", "n": [1, 2.5, {"deep": null}]})")});
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->contains(QLatin1Char(' '))) << "compact text expected: " << text->toStdString();
    const QJsonArray array = parsedArray(*text);
    ASSERT_EQ(array.size(), 1);
    const QJsonObject call = array.at(0).toObject();
    EXPECT_EQ(call.value("id").toString(), "c1");
    EXPECT_EQ(call.value("name").toString(), "card.read");
    ASSERT_TRUE(call.value("input").isObject());
    EXPECT_EQ(call.value("input").toObject().value("card_id").toString(), "01HZX");
    EXPECT_EQ(call.value("input").toObject().value("n").toArray().at(2).toObject().value("deep"), QJsonValue());
}

TEST(ToolCallRecordsTest, ArgumentsThatAreNotAnObjectOrArrayBecomeTheEmptyObject) {
    for (const QByteArray& input : {QByteArray(), QByteArray("not json"), QByteArray("\"text\""), QByteArray("42"),
                                    QByteArray("null"), QByteArray("{\"open\":"), QByteArray("\xff\xfe")}) {
        const auto text = ToolCallRecords::encodeToolCalls({ToolCallRequest("c1", "card.read", input)});
        ASSERT_TRUE(text);
        const QJsonValue stored = parsedArray(*text).at(0).toObject().value("input");
        EXPECT_TRUE(stored.isObject() && stored.toObject().isEmpty()) << input.toStdString();
    }
    // An array is kept as it is.
    const auto text = ToolCallRecords::encodeToolCalls({ToolCallRequest("c1", "x", "[1,\"a\"]")});
    EXPECT_EQ(parsedArray(*text).at(0).toObject().value("input").toArray(), QJsonArray({1, "a"}));
}

TEST(ToolCallRecordsTest, EncodesCallsInOrderAndAnEmptyListAsEmptyArray) {
    const auto text = ToolCallRecords::encodeToolCalls(
        {ToolCallRequest("a", "one", "{}"), ToolCallRequest("b", "two", "{}"), ToolCallRequest("c", "three", "{}")});
    const QJsonArray array = parsedArray(*text);
    ASSERT_EQ(array.size(), 3);
    EXPECT_EQ(array.at(0).toObject().value("id").toString(), "a");
    EXPECT_EQ(array.at(2).toObject().value("name").toString(), "three");
    EXPECT_EQ(ToolCallRecords::encodeToolCalls({}), QStringLiteral("[]"));
}

TEST(ToolCallRecordsTest, DecodeTable) {
    struct Case {
        std::optional<QString> text;
        std::optional<QStringList> ids;  // nothing: the whole text is unreadable
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {QString(), std::nullopt},
        {"[]", QStringList{}},
        {"{}", std::nullopt},
        {"[1]", std::nullopt},
        {R"([{"id":"a","name":"x"},3])", std::nullopt},
        {"[", std::nullopt},
        {R"([{"id":"a","name":"x"},{"id":"b"},{"id":"c","name":"z"}])", QStringList{"a", "c"}},
        {R"([{"id":1,"name":"x"},{"id":"b","name":false},{"id":"c","name":"z"}])", QStringList{"c"}},
    };
    for (const Case& c : cases) {
        const auto calls = ToolCallRecords::decodeToolCalls(c.text);
        const std::string label = c.text ? c.text->toStdString() : "<absent>";
        ASSERT_EQ(calls.has_value(), c.ids.has_value()) << label;
        if (!calls) continue;
        QStringList ids;
        for (const ToolCallRequest& call : *calls) ids << call.id;
        EXPECT_EQ(ids, *c.ids) << label;
    }
}

TEST(ToolCallRecordsTest, DecodedInputBytes) {
    const auto calls = ToolCallRecords::decodeToolCalls(QStringLiteral(
        R"([{"id":"a","name":"x"},{"id":"b","name":"x","input":"str"},{"id":"c","name":"x","input":null},)"
        R"({"id":"d","name":"x","input":[1]},{"id":"e","name":"x","input":{"k":"v"}},{"id":"f","name":"x","input":7}])"));
    ASSERT_TRUE(calls);
    ASSERT_EQ(calls->size(), 6);
    EXPECT_EQ(calls->at(0).inputJSON, QByteArray("{}"));
    EXPECT_EQ(calls->at(1).inputJSON, QByteArray());
    EXPECT_EQ(calls->at(2).inputJSON, QByteArray());
    EXPECT_EQ(calls->at(3).inputJSON, QByteArray("[1]"));
    EXPECT_EQ(calls->at(4).inputJSON, QByteArray(R"({"k":"v"})"));
    EXPECT_EQ(calls->at(5).inputJSON, QByteArray());
}

TEST(ToolCallRecordsTest, RoundTripKeepsIdsNamesAndInputValues) {
    const QList<ToolCallRequest> calls{
        ToolCallRequest("toolu_01", "card.append_text", R"({"card_id": "01J8", "text": "café — ✓ \"quoted\"\n"})"),
        ToolCallRequest("call_2", "map.multi_stop", R"({"stops": ["Paris", "Lyon"], "mode": {"walk": true}})"),
        ToolCallRequest("c3", "card.list", "")};
    const auto decoded = ToolCallRecords::decodeToolCalls(ToolCallRecords::encodeToolCalls(calls));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(decoded->at(i).id, calls.at(i).id);
        EXPECT_EQ(decoded->at(i).name, calls.at(i).name);
    }
    EXPECT_EQ(parsedValue(decoded->at(0).inputJSON), parsedValue(calls.at(0).inputJSON));
    EXPECT_EQ(parsedValue(decoded->at(1).inputJSON), parsedValue(calls.at(1).inputJSON));
    EXPECT_EQ(decoded->at(2).inputJSON, QByteArray("{}"));
}

TEST(ToolCallRecordsTest, NarratedToolCalls) {
    struct Case {
        const char* text;
        bool narrated;
    };
    const Case cases[] = {
        {"Let me use card.create to add it", true},
        {"I'll use notebook__search", true},
        {"I WILL CALL Folder.Create now", true},
        {"You can use the card_update tool", true},
        {"I used card.create", false},
        {"I'll use the search", false},
        {"", false},
        {"I\u2019ll use card.create", false},  // a typographic apostrophe is not the phrase
        {"card.read is what I'll use", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToolCallRecords::detectNarratedToolCall(QString::fromUtf8(c.text)), c.narrated) << c.text;
    }
}

}  // namespace
}  // namespace qn
