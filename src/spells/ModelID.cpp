/*
 * Converts model ids between qualified text, JSON strings and the provider and name pair, and
 * answers questions about the provider from the table of known ones. Decoding goes through the
 * lenient parser and turns its empty result into an error. Equality and hashing both work on
 * composed Unicode forms and must change together, or hash lookups miss equal ids.
 */
#include "spells/ModelID.h"

#include "core/Error.h"
#include "config/Providers.h"

namespace qn {

namespace {

// Spaces, tabs, the other Unicode space separators, U+000A..U+000D, U+0085, U+2028
// and U+2029: exactly what QChar::isSpace accepts.
QString trimWhite(const QString& text) { return text.trimmed(); }

// Only white space starts a new word, and later letters are lowered: "my-openAI proxy" gives
// "My-openai Proxy".
QString capitaliseWords(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool atWordStart = true;
    qsizetype i = 0;
    while (i < text.size()) {
        // A surrogate pair is taken whole, because half of one has no upper or lower case.
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const QString unit = text.mid(i, pair ? 2 : 1);
        i += unit.size();
        if (unit.size() == 1 && unit.at(0).isSpace()) {
            out += unit;
            atWordStart = true;
            continue;
        }
        out += atWordStart ? unit.toUpper() : unit.toLower();
        atWordStart = false;
    }
    return out;
}

}  // namespace

// Splits at the first slash only: "a/b/c" gives provider "a" and name "b/c", while "/b" and "a/"
// give nothing. White space beside the slash is kept.
std::optional<ModelID> ModelID::fromQualified(const QString& text) {
    const QString trimmed = trimWhite(text);
    if (trimmed.isEmpty()) return std::nullopt;
    const qsizetype slash = trimmed.indexOf(QLatin1Char('/'));
    if (slash < 0) return ModelID(provider::anthropic, trimmed);
    QString provider = trimmed.left(slash);
    QString name = trimmed.mid(slash + 1);
    if (provider.isEmpty() || name.isEmpty()) return std::nullopt;
    return ModelID(std::move(provider), std::move(name));
}

// Not every value survives the trip back: a default-made id gives "/", which the parser rejects,
// and a provider containing a slash would be split earlier.
QString ModelID::qualified() const { return provider + QLatin1Char('/') + name; }

QString ModelID::providerShortName() const {
    if (const ProviderInfo* known = Providers::find(provider)) return known->shortName;
    return capitaliseWords(provider);
}

// A provider missing from the table counts as not local.
bool ModelID::isLocalProvider() const {
    const ProviderInfo* known = Providers::find(provider);
    return known && known->isLocal;
}

bool operator==(const ModelID& a, const ModelID& b) {
    if (a.provider == b.provider && a.name == b.name) return true;
    // Composed forms make an accented letter equal to its base letter plus a combining accent; the
    // exact comparison above spares this work in the usual case.
    return a.provider.normalized(QString::NormalizationForm_C) == b.provider.normalized(QString::NormalizationForm_C) &&
           a.name.normalized(QString::NormalizationForm_C) == b.name.normalized(QString::NormalizationForm_C);
}

size_t qHash(const ModelID& id, size_t seed) noexcept {
    // Equal values (canonically equivalent texts) must hash alike.
    seed = ::qHash(id.provider.normalized(QString::NormalizationForm_C), seed);
    return ::qHash(id.name.normalized(QString::NormalizationForm_C), seed);
}

ModelID ModelID::decode(const QJsonValue& value) {
    if (!value.isString()) throw Error(QStringLiteral("ModelID: expected a string value"));
    auto parsed = fromQualified(value.toString());
    if (!parsed) throw Error(QStringLiteral("ModelID must be a non-empty qualified string"));
    return *parsed;
}

const TaskRoleMap& TaskRoleMap::defaultMap() {
    // Positional, in field order: chat, summarize, translate, ingestURL. Built once, on the first
    // call.
    static const TaskRoleMap map{
        ModelID(provider::anthropic, QStringLiteral("claude-haiku-4-5-20251001")),
        ModelID(provider::anthropic, QStringLiteral("claude-sonnet-4-6")),
        ModelID(provider::anthropic, QStringLiteral("claude-haiku-4-5-20251001")),
        ModelID(provider::anthropic, QStringLiteral("claude-haiku-4-5-20251001")),
    };
    return map;
}

}  // namespace qn
