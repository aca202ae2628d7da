/*
 * Builds the three texts behind the Markdown reformatting: the seeded spell file, the fallback
 * spell and the user message, with both spells drawing their instructions from one list so that
 * they stay in step.
 */
#include "app/store/ImportFormatter.h"

#include <QStringList>

namespace qn::importformatter {

namespace {

// Only a default: reformatImportedBlock overwrites the spell's model with the resolved one before
// streaming.
const char* const kModel = "claude-haiku-4-5-20251001";

// `beforeExample` lands between "recognizable" and "(e.g.", the one place where the two prompts
// differ: one space in the file, three in the built-in spell.
QStringList promptLines(const QString& beforeExample) {
    return {
        QStringLiteral("You are a document formatter. Reformat the given document as rich, scannable Markdown."),
        QStringLiteral("Rules:"),
        QStringLiteral("- Use ## and ### headings to create clear sections."),
        QString::fromUtf8("- Use emoji icons at the start of each major heading to make sections instantly "
                          "recognizable") +
            beforeExample +
            QString::fromUtf8("(e.g. 📋 Overview, 🔑 Key Points, 📅 Dates, ⚠️ Warnings, ✅ Action Items, 💡 Insights)."),
        QStringLiteral("- Use bullet lists and numbered lists liberally. Short paragraphs. No walls of text."),
        QStringLiteral("- Bold the single most important phrase in each section."),
        QString::fromUtf8("- Preserve all factual content — do not summarize or omit anything."),
        QStringLiteral("- Output only the formatted Markdown. No preamble, no explanation."),
    };
}

}  // namespace

QString seedTOML() {
    QStringList lines{QStringLiteral("name = \"import_formatter\""),
                      QStringLiteral("model = \"%1\"").arg(QLatin1String(kModel)),
                      QStringLiteral("system_prompt = \"\"\"")};
    // These lines sit inside a TOML multi-line basic string, so a backslash or three double quotes
    // added to the prompt would need escaping here.
    lines += promptLines(QStringLiteral(" "));
    lines << QStringLiteral("\"\"\"") << QStringLiteral("tool_allowlist = []");
    return lines.join(QLatin1Char('\n'));
}

Spell builtInSpell() {
    Spell spell;
    spell.id = QStringLiteral("fmt");
    spell.name = QStringLiteral("formatter");
    spell.model = QLatin1String(kModel);
    spell.systemPrompt = promptLines(QStringLiteral("   ")).join(QLatin1Char('\n'));
    return spell;
}

// The text is appended unchanged; the caller checks its length first.
QString request(const QString& text) {
    return QStringLiteral("Reformat the following document as rich Markdown:\n\n") + text;
}

}  // namespace qn::importformatter
