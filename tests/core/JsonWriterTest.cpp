/*
 * Pins the exact bytes JsonWriter produces by building small documents call by call and comparing
 * them with literal text. Each object member is a key call followed by one value, array or object,
 * and each begin is matched by an end before bytes() is read. The commas and colons come from the
 * writer, not from the caller.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/JsonWriter.h"

namespace qn {
namespace {

TEST(JsonWriter, WritesMembersInOrderCompactly) {
    JsonWriter w;
    w.beginObject();
    w.key(u"z");
    w.value(1);
    w.key(u"a");
    w.beginArray();
    w.value(true);
    w.null();
    w.value(u"x");
    w.endArray();
    w.key(u"e");
    w.beginObject();
    w.endObject();
    w.endObject();
    EXPECT_EQ(w.bytes(), QByteArray(R"({"z":1,"a":[true,null,"x"],"e":{}})"));
}

TEST(JsonWriter, EscapesLikeTheStoredForm) {
    struct Case {
        QString in;
        QByteArray out;
    };
    const Case cases[] = {
        {"a/b", R"("a\/b")"},
        {"q\"b\\s", R"("q\"b\\s")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {QString(QChar(0x01)) + QChar(0x1f), R"("\u0001\u001f")"},
        {QString::fromUtf8("Köln → 日本 😀"), "\"" + QByteArray("Köln → 日本 😀") + "\""},
        {"", R"("")"},
    };
    for (const Case& c : cases) {
        QByteArray out;
        JsonWriter::appendString(out, c.in);
        EXPECT_EQ(out, c.out) << c.in.toStdString();
        // Whatever we write reads back as the same text.
        const auto doc = QJsonDocument::fromJson("[" + out + "]");
        ASSERT_TRUE(doc.isArray());
        EXPECT_EQ(doc.array().at(0).toString(), c.in);
    }
}

TEST(JsonWriter, WritesQJsonValues) {
    JsonWriter w;
    // QJsonObject keeps its keys sorted, so "a" comes out first although "b" was inserted first.
    w.json(QJsonValue(QJsonObject{{"b", 2.5}, {"a", QJsonArray{1, "s/t"}}}));
    EXPECT_EQ(w.bytes(), QByteArray(R"({"a":[1,"s\/t"],"b":2.5})"));
    // Fractions are written in their shortest round-trip form.
    JsonWriter n;
    n.beginArray();
    n.value(6.2);
    n.value(0.1 + 0.2);
    n.value(-71.06);
    n.endArray();
    EXPECT_EQ(n.bytes(), QByteArray("[6.2,0.30000000000000004,-71.06]"));
}

}  // namespace
}  // namespace qn
