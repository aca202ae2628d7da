/*
 * Turns messages, tool calls and stream times into the pieces and captions a transcript shows.
 * Text is split into prose and actions, and a tool call is converted to the same action type, so
 * ActionPillText::label can word both. The functions keep no state: the same input gives the same
 * result, and streamingCaptionText is handed the current time for that reason.
 */
#include "ui/dialog/TranscriptText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>

#include "agent/tags/InlineDSLParser.h"
#include "spells/ModelID.h"
#include "ui/TerminalPalette.h"

namespace qn::ui {

namespace {
bool isBlank(const QString& s) { return s.trimmed().isEmpty(); }
}  // namespace

QList<MessageSegment> MessageSegmenter::segments(const QString& text) {
    const QList<DSLAction> actions = InlineDSLParser::parse(text);
    // Without actions the text stays one segment even when it is blank; blank pieces are dropped
    // only around actions.
    if (actions.isEmpty()) return {MessageSegment{text}};
    QList<MessageSegment> out;
    qsizetype cursor = 0;
    for (const DSLAction& a : actions) {
        if (cursor < a.range.start) {
            const QString piece = text.mid(cursor, a.range.start - cursor);
            if (!isBlank(piece)) out.append(MessageSegment{piece});
        }
        out.append(MessageSegment{a});
        // An action inside an earlier one must not move the cursor back, or text already covered
        // would appear again. After ranges 5 to 20 and 8 to 12 the cursor stays at 20.
        cursor = std::max(cursor, a.range.end);
    }
    if (cursor < text.size()) {
        const QString rest = text.mid(cursor);
        if (!isBlank(rest)) out.append(MessageSegment{rest});
    }
    return out;
}

QString truncateGraphemes(const QString& text, int limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) break;
        // Reached only when a further grapheme follows the limit: with limit 2, "ab" stays whole
        // and "abc" becomes "ab…". The cut falls on a boundary, so an emoji or accented letter
        // made of several code units is not split; the ellipsis comes on top of the limit.
        if (count == limit) return text.left(pos) + QStringLiteral("…");
        ++count;
        pos = next;
    }
    return text;
}

QString ActionPillText::label(const DSLAction& action) {
    QString name = action.name;
    name.replace(QLatin1Char('_'), QLatin1Char('.'));
    std::optional<QString> hint;
    const struct {
        const QMap<QString, QString>& map;
        const char* key;
    } order[] = {{action.elements, "title"},
                 {action.elements, "query"},
                 {action.attributes, "id"},
                 {action.attributes, "card_id"},
                 {action.attributes, "folder_id"}};
    // The first key present wins, even with an empty value: an empty title gives no hint, and the
    // query is not tried. An action create_card with title "Trip" reads "✓ create.card — Trip".
    for (const auto& o : order) {
        const auto it = o.map.constFind(QLatin1String(o.key));
        if (it != o.map.cend()) {
            hint = it.value();
            break;
        }
    }
    QString out = QStringLiteral("✓ ") + name;
    if (hint && !hint->isEmpty()) out += QStringLiteral(" — ") + truncateGraphemes(*hint, maxHintLength);
    return out;
}

DSLAction ActionPillText::actionForToolCall(const ToolCallRequest& call) {
    DSLAction action;
    const QJsonDocument doc = QJsonDocument::fromJson(call.inputJSON);
    // Input that is not a JSON object counts as having no arguments, so the action still gets its
    // name.
    const QJsonObject args = doc.isObject() ? doc.object() : QJsonObject();
    for (const char* key : {"title", "body", "text", "query", "content"}) {
        const QJsonValue v = args.value(QLatin1String(key));
        if (v.isString()) action.elements.insert(QLatin1String(key), v.toString());
    }
    for (const char* key : {"id", "card_id", "folder_id"}) {
        const QJsonValue v = args.value(QLatin1String(key));
        // Values of other types are left out, not converted: an id given as the number 7 adds no
        // attribute.
        if (v.isString()) action.attributes.insert(QLatin1String(key), v.toString());
    }
    action.name = call.name;
    // The reverse of what label does: "card.create" is stored as "card_create" and shown with the
    // dot again.
    action.name.replace(QLatin1Char('.'), QLatin1Char('_'));
    return action;
}

std::optional<ProviderTag> providerTag(const DialogMessage& message) {
    if (!message.modelID || message.modelID->isEmpty()) return std::nullopt;
    // An id that cannot be parsed is treated like a missing one: the message gets no tag.
    const std::optional<ModelID> id = ModelID::fromQualified(*message.modelID);
    if (!id) return std::nullopt;
    return ProviderTag{id->providerShortName(), providerTintColor(id->provider)};
}

QString streamingCaptionText(const std::optional<QDateTime>& started, const std::optional<QDateTime>& firstToken,
                             const QDateTime& now) {
    // Whole seconds, cut off rather than rounded: 7900 ms shows as 7s. Without a start time it
    // shows 0s.
    const qint64 elapsedMs = started ? started->msecsTo(now) : 0;
    QString text = QStringLiteral("Streaming · %1s").arg(elapsedMs / 1000);
    if (started && firstToken) {
        const qint64 firstMs = started->msecsTo(*firstToken);
        // Only a slow first token is mentioned: 4999 ms adds nothing, 5000 ms adds "first token
        // 5s".
        if (firstMs >= 5000) text += QStringLiteral(" · first token %1s").arg(firstMs / 1000);
    }
    return text;
}

QString roleGlyph(DialogMessage::Role role) {
    return role == DialogMessage::Role::user ? QStringLiteral("❯ ") : QStringLiteral("◀ ");
}

}  // namespace qn::ui
