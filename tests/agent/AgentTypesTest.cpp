#include <gtest/gtest.h>

#include "agent/turns/AgentError.h"
#include "agent/turns/AgentMessage.h"
#include "agent/turns/JsonFields.h"
#include "agent/turns/ToolNames.h"

namespace qn {
namespace {

TEST(AgentTypes, RoleRawValues) {
    using Role = AgentMessage::Role;
    for (Role role : {Role::user, Role::assistant, Role::tool}) {
        EXPECT_EQ(AgentMessage::roleFromRawValue(AgentMessage::rawValue(role)), role);
    }
    for (const char* text : {"system", "User", "ASSISTANT", "", " tool", "tool "}) {
        EXPECT_FALSE(AgentMessage::roleFromRawValue(QString::fromUtf8(text))) << text;
    }
}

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
    EXPECT_EQ(AgentError::networkError("HTTP 429").kind(), AgentError::Kind::networkError);
    EXPECT_EQ(AgentError::networkError("HTTP 429").detail(), "HTTP 429");
}

TEST(AgentTypes, ToolNameConvention) {
    struct Case {
        QString dotted;
        QString sent;
        QString readBack;
    };
    const QList<Case> cases = {
        {"card.append_text", "card__append_text", "card.append_text"},
        {"map.multi_stop", "map__multi_stop", "map.multi_stop"},
        {"a.b.c", "a__b__c", "a.b.c"},
        {"plain", "plain", "plain"},
        // A name that itself holds two underscores is not restored.
        {"odd__name", "odd__name", "odd.name"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(providerToolName(c.dotted), c.sent) << c.dotted.toStdString();
        EXPECT_EQ(dottedToolName(providerToolName(c.dotted)), c.readBack) << c.dotted.toStdString();
    }
    EXPECT_EQ(dottedToolName("x___y"), "x._y");
}

TEST(AgentTypes, JsonIntegerReadsOnlyIntegralNumbers) {
    EXPECT_EQ(jsonInteger(QJsonValue(42)), 42);
    EXPECT_EQ(jsonInteger(QJsonValue(qint64(9007199254740993LL))), 9007199254740993LL);
    EXPECT_EQ(jsonInteger(QJsonValue(3.0)), 3);
    EXPECT_EQ(jsonInteger(QJsonValue(-7)), -7);
    EXPECT_FALSE(jsonInteger(QJsonValue(2.5)));
    EXPECT_FALSE(jsonInteger(QJsonValue(1e300)));
    EXPECT_FALSE(jsonInteger(QJsonValue(true)));
    EXPECT_FALSE(jsonInteger(QJsonValue("12")));
    EXPECT_FALSE(jsonInteger(QJsonValue()));
}

}  // namespace
}  // namespace qn
