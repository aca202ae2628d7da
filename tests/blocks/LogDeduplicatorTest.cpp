/*
 * Checks how a log is cut into lines, how lines with equal keys merge into the first of them, and
 * how the merged result is counted and worded. The mode decides the key: the exact one compares
 * lines as they stand, the normalized one first removes time stamps and bracketed counters. Some
 * tests look at the key alone, others at the text built from it, so a changed stamp pattern can
 * show up in both. The kept text is the first line itself, not its key.
 */
#include <gtest/gtest.h>

#include <QString>

#include "blocks/LogDeduplicator.h"

using namespace qn;
using Mode = LogDeduplicator::Mode;

namespace {
QString dedup(const QString& text, Mode mode) { return LogDeduplicator::deduplicate(text, mode).text; }
QString key(const QString& line) { return LogDeduplicator::normalizeKey(line, Mode::normalized); }
}  // namespace

TEST(LogDeduplicator, EmptyTextReportsNothing) {
    // Cutting an empty string at line feeds could yield one empty line; the count must still be 0.
    // The percentage then has no lines to divide by and is pinned to 0.
    const auto r = LogDeduplicator::deduplicate(u"", Mode::normalized);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.originalCount, 0);
    EXPECT_EQ(r.keptCount, 0);
    EXPECT_EQ(r.compressionPct(), 0);
    EXPECT_EQ(r.summary(), "0 duplicate lines removed (0% reduction), 0 unique lines kept");
}

TEST(LogDeduplicator, SplitsAtLineFeedsAndCountsRepeats) {
    // The final line feed adds no fourth line, so 3 lines go in and 2 stay: 1 * 100 / 3 gives 33.
    // The repeat count lands on the first "a", which keeps its place before "b".
    const auto r = LogDeduplicator::deduplicate(u"a\nb\na\n", Mode::exact);
    EXPECT_EQ(r.text, QStringLiteral("a  [×2]\nb"));
    EXPECT_EQ(r.originalCount, 3);
    EXPECT_EQ(r.keptCount, 2);
    EXPECT_EQ(r.compressionPct(), 33);  // truncated, not rounded
    EXPECT_EQ(r.summary(), "1 duplicate lines removed (33% reduction), 2 unique lines kept");

    const struct {
        const char* in;
        const char* out;
        qint64 lines;
    } cases[] = {
        {"a\n\nb\n\nc", "a\n  [×2]\nb\nc", 5},  // empty lines collapse into the first
        {"x\ny", "x\ny", 2},
        {"x\ny\n", "x\ny", 2},  // one trailing empty line is dropped
        {"x\n\n", "x\n", 2},    // only one
        {"a\r\na", "a\r\na", 2},  // a carriage return is part of its line
    };
    // None of these inputs holds a stamp, so both modes must agree. That includes "a\r" and "a",
    // whose keys have to differ in normalized mode too.
    for (Mode mode : {Mode::exact, Mode::normalized}) {
        for (const auto& c : cases) {
            const auto res = LogDeduplicator::deduplicate(QString::fromUtf8(c.in), mode);
            EXPECT_EQ(res.text, QString::fromUtf8(c.out)) << c.in;
            EXPECT_EQ(res.originalCount, c.lines) << c.in;
        }
    }
    // Two of three removed: 66, not 67.
    EXPECT_EQ(LogDeduplicator::deduplicate(u"z\nz\nz", Mode::exact).compressionPct(), 66);
}

TEST(LogDeduplicator, NormalizedKeysDropStampsAndCounters) {
    // Blanks left at the ends of a key go, as after "jan  2", but inner ones stay: cutting the
    // time out of "at 10:00:00.5 ok" leaves two blanks.
    const struct {
        const char* line;
        const char* key;
    } cases[] = {
        {"2024-01-02T10:00:00Z ERROR disk full", "ERROR disk full"},
        {"2024-01-02 10:00:05.123+02:00 ERROR disk full", "ERROR disk full"},
        {"[2024-01-02 10:00:00] GET /", "GET /"},
        {"[2024-01-02 10:00:00,123] x", ",123] x"},  // the ISO pattern runs before the bracketed one
        {"Jan  2 10:00:00 host app[123]: started", "host app[123]: started"},
        {"[42] retry", "retry"},
        {"1709294400 tick", "tick"},
        {"1709294400.125 tick", "tick"},
        {"1709294400123 tick", "1709294400123 tick"},  // 13-digit milliseconds stay
        {"at 10:00:00.5 ok", "at  ok"},
        {"---", ""},
        {"Case: jan  2 10:00:00", "Case: jan  2"},  // the month must start upper-case
    };
    for (const auto& c : cases) EXPECT_EQ(key(QString::fromUtf8(c.line)), QString::fromUtf8(c.key)) << c.line;
    // Exact mode keeps the line as it is, blanks included.
    EXPECT_EQ(LogDeduplicator::normalizeKey(u" a ", Mode::exact), " a ");
}

TEST(LogDeduplicator, NormalizedModeMergesTheSameMessageAtDifferentTimes) {
    const QString log = QStringLiteral(
        "2024-01-02T10:00:00Z ERROR disk full\n"
        "2024-01-02 10:00:05.123+02:00 ERROR disk full\n"
        "10:00:07 INFO ok\n"
        "10:00:08 INFO ok\n");
    EXPECT_EQ(dedup(log, Mode::normalized),
              QStringLiteral("2024-01-02T10:00:00Z ERROR disk full  [×2]\n10:00:07 INFO ok  [×2]"));
    // All four lines differ as written, so exact mode gives the input back less its final line
    // feed.
    EXPECT_EQ(dedup(log, Mode::exact), log.chopped(1));
    // Lines that are nothing but a stamp share the empty key.
    EXPECT_EQ(dedup(QStringLiteral("10:00:00\n---\n10:00:01"), Mode::normalized), QStringLiteral("10:00:00  [×3]"));
}

TEST(LogDeduplicator, LargeCountsAreWrittenInFull) {
    QString log;
    for (int i = 0; i < 1000; ++i) log += QStringLiteral("same\n");
    EXPECT_EQ(dedup(log, Mode::exact), QStringLiteral("same  [×1000]"));
}

TEST(LogDeduplicator, ModesHaveTheirRawNames) {
    EXPECT_EQ(LogDeduplicator::rawValue(Mode::exact), "exact");
    EXPECT_EQ(LogDeduplicator::modeFromRaw(u"normalized"), Mode::normalized);
    // Raw names are matched with their case; an unknown one gives an empty optional, not a default
    // mode.
    EXPECT_FALSE(LogDeduplicator::modeFromRaw(u"Exact").has_value());
}
