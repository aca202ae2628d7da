/*
 * Builds a card's plain search text. deriveBodyText asks lineOf for the line of one block after
 * another and joins what it gets; lineOf picks the rule by kind. Map and map-search blocks speak
 * through their metadata, and their payload is ignored, while the other kinds give their payload
 * text. A helper returns nullopt when the block has no line, which differs from an empty line.
 */
#include <algorithm>
#include <utility>
#include <vector>

#include "blocks/Block.h"

namespace qn {
namespace {

// Missing metadata, a missing key and an empty value all look empty to the caller; mapLine uses
// constFind where presence matters.
QString metaValue(const Block& b, const QString& key) {
    if (!b.metadata) return QString();
    return b.metadata->value(key);
}

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// A whole base-10 integer: optional "+" or "-", then one or more ASCII digits, within
// the signed 64-bit range. No blanks anywhere.
std::optional<qint64> parseInteger(const QString& text) {
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
    // Empty text and a lone sign end here.
    if (i == text.size()) return std::nullopt;
    for (qsizetype k = i; k < text.size(); ++k) {
        if (!isAsciiDigit(text[k])) return std::nullopt;
    }
    bool ok = false;
    // The digit check above is needed because toLongLong tolerates surrounding whitespace; ok then
    // reports overflow, as for "9223372036854775808".
    const qint64 v = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return v;
}

// The stop number of a key "stop_<i>_address" with i written in decimal without
// leading zeros, or nothing.
std::optional<qint64> stopIndex(const QString& key) {
    static const QString prefix = QStringLiteral("stop_");
    static const QString suffix = QStringLiteral("_address");
    // Demands at least one character between prefix and suffix (5 + 8 = 13), so "stop_address",
    // where the two overlap, is turned away before the length below goes negative.
    if (key.size() <= prefix.size() + suffix.size()) return std::nullopt;
    if (!key.startsWith(prefix) || !key.endsWith(suffix)) return std::nullopt;
    const QString digits = key.mid(prefix.size(), key.size() - prefix.size() - suffix.size());
    for (QChar c : digits) {
        if (!isAsciiDigit(c)) return std::nullopt;
    }
    // With "stop_01_address" refused, a stop number has a single possible key, so the stops
    // collected in mapLine hold no duplicates.
    if (digits.size() > 1 && digits[0] == u'0') return std::nullopt;
    bool ok = false;
    const qint64 v = digits.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return v;
}

const QString kArrow = QStringLiteral(" \u2192 ");

std::optional<QString> mapSearchLine(const Block& b) {
    const QString query = metaValue(b, QStringLiteral("query"));
    if (query.isEmpty()) return std::nullopt;
    const QString near = metaValue(b, QStringLiteral("near"));
    QString line = QStringLiteral("Search: ") + query;
    if (!near.isEmpty()) line += QStringLiteral(" near ") + near;
    return line;
}

std::optional<QString> mapLine(const Block& b) {
    if (!b.metadata || b.metadata->isEmpty()) return std::nullopt;
    const BlockMetadata& m = *b.metadata;

    const auto countIt = m.constFind(QStringLiteral("stop_count"));
    if (countIt != m.constEnd()) {
        // An unreadable count falls through to the address rules below; a readable one settles the
        // result, even when no stop is found. With count 3 and stops 0, 2 and 5, the route joins 0
        // and 2.
        if (const std::optional<qint64> count = parseInteger(countIt.value())) {
            // Stops 0 .. count-1 in number order, skipping the missing ones. Walking the
            // keys that exist (rather than every number below the count) keeps a huge
            // stored count from stalling the derivation; a negative count has no stops.
            std::vector<std::pair<qint64, QString>> stops;
            for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
                const std::optional<qint64> i = stopIndex(it.key());
                if (i && *i < *count) stops.emplace_back(*i, it.value());
            }
            if (stops.empty()) return std::nullopt;
            // The map iterates in text order, which puts "stop_10_address" before
            // "stop_2_address".
            std::sort(stops.begin(), stops.end(),
                      [](const auto& x, const auto& y) { return x.first < y.first; });
            QStringList parts;
            parts.reserve(qsizetype(stops.size()));
            for (auto& s : stops) parts.append(std::move(s.second));
            return QStringLiteral("Route: ") + parts.join(kArrow);
        }
    }

    const auto origin = m.constFind(QStringLiteral("origin_address"));
    const auto dest = m.constFind(QStringLiteral("dest_address"));
    // Both ends must be present; one alone falls through to "address".
    if (origin != m.constEnd() && dest != m.constEnd())
        return QStringLiteral("Route: ") + origin.value() + kArrow + dest.value();

    const auto address = m.constFind(QStringLiteral("address"));
    if (address != m.constEnd()) return address.value();
    return std::nullopt;
}

std::optional<QString> lineOf(const Block& b) {
    switch (b.type) {
    case BlockType::MapSearch:
        return mapSearchLine(b);
    case BlockType::Map:
        return mapLine(b);
    default:
        if (b.data.isText() && !b.data.optionalText()->isEmpty()) return *b.data.optionalText();
        return std::nullopt;
    }
}

}  // namespace

QString deriveBodyText(const QList<Block>& list) {
    QString out;
    // Testing out.isEmpty() instead would lose the separator after a first line that is empty,
    // which a map block with an empty "address" can yield.
    bool first = true;
    for (const Block& b : list) {
        std::optional<QString> line = lineOf(b);
        if (!line) continue;
        if (!first) out += u'\n';
        out += *line;
        first = false;
    }
    return out;
}

}  // namespace qn
