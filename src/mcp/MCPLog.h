#pragma once

#include <QMap>
#include <QString>
#include <QStringView>

namespace qn {

// The MCP log, "<data dir>/logs/mcp.log": the stdio transport's dated lines and the
// external host's "[ExternalMCP] " lines. The file is created with permissions 0600 and
// only appended to; a line that cannot be written is dropped silently. An empty path
// logs nothing. Environment values of servers are never passed here.
//
// Every line goes through logSafeText() on its way in, so that no text can break it into
// several lines or make it longer than kMaxLogLineChars; text a server wrote (a method
// name, an error message, a tool's name) is passed through it at its own place in the
// line, cut to kMaxServerTextChars, before it is put there.

// Longest line written, and longest piece of a server's own text in one.
constexpr qsizetype kMaxLogLineChars = 2000;
constexpr qsizetype kMaxServerTextChars = 200;

// `text` fit for one log line: control characters (line feeds and carriage returns
// included), line and paragraph separators and invisible format characters (direction
// overrides among them) are written as escapes ("\n", "\r", "\t", "\x1b", "\u{202e}"),
// and what the result would hold past `maxChars` characters is cut off and replaced by
// "… (N more characters)". Backslashes are kept as they are, so that text given twice
// comes out the same.
QString logSafeText(QStringView text, qsizetype maxChars = kMaxServerTextChars);

// `text` with every value of a server's environment in it replaced by "[redacted]", so
// that its tokens and keys never reach the log, not even when the server repeats one.
// Values shorter than 6 characters are too common to hide and stay. Applied before the
// text is cut, so that no part of a value is left at the cut.
QString withoutEnvValues(QString text, const QMap<QString, QString>& env);

// "<data dir>/logs/mcp.log" for the data directory in force now.
QString defaultMCPLogPath();

// Appends "[<UTC time as 2026-03-05 14:07:09 +0000>] <text>".
void appendToMCPLog(const QString& logPath, const QString& text);

// Appends "[ExternalMCP] <text>". On the first line for a path in this process an
// existing file is set to 0600.
void mcpLog(const QString& logPath, const QString& text);

}  // namespace qn
