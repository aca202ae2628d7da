/*
 * Prepares text for the MCP log and appends it. Both writers pass their text through
 * logSafeText(), which walks it one code point at a time, and then hand the finished line to
 * appendPrivateLogLine(). withoutEnvValues() is a separate step that the writers do not perform,
 * so a caller has to apply it first.
 */
#include "mcp/MCPLog.h"

#include <QChar>
#include <QFile>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <mutex>

#include "config/Config.h"
#include "core/Clock.h"
#include "core/Files.h"

namespace qn {
namespace {

bool shownAsEscape(char32_t codePoint) {
    switch (QChar::category(codePoint)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:  // a half of a pair, alone
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            return false;
    }
}

QString escaped(char32_t codePoint) {
    switch (codePoint) {
        case '\n':
            return QStringLiteral("\\n");
        case '\r':
            return QStringLiteral("\\r");
        case '\t':
            return QStringLiteral("\\t");
        default:
            break;
    }
    // Two padded digits below 0x100, so U+0007 gives "\x07"; longer codes vary in length and need
    // the braces to mark their end.
    if (codePoint < 0x100) return QStringLiteral("\\x%1").arg(uint(codePoint), 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u{%1}").arg(uint(codePoint), 0, 16);
}

}  // namespace

QString logSafeText(QStringView text, qsizetype maxChars) {
    QString out;
    out.reserve(std::min(text.size(), maxChars) + 16);
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        qsizetype width = 1;
        char32_t codePoint = c.unicode();
        // A full pair is handled as one piece, so the cut cannot split it; a lone half keeps its
        // own value and is escaped.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(c, text[i + 1]);
            width = 2;
        }
        const QString piece = shownAsEscape(codePoint) ? escaped(codePoint) : text.mid(i, width).toString();
        // Measured after escaping, so no escape is cut in half: with maxChars 5, "abcd\n" stops at
        // "abcd", since 4 + 2 exceeds 5, and 1 character is reported as left.
        if (out.size() + piece.size() > maxChars) break;
        out += piece;
        i += width;
    }
    if (i < text.size()) out += QStringLiteral("… (%1 more characters)").arg(text.size() - i);
    return out;
}

QString withoutEnvValues(QString text, const QMap<QString, QString>& env) {
    constexpr qsizetype kShortestHiddenValue = 6;
    QStringList values;
    for (const QString& value : env) {
        // The bound also keeps out empty values, which replace() would match at every position.
        if (value.size() >= kShortestHiddenValue) values.append(value);
    }
    // Longest first, so that a value holding another is hidden whole.
    std::sort(values.begin(), values.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& value : std::as_const(values)) text.replace(value, QStringLiteral("[redacted]"));
    return text;
}

QString defaultMCPLogPath() {
    return Config::dataDir() + QStringLiteral("/logs/mcp.log");
}

void appendToMCPLog(const QString& logPath, const QString& text) {
    if (logPath.isEmpty()) return;
    // Converted to UTC because the " +0000" below is fixed text.
    const QString stamp = Clock::now().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    appendPrivateLogLine(
        logPath, QLatin1Char('[') + stamp + QStringLiteral(" +0000] ") + logSafeText(text, kMaxLogLineChars));
}

void mcpLog(const QString& logPath, const QString& text) {
    if (logPath.isEmpty()) return;
    {
        static std::mutex mutex;
        static QSet<QString> prepared;
        std::lock_guard lock(mutex);
        if (!prepared.contains(logPath)) {
            // Noted even when no file exists yet, so the check runs once per path. The lock covers
            // only this set and the permissions; the append comes after its release.
            prepared.insert(logPath);
            if (QFile::exists(logPath)) QFile::setPermissions(logPath, kPrivateFile);
        }
    }
    appendPrivateLogLine(logPath, QStringLiteral("[ExternalMCP] ") + logSafeText(text, kMaxLogLineChars));
}

}  // namespace qn
