/*
 * Builds TOML text from Qt strings by escaping while it copies, one UTF-16 unit at a time. The
 * single-line form is the base: keys that can't stand bare and array elements go through it, and
 * only string() picks the multi-line form. The functions keep no state between calls.
 */
#include "config/TomlText.h"

namespace qn::tomltext {

namespace {

void appendControlEscape(QString& out, char16_t u) {
    switch (u) {
    case u'\b': out += QLatin1String("\\b"); break;
    case u'\t': out += QLatin1String("\\t"); break;
    case u'\n': out += QLatin1String("\\n"); break;
    case u'\f': out += QLatin1String("\\f"); break;
    case u'\r': out += QLatin1String("\\r"); break;
    default: out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
    }
}

bool isControl(char16_t u) { return u < 0x20 || u == 0x7F; }

// Compares against ASCII ranges because QChar's letter tests would also accept letters such as
// "é", which must be quoted here.
bool isBareKey(const QString& key) {
    if (key.isEmpty()) return false;
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
                        u == u'_' || u == u'-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

QString basicString(const QString& value) {
    QString out;
    out.reserve(value.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u == u'"') out += QLatin1String("\\\"");
        else if (u == u'\\') out += QLatin1String("\\\\");
        else if (isControl(u)) appendControlEscape(out, u);
        else out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QString multiLineString(const QString& value) {
    QString out;
    out.reserve(value.size() + 8);
    out += QLatin1String("\"\"\"\n");
    int quotesInRow = 0;  // unescaped double quotes just written
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t u = value.at(i).unicode();
        if (u == u'"') {
            const bool last = i + 1 == value.size();
            // Three bare quotes in a row would end the string, so a"""b is written as a""\"b. A
            // final quote is escaped too, as it would otherwise run into the closing delimiter.
            if (quotesInRow == 2 || last) {
                out += QLatin1String("\\\"");
                quotesInRow = 0;
            } else {
                out += QLatin1Char('"');
                ++quotesInRow;
            }
            continue;
        }
        // Any other character breaks the run, so quotes that are apart stay bare.
        quotesInRow = 0;
        if (u == u'\\') out += QLatin1String("\\\\");
        else if (u == u'\n' || u == u'\t') out += QChar(u);
        else if (isControl(u)) appendControlEscape(out, u);
        else out += value.at(i);
    }
    out += QLatin1String("\"\"\"");
    return out;
}

QString string(const QString& value) {
    return value.contains(QLatin1Char('\n')) ? multiLineString(value) : basicString(value);
}

// A quoted key is always single-line, since TOML allows no multi-line keys; a line feed in it
// becomes \n.
QString key(const QString& key) { return isBareKey(key) ? key : basicString(key); }

QString keyPath(const QStringList& parts) {
    QStringList keys;
    keys.reserve(parts.size());
    // Quoting each part before joining keeps a dot inside a part from splitting it: the parts a.b
    // and c give "a.b".c.
    for (const QString& p : parts) keys << key(p);
    return keys.join(QLatin1Char('.'));
}

QString stringArray(const QStringList& values) {
    QStringList items;
    items.reserve(values.size());
    // Elements with line feeds stay on one line as well, because string() is not used here.
    for (const QString& v : values) items << basicString(v);
    return QLatin1Char('[') + items.join(QLatin1String(", ")) + QLatin1Char(']');
}

}  // namespace qn::tomltext
