/*
 * Composes the texts that tell a model who it is and where the user is working. friendlyIdentity
 * turns a raw model name into a display name and a maker, and modelIdentityPrompt builds its rules
 * around that pair. composedSystemPrompt puts such an identity text before a spell's own prompt,
 * and buildLocationHint describes the open card and folder. The functions keep no state that
 * changes between calls.
 */
#include "agent/turns/Prompts.h"

#include <QRegularExpression>
#include <QStringList>

namespace qn {

// Any character that is not a letter ends the word, digits and punctuation included, so
// "large-v2x" becomes "Large-V2X". Letters after the first are lowered: "PRO" becomes "Pro".
QString capitalizedWords(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool inWord = false;
    for (const QChar c : text) {
        if (c.isLetter()) {
            out.append(inWord ? c.toLower() : c.toTitleCase());
            inWord = true;
        } else {
            out.append(c);
            inWord = false;
        }
    }
    return out;
}

// The tests run in order and the first match wins, so moving one can change the answer:
// "dolphin-mixtral" contains "phi" too, but is taken for Mistral because that test comes earlier.
FriendlyIdentity friendlyIdentity(const QString& modelName, const QString& fallbackProvider) {
    const QString lower = modelName.toLower();
    const QStringList parts = lower.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Only the part after the last slash decides the family, so an owner prefix cannot:
    // "meta-llama/other-7b" is not taken for Llama. A name of slashes alone leaves no parts and is
    // used whole.
    const QString key = parts.isEmpty() ? lower : parts.last();

    if (key.contains(u"qwen")) {
        // Finds version and size: "qwen2.5-72b-instruct" matches as "qwen2.5-72b", is raised to
        // "QWEN2.5-72B" and ends as "Qwen2.5 72B". Without such a size, as in "qwen3-coder", the
        // name stays plain "Qwen". Being static, the pattern is built once.
        static const QRegularExpression size(QStringLiteral("qwen[\\d\\.]+-[\\d]+b"));
        const QRegularExpressionMatch match = size.match(key);
        QString name = QStringLiteral("Qwen");
        if (match.hasMatch()) {
            name = match.captured(0).toUpper();
            name.replace(QLatin1Char('-'), QLatin1Char(' '));
            name.replace(QLatin1String("QWEN"), QLatin1String("Qwen"));
        }
        return {name, QStringLiteral("Alibaba Cloud")};
    }
    if (key.contains(u"claude")) {
        QString text = modelName;
        // The prefix is replaced before the split, so its two words travel in one part:
        // "claude-opus-4" becomes "Claude opus-4", then "Claude opus" and "4", and is joined as
        // "Claude Opus 4".
        text.replace(QLatin1String("claude-"), QLatin1String("Claude "));
        text.remove(QLatin1String("-2025"));
        QStringList words;
        for (const QString& part : text.split(QLatin1Char('-'), Qt::SkipEmptyParts)) {
            words.append(capitalizedWords(part));
        }
        QString name = words.join(QLatin1Char(' '));
        if (name.isEmpty()) name = QStringLiteral("Claude");
        return {name, QStringLiteral("Anthropic")};
    }
    // The short names count only at the start, since two such characters can turn up inside
    // another name, as "o1" does in "demo1-7b".
    if (key.contains(u"gpt") || key.startsWith(u"o1") || key.startsWith(u"o3") || key.startsWith(u"o4")) {
        QString name = modelName.toUpper();
        // Hyphens stay and only underscores become spaces: "gpt-4o" gives "GPT-4O".
        name.replace(QLatin1Char('_'), QLatin1Char(' '));
        return {name, QStringLiteral("OpenAI")};
    }
    if (key.contains(u"grok") || key.contains(u"gemini")) {
        QString name = modelName;
        // "gemini-2.5-pro" becomes "gemini 2.5 pro" here and "Gemini 2.5 Pro" once capitalized.
        name.replace(QLatin1Char('-'), QLatin1Char(' '));
        return {capitalizedWords(name), key.contains(u"grok") ? QStringLiteral("xAI") : QStringLiteral("Google")};
    }
    if (key.contains(u"llama")) return {QStringLiteral("Llama"), QStringLiteral("Meta")};
    if (key.contains(u"mistral") || key.contains(u"mixtral")) {
        return {capitalizedWords(modelName), QStringLiteral("Mistral AI")};
    }
    if (key.contains(u"phi")) return {QStringLiteral("Phi"), QStringLiteral("Microsoft")};
    if (key.contains(u"gemma")) return {QStringLiteral("Gemma"), QStringLiteral("Google DeepMind")};
    // An unknown family keeps its name exactly as given, and this is the one place where the
    // caller's provider is used.
    return {modelName, fallbackProvider};
}

QString modelIdentityPrompt(const QString& modelName, const QString& provider) {
    // `provider` reaches the text only when the family is unknown; otherwise the maker found from
    // the model name replaces it.
    const FriendlyIdentity id = friendlyIdentity(modelName, provider);
    const QString q = QStringLiteral("\"");
    QString out;
    out += QStringLiteral("You are ") + id.name + QStringLiteral(", made by ") + id.maker;
    out += QStringLiteral(". You are running directly inside Orvex Razi (a local-first AI notebook for Linux).");
    out += QStringLiteral("\n\n");
    out += QStringLiteral("IMPORTANT \u2014 identity rules:");
    out += QStringLiteral("\n");
    out += QStringLiteral("- The conversation history below may contain assistant turns from OTHER models "
                          "(Orvex Razi lets users switch models mid-conversation). Those previous turns do NOT "
                          "define you. You are ");
    out += id.name;
    out += QStringLiteral(", regardless of what prior turns may have claimed.");
    out += QStringLiteral("\n");
    out += QStringLiteral("- When the user says ") + q + QStringLiteral("use ") + id.maker + q + QStringLiteral(" or ") +
           q + QStringLiteral("use ") + id.name + q;
    out += QStringLiteral(" or asks what model you are, the answer is: ") + id.name + QStringLiteral(", made by ") +
           id.maker;
    out += QStringLiteral(". You are the model receiving this message \u2014 not a model that needs to call out to ") +
           id.maker + QStringLiteral("'s API.");
    return out;
}

QString composedSystemPrompt(const QString& identity, const QString& spellSystemPrompt) {
    // The blank line is added only between two non-empty texts, so a lone one gets no stray
    // separator; with both empty the result is empty.
    if (!identity.isEmpty() && !spellSystemPrompt.isEmpty()) {
        return identity + QStringLiteral("\n\n") + spellSystemPrompt;
    }
    if (!identity.isEmpty()) return identity;
    return spellSystemPrompt;
}

std::optional<QString> buildLocationHint(const std::optional<QString>& cardTitle,
                                         const std::optional<QString>& cardID,
                                         const std::optional<QString>& folderName,
                                         const std::optional<QString>& folderID, qint64 folderCardCount) {
    // A card needs both title and id to be named. A folder id without its name is not enough by
    // itself to produce a hint.
    const bool hasCard = cardTitle && cardID;
    const bool hasFolderLine = folderName && folderID;
    if (!hasCard && !hasFolderLine) return std::nullopt;

    const QString q = QStringLiteral("\"");
    QStringList lines{QStringLiteral("You are currently in:")};
    if (hasCard) {
        lines.append(QStringLiteral("- Card: ") + q + *cardTitle + q + QStringLiteral(" (id: ") + *cardID +
                     QStringLiteral(")"));
    }
    // Tests the id alone, unlike the check above: beside a named card, a folder without a name
    // gets no "- Folder:" line, but the model still learns which id "this folder" means.
    if (folderID) {
        const QString& id = *folderID;
        if (folderName) {
            lines.append(QStringLiteral("- Folder: ") + q + *folderName + q + QStringLiteral(" (id: ") + id +
                         QStringLiteral(", contains ") + QString::number(folderCardCount) + QStringLiteral(" card") +
                         (folderCardCount == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(")"));
        }
        // An empty entry becomes a blank line in the final join, setting the instructions apart
        // from the list.
        lines.append(QString());
        lines.append(QStringLiteral("When the user says ") + q + QStringLiteral("this folder") + q +
                     QStringLiteral(" / ") + q + QStringLiteral("these cards") + q + QStringLiteral(" / ") + q +
                     QStringLiteral("in here") + q + QStringLiteral(" / ") + q + QStringLiteral("this notebook") + q +
                     QStringLiteral(", they mean folder ") + id +
                     QStringLiteral(". Use folder.list_tree with folder_id=") + q + id + q +
                     QStringLiteral(" to enumerate, or notebook.search with folder_id=") + q + id + q +
                     QStringLiteral(" to search inside it."));
    }
    // Added to every hint that gets this far, whether it names a card, a folder or both.
    lines.append(QString());
    lines.append(QStringLiteral("If the user asks about ") + q + QStringLiteral("near me") + q + QStringLiteral(" / ") +
                 q + QStringLiteral("around here") + q + QStringLiteral(" / ") + q + QStringLiteral("my location") + q +
                 QStringLiteral(" / weather / nearby places, call the `app.current_location` tool first to get "
                                "coordinates before calling any map.* or search tool."));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace qn
