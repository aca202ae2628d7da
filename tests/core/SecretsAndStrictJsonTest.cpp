/*
 * Covers text helpers that work on raw input: masking secrets in messages, picking one top-level
 * member out of JSON bytes, and checking or preparing JSON ahead of a parser. The member lookup
 * returns the value's bytes as written and copes with input that is cut short. The strict check
 * reports a fault as a non-null pointer, and the byte order mark helper rewrites the text so that
 * QJsonDocument keeps the character.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "core/Secrets.h"
#include "core/StrictJson.h"

namespace qn {
namespace {

TEST(MaskSecretRuns, MasksTheKeyAndEveryLongEnoughPieceOfIt) {
    const QString key = "sk-proj-ABCDEFGHIJKLMNOP0123456789wxyz";
    struct Case {
        QString text;
        QString masked;
    };
    // A piece counts from eight characters: "6789wxyz" is masked, "6789wxy" is left alone. Two
    // keys in a row give two masks, not one.
    const QList<Case> cases = {
        {"bad key " + key + " given", "bad key [X] given"},
        // A provider that echoes the start and the end around stars.
        {"Incorrect API key provided: sk-proj-ABCD****************6789wxyz.",
         "Incorrect API key provided: [X]****************[X]."},
        {"sk-proj-ABCDEFGHIJ", "[X]"},
        // Seven characters are not enough to say it is the key.
        {"sk-proj and ABCDEFG and 6789wxy", "sk-proj and ABCDEFG and 6789wxy"},
        {"two: " + key + key, "two: [X][X]"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(maskSecretRuns(c.text, key, "[X]"), c.masked) << c.text.toStdString();
    // Short secrets are masked only whole; empty ones change nothing.
    EXPECT_EQ(maskSecretRuns("a abc b ab", QString("abc"), "[X]"), "a [X] b ab");
    EXPECT_EQ(maskSecretRuns("text", QString("  "), "[X]"), "text");
    // With a list, each secret is trimmed before it is matched, and a long enough part is still
    // masked: here ten of the twelve characters of the first.
    EXPECT_EQ(maskSecretRuns("x ABCDEFGHIJ y 0123456789", QStringList{"ABCDEFGHIJKL", "  0123456789 "}, "[X]"),
              "x [X] y [X]");
}

TEST(TopLevelMember, ReadsTheRawValueAtTheTopLevelOnly) {
    struct Case {
        const char* label;
        QByteArray json;
        std::optional<QByteArray> id;
    };
    // The raw bytes matter because an id must keep its exact spelling: 18446744073709551617 does
    // not fit in 64 bits, and -1.50e3 would lose its zero as a double. In cut input, a number that
    // runs to the end is refused because more digits might have followed, while a string whose
    // closing quote was seen is accepted. When the name occurs twice, the last one wins.
    const QList<Case> cases = {
        {"integer", R"({"id":18446744073709551617,"method":"x"})", "18446744073709551617"},
        {"spaces", R"(  { "method" : "x" , "id" :  -1.50e3 } )", "-1.50e3"},
        {"string with escapes", R"({"id":"a\"}b\\","x":1})", R"("a\"}b\\")"},
        {"object", R"({"id":{"k":[1,{"id":2}]}})", R"({"k":[1,{"id":2}]})"},
        {"nested ids do not count", R"({"params":{"id":1},"x":[{"id":2}]})", std::nullopt},
        {"after deep nesting", "{\"p\":" + QByteArray(5000, '[') + QByteArray(5000, ']') + ",\"id\":7}", "7"},
        {"last of two", R"({"id":1,"id":2})", "2"},
        {"cut inside the value", R"({"method":"x","id":123)", std::nullopt},
        {"cut inside a string value", R"({"id":"abc)", std::nullopt},
        {"cut after the id", R"({"id":"abc","params":{"x":"yy)", R"("abc")"},
        {"not an object", R"([{"id":1}])", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<QByteArrayView> found = topLevelMember(c.json, QLatin1StringView("id"));
        // The assertion ends the test on a mismatch, so *c.id below is not read from an empty
        // optional.
        ASSERT_EQ(found.has_value(), c.id.has_value());
        if (found) {
            EXPECT_EQ(found->toByteArray(), *c.id);
        }
    }
}

TEST(StrictJson, FaultsAndByteOrderMarks) {
    EXPECT_EQ(strictJsonFault(R"({"a":"b\/c\u00e9\ud83c\udf89","n":[1.5,-2e3]})"), nullptr);
    for (const QByteArray& bad : {QByteArray(R"({"a":"\q"})"), QByteArray("{\"a\":\"\x01\"}"),
                                  QByteArray(R"({"a":"\udc00"})"), QByteArray(R"({"a":"\ud800x"})"),
                                  QByteArray(R"({"a":.5})"), QByteArray(R"({"a":1.})")}) {
        EXPECT_NE(strictJsonFault(bad), nullptr) << bad.constData();
    }
    // The parser keeps a U+FEFF that starts a text only when it is escaped.
    const QByteArray raw = "{\"t\":\"\xEF\xBB\xBFx\"}";
    // The bytes EF BB BF are U+FEFF in UTF-8, so the parsed value must have two characters, the
    // mark and "x".
    EXPECT_EQ(QJsonDocument::fromJson(withEscapedByteOrderMarks(raw)).object().value("t").toString(),
              QString(QChar(0xFEFF)) + "x");
    // Text without the mark comes back unchanged.
    EXPECT_EQ(withEscapedByteOrderMarks(R"({"t":"x"})"), QByteArray(R"({"t":"x"})"));
}

}  // namespace
}  // namespace qn
