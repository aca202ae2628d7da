/*
 * Pins down the small building blocks of agent turns: role texts, optional tool-call lists, error
 * messages, tool names as sent to a model, and integers read from JSON. The tests share no state
 * and need no server. The two ToolNameTable tests belong together: the first covers single names
 * and the way back, the second covers names that collide.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>
#include <algorithm>

#include "agent/turns/AgentError.h"
#include "agent/turns/AgentMessage.h"
#include "agent/turns/JsonFields.h"
#include "agent/turns/ToolNames.h"

namespace qn {
namespace {

TEST(AgentTypes, RoleRawValues) {
    using Role = AgentMessage::Role;
    // Goes to text and back, so the texts themselves are not fixed here, only that the two
    // functions agree.
    for (Role role : {Role::user, Role::assistant, Role::tool}) {
        EXPECT_EQ(AgentMessage::roleFromRawValue(AgentMessage::rawValue(role)), role);
    }
    // Matching is exact: other letter case, surrounding spaces and the empty text are refused, and
    // "system" is not a role of a message.
    for (const char* text : {"system", "User", "ASSISTANT", "", " tool", "tool "}) {
        EXPECT_FALSE(AgentMessage::roleFromRawValue(QString::fromUtf8(text))) << text;
    }
}

// No list and an empty list are different values, and comparison has to see the difference
// although every other field is equal.
TEST(AgentTypes, MessageToolCallsAbsentAndEmptyStayApart) {
    const AgentMessage absent(AgentMessage::Role::assistant, "hi", std::nullopt, std::nullopt);
    const AgentMessage empty(AgentMessage::Role::assistant, "hi", std::nullopt, QList<ToolCallRequest>{});
    EXPECT_FALSE(absent.toolCalls.has_value());
    ASSERT_TRUE(empty.toolCalls.has_value());
    EXPECT_TRUE(empty.toolCalls->isEmpty());
    EXPECT_NE(absent, empty);
}

TEST(AgentTypes, ErrorDescriptions) {
    struct Case {
        AgentError error;
        QString text;
    };
    // An empty detail still leaves the full prefix, including its trailing space.
    const QList<Case> cases = {
        {AgentError::networkError("HTTP 500"), "Network error: HTTP 500"},
        {AgentError::networkError("non-HTTP response"), "Network error: non-HTTP response"},
        {AgentError::parseError(""), "Parse error: "},
        {AgentError::parseError("bad"), "Parse error: bad"},
        {AgentError::missingAPIKey(), QString::fromUtf8("No Anthropic API key configured. Add it in Settings → API Keys.")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        EXPECT_EQ(QString::fromStdString(c.error.what()), c.text);
        const Error& base = c.error;  // caught as the program's own error type
        EXPECT_EQ(base.message(), c.text);
    }
    // detail() returns the bare text without the "Network error: " prefix that message() adds.
    EXPECT_EQ(AgentError::networkError("HTTP 429").kind(), AgentError::Kind::networkError);
    EXPECT_EQ(AgentError::networkError("HTTP 429").detail(), "HTTP 429");
}

// Each real name must get a wire name that fits the pattern, is used by no other tool in the table
// and leads back to the same real name.
TEST(ToolNameTable, EveryNameTravelsWireSafeAndComesBackReal) {
    const QRegularExpression wireSafe("^[a-zA-Z0-9_-]{1,64}$");
    const QString longName = QString(70, QLatin1Char('x')) + ".tail";
    struct Case {
        QString real;
        QString wire;  // empty: only checked to be safe and distinct
    };
    // A dot becomes two underscores and another unsafe character becomes one, so "files/read file"
    // gives "files_read_file". The empty name gives "_" because the pattern asks for at least one
    // character. The long name has 75 characters, 11 over the limit.
    const QList<Case> cases = {
        {"card.append_text", "card__append_text"},
        {"a.b.c", "a__b__c"},
        {"plain", "plain"},
        {"get-weather", "get-weather"},       // an external server's safe name travels as it is
        {"odd__name", "odd__name"},           // safe already, so no longer read back with a dot
        {"files/read file", "files_read_file"},
        {QString::fromUtf8("名前"), "__"},
        {QString::fromUtf8("🎉"), ""},  // "_" is taken by the empty name
        {longName, ""},
        {"", "_"},
    };
    QStringList reals;
    for (const Case& c : cases) reals << c.real;
    // The table gets the names together, since whether a name can keep its readable form depends
    // on the others.
    const ToolNameTable table(reals);
    QSet<QString> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.real.toStdString());
        const QString wire = table.wireName(c.real);
        EXPECT_TRUE(wireSafe.match(wire).hasMatch()) << wire.toStdString();
        if (!c.wire.isEmpty()) {
            EXPECT_EQ(wire, c.wire);
        }
        EXPECT_FALSE(seen.contains(wire)) << "two tools under one wire name";
        seen.insert(wire);
        EXPECT_EQ(table.realName(wire), c.real);
    }
    // Sixty of the 70 leading "x" must survive. With at most 64 characters in total, that leaves
    // no room for a nine-character "_" and hash, so a long name without a rival is simply cut.
    EXPECT_TRUE(table.wireName(longName).startsWith(QString(64, QLatin1Char('x')).left(60)));

    // A name the request did not offer stays what the model sent: an unknown tool.
    EXPECT_EQ(table.realName("card.append_text"), "card.append_text");
    // The way back is a lookup, not a text replacement: "not__offered" does not turn into
    // "not.offered". An empty table likewise returns "a__b" as it came.
    EXPECT_EQ(table.realName("not__offered"), "not__offered");
    // A call in the history of a tool no longer offered still goes out wire-safe.
    EXPECT_EQ(table.wireName("gone.tool"), "gone__tool");
    EXPECT_EQ(ToolNameTable().realName("a__b"), "a__b");
}

// When several names want one wire form, a safe name keeps it and the others get a suffix. The
// same set of names must give the same result in either order.
TEST(ToolNameTable, ClashesGetAShortHashAndTheSameNamesWhateverTheOrder) {
    // Both long names begin with 70 equal characters, so they differ only beyond the 64-character
    // limit and a plain cut would make them equal.
    const QString prefix(70, QLatin1Char('p'));
    const QStringList names = {
        "card.create", "card__create",      // an external tool named like an in-app one on the wire
        "files/read", "files:read",         // two names with one safe form
        prefix + "-one", prefix + "-two",   // long names that are cut to the same 64 characters
    };
    const ToolNameTable forward(names);
    QStringList reversed = names;
    std::reverse(reversed.begin(), reversed.end());
    const ToolNameTable backward(reversed);
    // The suffix is "_" and eight lowercase hex digits: "card.create" turns into "card__create_"
    // plus eight digits, 21 characters in total.
    const QRegularExpression hashed("^.+_[0-9a-f]{8}$");
    QSet<QString> wires;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString wire = forward.wireName(name);
        EXPECT_EQ(wire, backward.wireName(name)) << "the table does not depend on the order of the tools";
        EXPECT_LE(wire.size(), 64);
        EXPECT_TRUE(ToolNameTable::isWireSafe(wire)) << wire.toStdString();
        EXPECT_EQ(forward.realName(wire), name);
        wires.insert(wire);
    }
    // Six names must give six different wire names; a shared one would make the set smaller.
    EXPECT_EQ(wires.size(), names.size());
    EXPECT_EQ(forward.wireName("card__create"), "card__create") << "a safe name keeps itself";
    EXPECT_TRUE(hashed.match(forward.wireName("card.create")).hasMatch()) << forward.wireName("card.create").toStdString();
    EXPECT_TRUE(forward.wireName("card.create").startsWith("card__create_"));
    // Neither name is wire-safe, so neither has a prior claim. The test leaves open which of them
    // gets "files_read"; the count above already rules out both having it.
    const bool oneKeepsTheReadableForm =
        forward.wireName("files/read") == "files_read" || forward.wireName("files:read") == "files_read";
    EXPECT_TRUE(oneKeepsTheReadableForm);
}

TEST(AgentTypes, JsonIntegerReadsOnlyIntegralNumbers) {
    EXPECT_EQ(jsonInteger(QJsonValue(42)), 42);
    EXPECT_EQ(jsonInteger(QJsonValue(qint64(9007199254740993LL))), 9007199254740993LL);
    EXPECT_EQ(jsonInteger(QJsonValue(3.0)), 3);
    EXPECT_EQ(jsonInteger(QJsonValue(-7)), -7);
    // A fraction, a number beyond 64 bits, a bool, a numeric string and null all give no value;
    // nothing is rounded or converted.
    EXPECT_FALSE(jsonInteger(QJsonValue(2.5)));
    EXPECT_FALSE(jsonInteger(QJsonValue(1e300)));
    EXPECT_FALSE(jsonInteger(QJsonValue(true)));
    EXPECT_FALSE(jsonInteger(QJsonValue("12")));
    EXPECT_FALSE(jsonInteger(QJsonValue()));
}

}  // namespace
}  // namespace qn
