/*
 * Gives tool names a form that fits the wire and maps it back. The constructor fills both hashes,
 * first with the names that can stay as they are, then with the converted ones; wireName and
 * realName only read them afterwards. The two hashes mirror each other, so no two real names share
 * a wire name.
 */
#include "agent/turns/ToolNames.h"

#include <QCryptographicHash>
#include <QSet>
#include <algorithm>

namespace qn {
namespace {

bool isSafeCharacter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-';
}

// The real name's readable form, cut so that "_" and `suffix` still fit.
QString withSuffix(const QString& base, const QString& suffix) {
    // With an 8-digit hash, 64 - 8 - 1 = 55 characters of the base remain.
    return base.left(ToolNameTable::kMaxLength - suffix.size() - 1) + QLatin1Char('_') + suffix;
}

QString shortHash(const QString& text, int round) {
    QByteArray bytes = text.toUtf8();
    // Round 0 hashes the bare name. Later rounds add a zero byte and the round number, so a
    // further clash gets a different hash.
    if (round > 0) bytes += '\0' + QByteArray::number(round);
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(8));
}

}  // namespace

bool ToolNameTable::isWireSafe(const QString& name) {
    if (name.isEmpty() || name.size() > kMaxLength) return false;
    return std::all_of(name.cbegin(), name.cend(), isSafeCharacter);
}

QString ToolNameTable::safeForm(const QString& realName) {
    if (isWireSafe(realName)) return realName;
    QString out;
    out.reserve(realName.size() + 8);
    for (const QChar c : realName) {
        if (c == QLatin1Char('.')) {
            out += QLatin1String("__");
        } else if (isSafeCharacter(c)) {
            out += c;
        } else if (!c.isLowSurrogate()) {
            out += QLatin1Char('_');  // one "_" for a whole surrogate pair
        }
    }
    if (out.isEmpty()) out = QStringLiteral("_");
    return out.left(kMaxLength);
}

ToolNameTable::ToolNameTable(const QList<AgentTool>& tools)
    : ToolNameTable([&] {
          QStringList names;
          names.reserve(tools.size());
          for (const AgentTool& tool : tools) names.append(tool.name);
          return names;
      }()) {}

ToolNameTable::ToolNameTable(const QStringList& realNames) {
    QStringList names = realNames;
    // The order decides who keeps the plain form: of "a b" and "a?b", "a b" sorts first and takes
    // "a_b", and "a?b" gets "a_b_" with its hash.
    names.sort();
    names.removeDuplicates();
    auto take = [this](const QString& real, const QString& wire) {
        toWire_.insert(real, wire);
        toReal_.insert(wire, real);
    };
    // Names that are already safe keep themselves, so an external tool's own name
    // travels unchanged.
    for (const QString& name : names) {
        if (isWireSafe(name)) take(name, name);
    }
    // Runs second so that a converted name cannot take a form another tool already bears: next to
    // a tool "a__b", "a.b" gets the hashed form.
    for (const QString& name : names) {
        if (isWireSafe(name)) continue;
        QString wire = safeForm(name);
        for (int round = 0; toReal_.contains(wire); ++round) wire = withSuffix(safeForm(name), shortHash(name, round));
        take(name, wire);
    }
}

QString ToolNameTable::wireName(const QString& realName) const {
    const auto found = toWire_.constFind(realName);
    return found != toWire_.cend() ? *found : safeForm(realName);
}

QString ToolNameTable::realName(const QString& wireName) const { return toReal_.value(wireName, wireName); }

}  // namespace qn
