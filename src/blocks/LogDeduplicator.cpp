#include "blocks/LogDeduplicator.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <array>
#include <vector>

namespace qn {

namespace {

// The six stamp patterns, applied in this order. \d, \s, \w and \b follow Unicode's
// character properties, as ICU reads them.
const std::array<QRegularExpression, 6>& timestampPatterns() {
    // One set per thread: a long text is de-duplicated on a worker.
    thread_local const std::array<QRegularExpression, 6> patterns = [] {
        const auto opts = QRegularExpression::UseUnicodePropertiesOption;
        std::array<QRegularExpression, 6> p{
            // ISO 8601 date and time, optional fraction and zone.
            QRegularExpression(QStringLiteral(R"(\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:?\d{2})?)"),
                               opts),
            // Syslog stamp: month, day, time.
            QRegularExpression(QStringLiteral(R"([A-Z][a-z]{2}\s{1,2}\d{1,2}\s+\d{2}:\d{2}:\d{2})"), opts),
            // Bracketed ISO stamp up to the closing bracket.
            QRegularExpression(QStringLiteral(R"(\[\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}[^\]]*\])"), opts),
            // Time of day, optional fraction.
            QRegularExpression(QStringLiteral(R"(\b\d{2}:\d{2}:\d{2}(\.\d+)?\b)"), opts),
            // Epoch seconds: ten digits starting with 1, optional fraction.
            QRegularExpression(QStringLiteral(R"(\b1\d{9}(\.\d+)?\b)"), opts),
            // Bracketed counter or process number not attached to a word character.
            QRegularExpression(QStringLiteral(R"((?<!\w)\[\d+\](?!\w))"), opts),
        };
        for (auto& re : p) re.optimize();
        return p;
    }();
    return patterns;
}

bool isTrimmed(QChar c) {
    switch (c.unicode()) {
    case ' ':
    case '\t':
    case ':':
    case '-':
    case '|':
    case '[':
    case ']':
        return true;
    default:
        return false;
    }
}

QStringView trimKey(QStringView s) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && isTrimmed(s[b])) ++b;
    while (e > b && isTrimmed(s[e - 1])) --e;
    return s.sliced(b, e - b);
}

}  // namespace

QString LogDeduplicator::rawValue(Mode mode) {
    return mode == Mode::exact ? QStringLiteral("exact") : QStringLiteral("normalized");
}

std::optional<LogDeduplicator::Mode> LogDeduplicator::modeFromRaw(QStringView text) {
    if (text == u"exact") return Mode::exact;
    if (text == u"normalized") return Mode::normalized;
    return std::nullopt;
}

qint64 LogDeduplicator::Result::compressionPct() const {
    if (originalCount <= 0) return 0;
    const double pct = static_cast<double>(originalCount - keptCount) / static_cast<double>(originalCount) * 100.0;
    return static_cast<qint64>(pct);
}

QString LogDeduplicator::Result::summary() const {
    return QStringLiteral("%1 duplicate lines removed (%2% reduction), %3 unique lines kept")
        .arg(originalCount - keptCount)
        .arg(compressionPct())
        .arg(keptCount);
}

QString LogDeduplicator::normalizeKey(QStringView line, Mode mode) {
    if (mode == Mode::exact) return line.toString();
    // Cheap necessary conditions, read once from the line: removing text never adds a
    // character, so a pattern whose literal is missing cannot match later either.
    bool colon = false, bracket = false, one = false;
    for (QChar c : line) {
        const char16_t u = c.unicode();
        colon |= u == ':';
        bracket |= u == '[';
        one |= u == '1';
    }
    if (!colon && !bracket && !one) return trimKey(line).toString();
    const auto& p = timestampPatterns();
    QString s = line.toString();
    if (colon) s.remove(p[0]);
    if (colon) s.remove(p[1]);
    if (bracket) s.remove(p[2]);
    if (colon) s.remove(p[3]);
    if (one) s.remove(p[4]);
    if (bracket) s.remove(p[5]);
    return trimKey(s).toString();
}

LogDeduplicator::Result LogDeduplicator::deduplicate(QStringView text, Mode mode) {
    // Lines as views into the text.
    std::vector<QStringView> lines;
    lines.reserve(static_cast<size_t>(text.count(u'\n')) + 1);
    qsizetype start = 0;
    while (true) {
        const qsizetype nl = text.indexOf(u'\n', start);
        if (nl < 0) {
            lines.push_back(text.sliced(start));
            break;
        }
        lines.push_back(text.sliced(start, nl - start));
        start = nl + 1;
    }
    if (lines.back().isEmpty()) lines.pop_back();

    struct Entry {
        QStringView line;
        qint64 count;
    };
    std::vector<Entry> entries;
    entries.reserve(lines.size());

    if (mode == Mode::exact) {
        QHash<QStringView, qsizetype> index;
        index.reserve(static_cast<qsizetype>(lines.size()));
        for (QStringView line : lines) {
            auto it = index.constFind(line);
            if (it != index.constEnd()) {
                ++entries[static_cast<size_t>(*it)].count;
            } else {
                index.insert(line, static_cast<qsizetype>(entries.size()));
                entries.push_back({line, 1});
            }
        }
    } else {
        QHash<QString, qsizetype> index;
        index.reserve(static_cast<qsizetype>(lines.size()));
        for (QStringView line : lines) {
            QString key = normalizeKey(line, mode);
            auto it = index.constFind(key);
            if (it != index.constEnd()) {
                ++entries[static_cast<size_t>(*it)].count;
            } else {
                index.insert(std::move(key), static_cast<qsizetype>(entries.size()));
                entries.push_back({line, 1});
            }
        }
    }

    Result result;
    result.originalCount = static_cast<qint64>(lines.size());
    result.keptCount = static_cast<qint64>(entries.size());
    qsizetype size = 0;
    for (const Entry& e : entries) size += e.line.size() + 1 + (e.count > 1 ? 24 : 0);
    result.text.reserve(size);
    bool first = true;
    for (const Entry& e : entries) {
        if (!first) result.text += u'\n';
        first = false;
        result.text += e.line;
        if (e.count > 1) {
            result.text += QStringLiteral("  [×");
            result.text += QString::number(e.count);
            result.text += u']';
        }
    }
    return result;
}

}  // namespace qn
