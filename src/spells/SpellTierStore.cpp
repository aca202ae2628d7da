/*
 * Stores one TOML file per tier, with the path built from the tier's checked id. The
 * optional-returning reads turn failures into nothing, while writes let them through as
 * exceptions. Changing one field goes through carryOver, which collects the current values, then
 * writeFields, which rebuilds the whole text and checks it, and last writeTOML, which replaces the
 * file.
 */
#include "spells/SpellTierStore.h"

#include "config/TomlTextRead.h"
#include "core/Files.h"
#include "spells/SpellError.h"
#include "spells/SpellFile.h"
#include "spells/SpellId.h"

#include <QDir>

namespace qn {

SpellTierStore::SpellTierStore(const QString& dataDir)
    : dir_(QDir(dataDir).filePath(QStringLiteral("spells/auto"))) {}

QString SpellTierStore::idKind(const SpellTier& tier) const {
    // The root tier's item id "root" passes the id check, so this wording reaches an error only
    // for folder and card tiers.
    return tier.kind() == SpellTier::Kind::Card ? QStringLiteral("card id") : QStringLiteral("folder id");
}

QString SpellTierStore::filePath(const SpellTier& tier) const {
    // The bare id is checked, not the stem: an empty card id would give the stem "card-", which no
    // longer looks empty.
    requireUsableSpellId(tier.itemID(), idKind(tier));
    return dir_ + QLatin1Char('/') + tier.stem() + QStringLiteral(".toml");
}

QUrl SpellTierStore::fileURL(const SpellTier& tier) const { return QUrl::fromLocalFile(filePath(tier)); }

std::optional<QString> SpellTierStore::readTOML(const SpellTier& tier) const {
    try {
        if (spellIdProblem(tier.itemID())) return std::nullopt;
        const auto bytes = tomltext::readFileBytes(filePath(tier));
        // fromUtf8 substitutes invalid bytes instead of failing, so the bytes are checked before
        // they are converted.
        if (!bytes || !tomltext::isValidUtf8(*bytes)) return std::nullopt;
        return QString::fromUtf8(*bytes);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Spell> SpellTierStore::readSpell(const SpellTier& tier) const {
    try {
        if (spellIdProblem(tier.itemID())) return std::nullopt;
        return spellfile::read(filePath(tier), tier.stem());
    } catch (...) {
        return std::nullopt;
    }
}

void SpellTierStore::writeTOML(const SpellTier& tier, const QString& toml) const {
    const QString path = filePath(tier);  // refuses an unusable id first
    const QByteArray bytes = toml.toUtf8();
    QString error;
    // The bytes parsed are the very bytes written below, and a syntax error leaves before the file
    // is touched.
    if (!tomltext::parse(bytes, &error)) throw TomlSyntaxError(error);
    writeFileAtomically(path, bytes);
}

SpellTierStore::Carried SpellTierStore::carryOver(const SpellTier& tier) const {
    // These defaults are what a fresh file starts from. The model stays unset, not empty, so that
    // writeSystemPrompt can tell a file without a model from one that stores an empty text.
    Carried carried{tier.stem(), std::nullopt, QString(), {}};
    const auto bytes = tomltext::readFileBytes(filePath(tier));
    if (!bytes || bytes->isEmpty()) return carried;
    const auto doc = tomltext::parse(*bytes);
    if (!doc) return carried;  // a broken file is replaced by a fresh one
    carried.name = tomltext::stringValue(doc->get("name")).value_or(tier.stem());
    carried.model = tomltext::stringValue(doc->get("model"));
    carried.systemPrompt = tomltext::stringValue(doc->get("system_prompt")).value_or(QString());
    carried.toolAllowlist = tomltext::stringElements(doc->get("tool_allowlist")).value_or(QStringList());
    return carried;
}

void SpellTierStore::writeFields(const SpellTier& tier, const QString& name, const QString& model,
                                 const QString& systemPrompt, const QStringList& toolAllowlist) const {
    const QString text = spellfile::tierSpellToml(name, model, systemPrompt, toolAllowlist);
    // The description is empty because a tier file has no such key and the reader then gives an
    // empty one; any other value would fail the comparison.
    Spell expected{tier.stem(), name, QString(), model, systemPrompt, toolAllowlist};
    if (!spellfile::readsBackAs(text.toUtf8(), expected)) {
        throw SpellError(QStringLiteral("The spell for this %1 holds text that cannot be stored.").arg(tier.tierName()));
    }
    writeTOML(tier, text);
}

void SpellTierStore::writeModel(const SpellTier& tier, const QString& model) const {
    const Carried c = carryOver(tier);
    writeFields(tier, c.name, model, c.systemPrompt, c.toolAllowlist);
}

void SpellTierStore::writeSystemPrompt(const SpellTier& tier, const QString& systemPrompt,
                                       const QString& model) const {
    const Carried c = carryOver(tier);
    // With "m1" in the file and "m2" passed in, "m1" is kept; "m2" is written only when the file
    // gives no model.
    writeFields(tier, c.name, c.model.value_or(model), systemPrompt, c.toolAllowlist);
}

QString SpellTierStore::seedTOML(const SpellTier& tier, const QString& model) const {
    return spellfile::tierSpellToml(tier.stem(), model, QString(), {});
}

}  // namespace qn
