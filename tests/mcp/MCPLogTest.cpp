/*
 * Checks how text is made fit for one log line and how the log is kept small when a server causes
 * many lines. logSafeText escapes control and direction characters and cuts long text with a count
 * of the rest. MCPLogGate writes to a file, folds runs of equal events into a first line and a
 * count, and limits the lines per time window. The gate tests use real time and read the file back
 * through the fixture, so the limits given to each gate decide which of its mechanisms can act.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>

#include "McpTestSupport.h"
#include "mcp/MCPLog.h"
#include "mcp/MCPLogGate.h"

using namespace std::chrono_literals;

namespace qn {
namespace {

// The rules work together: an escape counts at its written length against the limit, while the
// count of what was cut refers to characters of the input.
TEST(MCPLogText, EscapesWhatCouldBreakOrDisguiseALineAndCutsTheRest) {
    struct Case {
        QString text;
        qsizetype maxChars;
        QString expected;
    };
    const QString lf = QStringLiteral("\n");
    // Lengths are in UTF-16 units. "ab\ncd" with a limit of 3 stops after "ab", since the escape
    // needs two places and only one is left; the newline, c and d make 3 more. "a😀b" with a limit
    // of 2 stops after "a", since the emoji takes two units; those two and the b make 3 more.
    const Case cases[] = {
        {"tools/call", 200, "tools/call"},
        {"a\nb\r\tc", 200, "a\\nb\\r\\tc"},
        {"x" + lf + "[2020-01-01 00:00:00 +0000] QNMCP: forged", 200,
         "x\\n[2020-01-01 00:00:00 +0000] QNMCP: forged"},
        {QString("esc") + QChar(0x1b) + "[2K" + QChar(0x7f) + QChar(0x85) + QChar(0), 200,
         "esc\\x1b[2K\\x7f\\x85\\x00"},
        // Separators and direction overrides, and a tag character outside the first plane.
        {QString("l") + QChar(0x2028) + "p" + QChar(0x2029) + "r" + QChar(0x202e) + "t" +
             QString::fromUcs4(U"\U000E0041"),
         200, "l\\u{2028}p\\u{2029}r\\u{202e}t\\u{e0041}"},
        // Letters of any script, emoji and backslashes stay as they are.
        {QString::fromUtf8("ĉapelo → 日本 😀 a\\nb"), 200, QString::fromUtf8("ĉapelo → 日本 😀 a\\nb")},
        {QString(10, 'y'), 4, "yyyy… (6 more characters)"},
        // An escape is never cut in half, nor a pair of surrogates.
        {"ab\ncd", 3, "ab… (3 more characters)"},
        {QString::fromUtf8("a😀b"), 2, "a… (3 more characters)"},
    };
    for (const Case& c : cases) {
        // The second pass below uses the larger line limit because the added count makes a cut
        // text longer than maxChars; with maxChars it would be cut again.
        EXPECT_EQ(logSafeText(c.text, c.maxChars), c.expected) << c.text.toStdString();
        // Given again, it stays the same.
        EXPECT_EQ(logSafeText(logSafeText(c.text, c.maxChars), kMaxLogLineChars),
                  logSafeText(c.text, c.maxChars));
    }
    // 200,000 characters take no longer than the part kept.
    const QString huge = QString(200'000, 'x') + lf + "forged";
    // 200,000 + 1 + 6 = 200,007 characters, less the 200 kept, leaves 199,807.
    EXPECT_EQ(logSafeText(huge), QString(200, 'x') + "… (199807 more characters)");
}

class MCPLogGateTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    // Reads the file anew on each call, so a test can poll it while the gate is still open. The
    // time is cut off because it differs from run to run.
    QStringList lines() const {
        QStringList out;
        for (const QByteArray& line : test::readAll(path()).split('\n')) {
            // "[2026-03-05 14:07:09 +0000] " is 28 characters.
            if (!line.isEmpty()) out.append(QString::fromUtf8(line).mid(28));
        }
        return out;
    }
    // Nothing in the fixture creates the "logs" directory, so the gate also has to cope with its
    // absence.
    QString path() const { return dir_.filePath("logs/mcp.log"); }
    QTemporaryDir dir_;
};

TEST_F(MCPLogGateTest, CountsARunOfRepeatsAndWritesItsCountWhenItEnds) {
    // The three limits are lines per window, length of the window, and time until a running count
    // is reported. With an hour for both times, only the end of a run can write a count here.
    MCPLogGate gate(path(), "srv", {100, 1h, 1h});
    const auto summary = [](qint64 n) { return QStringLiteral("%1 more").arg(n); };
    // The first of these writes its line and the other 999 are counted. The one after "other"
    // makes it 1000.
    for (int i = 0; i < 1000; ++i) gate.repeat("a", "first a", summary);
    gate.write("other");  // between the repeats, which go on
    gate.repeat("a", "first a", summary);
    for (int i = 0; i < 5; ++i) gate.repeat("b", "first b", summary);
    // Another key ends the run of b, whose count of 4 is written first. The key a then starts
    // afresh with its new text, although it had a run before.
    gate.repeat("a", "first a again", summary);
    for (int i = 0; i < 3; ++i) gate.repeat("a", "first a again", summary);
    gate.endRun();
    // endRun wrote "3 more" and forgot the run, so the same key gives a full line again. It has no
    // repeats, so close adds no count.
    gate.repeat("a", "a after the end", summary);
    gate.close();
    EXPECT_EQ(lines(), (QStringList{"first a", "other", "1000 more", "first b", "4 more", "first a again",
                                    "3 more", "a after the end"}));
}

TEST_F(MCPLogGateTest, ReportsALongRunOnATimerAndGoesOnCounting) {
    MCPLogGate gate(path(), "srv", {100, 1h, 50ms});
    const auto summary = [](qint64 n) { return QStringLiteral("%1 more").arg(n); };
    gate.repeat("a", "first", summary);
    gate.repeat("a", "first", summary);
    gate.repeat("a", "first", summary);
    ASSERT_TRUE(test::waitUntil([&] { return lines().size() == 2; }));
    EXPECT_EQ(lines(), (QStringList{"first", "2 more"}));
    // The timer's report set the count back to zero but left the run open, so this repeat is
    // counted and not written as a first line. close then writes the rest.
    gate.repeat("a", "first", summary);
    gate.close();
    EXPECT_EQ(lines(), (QStringList{"first", "2 more", "1 more"}));
}

TEST_F(MCPLogGateTest, HoldsAServerToItsLinesPerWindowAndCountsWhatItDrops) {
    // Five lines per 300 ms. The "0 s" in the expected notice is that window in whole seconds.
    MCPLogGate gate(path(), "srv", {5, 300ms, 1h});
    QElapsedTimer window;
    window.start();
    for (int i = 0; i < 50; ++i) gate.write(QStringLiteral("line %1").arg(i));
    QStringList expected{
        "line 0",
        "line 1",
        "line 2",
        "line 3",
        "line 4",
        "'srv' caused more than 5 lines of this log within 0 s; its further lines are dropped and "
        "counted"};
    EXPECT_EQ(lines(), expected);
    // In the next window: the count of the dropped lines, then lines again.
    ASSERT_TRUE(test::waitUntil([&] { return window.elapsed() > 400; }));
    // The first write after the window has passed puts out the pending count, 50 - 5 = 45, ahead
    // of its own line.
    gate.write("next window");
    expected << "'srv': 45 more of its lines were dropped"
             << "next window";
    EXPECT_EQ(lines(), expected);
    // "next window" already used one of the five places, so four of these are written and 10 - 4 =
    // 6 dropped. With the notice and the final count that makes 6 lines; the earlier count of 45
    // takes no place of its own.
    for (int i = 0; i < 10; ++i) gate.write("again");
    gate.close();
    const QStringList last = lines().mid(expected.size());
    EXPECT_EQ(last.size(), 6) << last.join('\n').toStdString();
    EXPECT_EQ(last.last(), "'srv': 6 more of its lines were dropped");
}

}  // namespace
}  // namespace qn
