#include "config/TomlText.h"

namespace qn::tomltext {

namespace {

void appendEscaped(QString& out, const QString& value, bool keepLineFeeds) {
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\b': out += QLatin1String("\\b"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        case u'\f': out += QLatin1String("\\f"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\n':
            if (keepLineFeeds) out += QLatin1Char('\n');
            else out += QLatin1String("\\n");
            break;
        default:
            if (u < 0x20 || u == 0x7F) {
                out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
            } else {
                out += c;
            }
        }
    }
}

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
    appendEscaped(out, value, false);
    out += QLatin1Char('"');
    return out;
}

QString string(const QString& value) {
    if (!value.contains(QLatin1Char('\n'))) return basicString(value);
    QString out;
    out.reserve(value.size() + 8);
    // The line feed right after the opening delimiter is dropped by every reader; the
    // value's own leading line feeds come after it and survive.
    out += QLatin1String("\"\"\"\n");
    appendEscaped(out, value, true);
    out += QLatin1String("\"\"\"");
    return out;
}

QString key(const QString& key) { return isBareKey(key) ? key : basicString(key); }

QString keyPath(const QStringList& parts) {
    QStringList keys;
    keys.reserve(parts.size());
    for (const QString& p : parts) keys << key(p);
    return keys.join(QLatin1Char('.'));
}

QString stringArray(const QStringList& values) {
    QStringList items;
    items.reserve(values.size());
    for (const QString& v : values) items << basicString(v);
    return QLatin1Char('[') + items.join(QLatin1String(", ")) + QLatin1Char(']');
}

QString stringLine(const QString& k, const QString& value) {
    return key(k) + QLatin1String(" = ") + string(value) + QLatin1Char('\n');
}

QString stringArrayLine(const QString& k, const QStringList& values) {
    return key(k) + QLatin1String(" = ") + stringArray(values) + QLatin1Char('\n');
}

}  // namespace qn::tomltext
