#pragma once

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>
#include <variant>

#include "agent/tags/DSLAction.h"
#include "agent/turns/ToolCallRequest.h"
#include "app/runner/DialogMessage.h"

namespace qn::ui {

// One piece of a finished reply: prose text or an inline action tag.
struct MessageSegment {
    std::variant<QString, DSLAction> value;

    bool isProse() const { return std::holds_alternative<QString>(value); }
    const QString& prose() const { return std::get<QString>(value); }
    const DSLAction& action() const { return std::get<DSLAction>(value); }
};

// Splits a reply into prose and action tags, in text order. A reply without tags is
// one prose segment holding the whole text (even a blank one); with tags, pieces of
// text between them that are blank are dropped and the others are kept untrimmed.
class MessageSegmenter {
public:
    static QList<MessageSegment> segments(const QString& text);
};

// The label of an action pill: "✓ " and the name with "_" shown as ".", then " — " and
// a hint (the first present of title, query, id, card_id, folder_id; cut at 32
// user-perceived characters with "…").
class ActionPillText {
public:
    static QString label(const DSLAction& action);
    // The action a tool call stands for: string arguments picked from its JSON object
    // (anything that is not an object counts as no arguments); "." becomes "_".
    static DSLAction actionForToolCall(const ToolCallRequest& call);
    static constexpr int maxHintLength = 32;
};

// `text` cut to its first `limit` user-perceived characters, followed by "…" when cut.
QString truncateGraphemes(const QString& text, int limit);

// The provider tag of a reply: the short name of its model's provider and its tint;
// none when the message has no model id or it does not parse.
struct ProviderTag {
    QString shortName;
    QColor tint;
};
std::optional<ProviderTag> providerTag(const DialogMessage& message);

// "Streaming · 7s", with " · first token 5s" once the first token took 5 s or more.
QString streamingCaptionText(const std::optional<QDateTime>& started, const std::optional<QDateTime>& firstToken,
                             const QDateTime& now);

// The glyph of a role's column: "❯ " for the user, "◀ " for the assistant.
QString roleGlyph(DialogMessage::Role role);

}  // namespace qn::ui
