/*
 * Checks the pieces of text that tell a model who it is and where the user is. A model id is
 * turned into a readable name and maker, these go into the identity prompt, that prompt is joined
 * with a spell's text, and a separate hint describes the open card and folder. Most expectations
 * are literal text compared whole, so a change of wording, spacing or line breaks in the prompts
 * has to be made here as well. The functions are called with plain values and the tests share no
 * changing state.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "agent/turns/Prompts.h"

namespace qn {
namespace {

TEST(Prompts, FriendlyIdentityByFamily) {
    struct Case {
        QString model;
        QString name;
        QString maker;
    };
    // The form of the name depends on the family. Claude, Gemini and Grok ids get spaces for
    // hyphens and capitalized words; GPT and o-series ids are put in upper case with their hyphens
    // kept, though "gpt_5_turbo" loses its underscores; Mistral ids are capitalized around their
    // hyphens. Llama, Phi and Gemma shrink to the family name. A provider prefix stays in the name
    // for Claude and OpenAI ids, but is dropped for the Qwen one.
    const QList<Case> cases = {
        {"claude-sonnet-4-6", "Claude Sonnet 4 6", "Anthropic"},
        {"claude-haiku-4-5-20251001", "Claude Haiku 4 51001", "Anthropic"},
        {"anthropic/claude-opus-4-7", "Anthropic/Claude Opus 4 7", "Anthropic"},
        {"claude", "Claude", "Anthropic"},
        {"gpt-4o-mini", "GPT-4O-MINI", "OpenAI"},
        {"gpt_5_turbo", "GPT 5 TURBO", "OpenAI"},
        {"o3-mini", "O3-MINI", "OpenAI"},
        {"openai/o4-mini", "OPENAI/O4-MINI", "OpenAI"},
        {"gemini-2.5-flash", "Gemini 2.5 Flash", "Google"},
        {"grok-4", "Grok 4", "xAI"},
        {"mlx-community/Qwen2.5-7B-Instruct-4bit", "Qwen2.5 7B", "Alibaba Cloud"},
        {"qwen2.5:7b", "Qwen", "Alibaba Cloud"},
        {"llama3.1:8b", "Llama", "Meta"},
        {"mistral-large-latest", "Mistral-Large-Latest", "Mistral AI"},
        {"open-mixtral-8x7b", "Open-Mixtral-8X7B", "Mistral AI"},
        {"phi4", "Phi", "Microsoft"},
        {"gemma3:4b", "Gemma", "Google DeepMind"},
        {"deepseek-r1", "deepseek-r1", "Custom"},
        {"", "", "Custom"},
        // The family is told by the last part only.
        {"claude-proxy/some-model", "claude-proxy/some-model", "Custom"},
        {"model//", "model//", "Custom"},
    };
    for (const Case& c : cases) {
        // The second argument is the maker to report when no family matches. The name is then the
        // id unchanged, which also covers an empty id and one that ends in slashes.
        const FriendlyIdentity id = friendlyIdentity(c.model, "Custom");
        EXPECT_EQ(id.name, c.name) << c.model.toStdString();
        EXPECT_EQ(id.maker, c.maker) << c.model.toStdString();
    }
}

TEST(Prompts, IdentityPromptWholeText) {
    // Name and maker appear several times in the text, so comparing it whole checks every
    // insertion. The dashes are not ASCII, hence the explicit decoding as UTF-8.
    const QString expected = QString::fromUtf8(
        "You are Claude Sonnet 4 6, made by Anthropic. You are running directly inside Orvex Razi (a local-first "
        "AI notebook for Linux).\n\n"
        "IMPORTANT — identity rules:\n"
        "- The conversation history below may contain assistant turns from OTHER models (Orvex Razi lets users "
        "switch models mid-conversation). Those previous turns do NOT define you. You are Claude Sonnet 4 6, "
        "regardless of what prior turns may have claimed.\n"
        "- When the user says \"use Anthropic\" or \"use Claude Sonnet 4 6\" or asks what model you are, the "
        "answer is: Claude Sonnet 4 6, made by Anthropic. You are the model receiving this message — not a model "
        "that needs to call out to Anthropic's API.");
    EXPECT_EQ(modelIdentityPrompt("claude-sonnet-4-6", "Anthropic"), expected);
    // No family matches this id, so the second argument shows up as the maker. In the call above
    // it equals the maker of the family and could not be told apart.
    EXPECT_TRUE(modelIdentityPrompt("deepseek-r1", "ollama").startsWith("You are deepseek-r1, made by ollama."));
}

TEST(Prompts, ComposedSystemPrompt) {
    // The blank line appears only between two parts that both have text, so a lone part gets no
    // stray separator. Nothing is trimmed: a single space counts as text, and two of them give "
    // \n\n ".
    EXPECT_EQ(composedSystemPrompt("ID", "Spell"), "ID\n\nSpell");
    EXPECT_EQ(composedSystemPrompt("ID", ""), "ID");
    EXPECT_EQ(composedSystemPrompt("", "Spell"), "Spell");
    EXPECT_EQ(composedSystemPrompt("", ""), "");
    EXPECT_EQ(composedSystemPrompt(" ", " "), " \n\n ");
}

// The folder id F1 is written into this text, so each case below that expects the paragraph has to
// pass F1 as its folder id.
const QString kFolderParagraph = QStringLiteral(
    "When the user says \"this folder\" / \"these cards\" / \"in here\" / \"this notebook\", they mean folder F1. "
    "Use folder.list_tree with folder_id=\"F1\" to enumerate, or notebook.search with folder_id=\"F1\" to search "
    "inside it.");
// Closes every hint that is produced, with or without a folder.
const QString kLocationLine = QStringLiteral(
    "If the user asks about \"near me\" / \"around here\" / \"my location\" / weather / nearby places, call the "
    "`app.current_location` tool first to get coordinates before calling any map.* or search tool.");

TEST(Prompts, LocationHint) {
    struct Case {
        const char* name;
        std::optional<QString> title, cardID, folderName, folderID;
        qint64 count;
        // No value means that no hint is expected at all, which is different from an empty one.
        std::optional<QStringList> lines;
    };
    // A hint needs either a card with its id or a folder with both name and id. Once a card is
    // there, a folder id alone still adds the folder paragraph, but no folder line, as that would
    // need the name. Quotes inside a title are not escaped, and the count reads "1 card" but "0
    // cards" and "12 cards". Empty strings in the lists become blank lines when joined.
    const QList<Case> cases = {
        {"card only", "Trip \"2025\"", "C1", std::nullopt, std::nullopt, 0,
         QStringList{"You are currently in:", "- Card: \"Trip \"2025\"\" (id: C1)", "", kLocationLine}},
        {"folder of one card", std::nullopt, std::nullopt, "Work", "F1", 1,
         QStringList{"You are currently in:", "- Folder: \"Work\" (id: F1, contains 1 card)", "", kFolderParagraph, "",
                     kLocationLine}},
        {"empty folder", std::nullopt, std::nullopt, "Work", "F1", 0,
         QStringList{"You are currently in:", "- Folder: \"Work\" (id: F1, contains 0 cards)", "", kFolderParagraph,
                     "", kLocationLine}},
        {"card and folder", "T", "C1", "Work", "F1", 12,
         QStringList{"You are currently in:", "- Card: \"T\" (id: C1)", "- Folder: \"Work\" (id: F1, contains 12 cards)",
                     "", kFolderParagraph, "", kLocationLine}},
        {"card and folder id without name", "T", "C1", std::nullopt, "F1", 3,
         QStringList{"You are currently in:", "- Card: \"T\" (id: C1)", "", kFolderParagraph, "", kLocationLine}},
        {"folder name without id", std::nullopt, std::nullopt, "Work", std::nullopt, 3, std::nullopt},
        {"folder id without name", std::nullopt, std::nullopt, std::nullopt, "F1", 3, std::nullopt},
        {"title without card id", "T", std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<QString> hint = buildLocationHint(c.title, c.cardID, c.folderName, c.folderID, c.count);
        // Stops the test on a mismatch, because a hint where none was expected would make the
        // comparison below dereference an empty list of lines.
        ASSERT_EQ(hint.has_value(), c.lines.has_value()) << c.name;
        if (hint) {
            EXPECT_EQ(*hint, c.lines->join('\n')) << c.name;
        }
    }
}

}  // namespace
}  // namespace qn
