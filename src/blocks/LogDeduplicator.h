#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace qn {

// Shrinks log text by removing repeated lines: the first occurrence of every distinct
// line stays where it first appeared and is marked "  [×N]" when it occurred N ≥ 2
// times. Lines are compared exactly or after removing time stamps and bracketed
// counters. Pure; safe from any thread at once (the patterns are compiled once per
// process and only read afterwards).
class LogDeduplicator {
public:
    LogDeduplicator() = delete;

    enum class Mode { exact, normalized };

    // "exact" or "normalized".
    static QString rawValue(Mode mode);
    static std::optional<Mode> modeFromRaw(QStringView text);

    struct Result {
        QString text;             // output lines joined by "\n", none after the last
        qint64 originalCount = 0; // input lines (one empty last line dropped)
        qint64 keptCount = 0;     // distinct lines in `text`

        // Share of removed lines in whole percent, truncated; 0 without input lines.
        qint64 compressionPct() const;
        // "<removed> duplicate lines removed (<pct>% reduction), <kept> unique lines kept"
        QString summary() const;
    };

    // Splits at "\n" only ("\r" stays part of its line), drops one empty last line,
    // groups the lines by key and joins the kept lines. Never fails.
    static Result deduplicate(QStringView text, Mode mode);

    // The comparison key of one line: the line itself in exact mode; in normalized
    // mode the line with the six stamp patterns removed in order, then trimmed of
    // " \t:-|[]" at both ends.
    static QString normalizeKey(QStringView line, Mode mode);
};

}  // namespace qn
