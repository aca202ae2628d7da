/*
 * Reads spells from TOML bytes and writes them as TOML text. The two file readers differ in how
 * they fetch the bytes and in whether they report a failed fetch; both then share one helper that
 * parses and warns about bad content. The two writers differ in keys and layout, and the read-back
 * test parses a text again to compare it with the spell it should hold.
 */
#include "spells/SpellFile.h"

#include "config/TomlText.h"
#include "config/TomlTextRead.h"

namespace qn::spellfile {

// The id comes from the stem, not from the content. Each key has its own fallback, so a file with
// only a system prompt still gives a spell, named after its stem and using the default model.
std::optional<Spell> parse(const QByteArray& bytes, const QString& stem, QString* error) {
    try {
        const auto doc = tomltext::parse(bytes, error);
        if (!doc) return std::nullopt;
        Spell spell;
        spell.id = stem;
        spell.name = tomltext::stringValue(doc->get("name")).value_or(stem);
        spell.description = tomltext::stringValue(doc->get("description")).value_or(QString());
        spell.model = tomltext::stringValue(doc->get("model")).value_or(Spell::defaultModel);
        spell.systemPrompt = tomltext::stringValue(doc->get("system_prompt")).value_or(QString());
        spell.toolAllowlist = tomltext::stringElements(doc->get("tool_allowlist")).value_or(QStringList());
        return spell;
    } catch (...) {
        // An exception ends as no spell instead of reaching the caller.
        return std::nullopt;
    }
}

namespace {

// Left out as no spell; the file is named (once: several parts read the spells at start)
// so that the user can mend it.
void unreadable(const QString& path, const QString& why) {
    tomltext::warnOnce(QStringLiteral("The spell file %1 cannot be read: %2").arg(path, why));
}

std::optional<Spell> fromBytes(const QString& path, const QString& stem, const QByteArray& bytes) {
    QString error;
    std::optional<Spell> spell = parse(bytes, stem, &error);
    // The warning depends on the error text, not on the missing spell, so a parse that fails
    // without a text stays silent.
    if (!error.isEmpty()) unreadable(path, error);
    return spell;
}

}  // namespace

std::optional<Spell> read(const QString& path, const QString& stem) {
    const auto bytes = tomltext::readFileBytes(path);
    // A failed read gives no spell and no warning here, unlike in readUserSpell.
    if (!bytes) return std::nullopt;
    return fromBytes(path, stem, *bytes);
}

std::optional<Spell> readUserSpell(const QString& path, const QString& stem) {
    QString why;
    const auto bytes = tomltext::readConfigFileBytes(path, why);
    if (!bytes) {
        // An empty reason means there is nothing to tell the user, so only the missing result
        // shows it.
        if (!why.isEmpty()) unreadable(path, why);
        return std::nullopt;
    }
    return fromBytes(path, stem, *bytes);
}

// Writes every field but the id, which the reader takes from the stem. Values go through the TOML
// helpers so that quotes and line breaks in them cannot break the syntax.
QString namedSpellToml(const Spell& spell) {
    QString out;
    out += QLatin1String("name          = ") + tomltext::basicString(spell.name) + QLatin1Char('\n');
    out += QLatin1String("description   = ") + tomltext::basicString(spell.description) + QLatin1Char('\n');
    out += QLatin1String("model         = ") + tomltext::basicString(spell.model) + QLatin1Char('\n');
    out += QLatin1String("system_prompt = ") + tomltext::string(spell.systemPrompt) + QLatin1Char('\n');
    out += QLatin1String("tool_allowlist = ") + tomltext::stringArray(spell.toolAllowlist) + QLatin1Char('\n');
    return out;
}

// Writes no description, so the text parses back with an empty one. The last line has no line
// feed; anything appended must bring its own.
QString tierSpellToml(const QString& name, const QString& model, const QString& systemPrompt,
                      const QStringList& toolAllowlist) {
    QString out;
    out += QLatin1String("name = ") + tomltext::basicString(name) + QLatin1Char('\n');
    out += QLatin1String("model = ") + tomltext::basicString(model) + QLatin1Char('\n');
    out += QLatin1String("system_prompt = ") + tomltext::multiLineString(systemPrompt) + QLatin1Char('\n');
    out += QLatin1String("tool_allowlist = ") + tomltext::stringArray(toolAllowlist);
    return out;
}

// The id is passed in as the stem, so it needs no comparison. Fallbacks count as matches: a text
// without a name passes when the spell's name equals its id. Text that does not parse gives false.
bool readsBackAs(const QByteArray& text, const Spell& spell) {
    const auto back = parse(text, spell.id);
    return back && back->name == spell.name && back->description == spell.description &&
           back->model == spell.model && back->systemPrompt == spell.systemPrompt &&
           back->toolAllowlist == spell.toolAllowlist;
}

}  // namespace qn::spellfile
