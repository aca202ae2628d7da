/*
 * Checks the 26-character ids: ten characters of milliseconds followed by two random parts of
 * eight, five bits to a character. The encoder is tested with fixed numbers, while the generator
 * is tested through properties of its output, since its random parts can't be predicted. Tests
 * that need a known time replace the source behind Clock, which is shared state, and the fixture
 * clears it afterwards. Text order has to equal time order, and several tests rest on that.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "blocks/Ulid.h"
#include "core/Clock.h"

namespace qn {
namespace {

// A character's index is its five-bit value, so Z is 31. The characters stand in ascending code
// order, which is why comparing two ids as text compares their numbers.
const QString kAlphabet = QStringLiteral("0123456789ABCDEFGHJKMNPQRSTVWXYZ");

bool wellFormed(const QString& id) {
    if (id.size() != 26) return false;
    for (QChar c : id) {
        if (!kAlphabet.contains(c)) return false;
    }
    return true;
}

QDateTime atMs(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

class UlidClock : public testing::Test {
protected:
    // The source outlives a single test; left in place, a fixed time would leak into the tests
    // that run next.
    void TearDown() override { Clock::setSource({}); }
    static void setNow(qint64 ms) {
        // The time is captured by value because the function is called after setNow has returned.
        Clock::setSource([ms] { return atMs(ms); });
    }
};

TEST(Ulid, EncodesTimeThenTwoRandomParts) {
    struct Case {
        quint64 t, r1, r2;
        const char* expected;
    };
    // 31 still fits the tenth character as Z, and 32 carries into the ninth. For
    // 0x0123456789ABCDEF the low 40 bits are 0x6789ABCDEF, which splits into 12, 30, 4, 26, 23,
    // 19, 15, 15, or CY4TQKFF.
    const Case cases[] = {
        {0, 0, 0, "00000000000000000000000000"},
        {1, 0, 0, "00000000010000000000000000"},
        {31, 0, 0, "000000000Z0000000000000000"},
        {32, 0, 0, "00000000100000000000000000"},
        {1469918176385, 0, 0, "01ARYZ6S410000000000000000"},
        // Only the low 50 bits of the time and the low 40 bits of each random number.
        {(quint64(1) << 50) - 1, 0, 0, "ZZZZZZZZZZ0000000000000000"},
        {quint64(1) << 50, 0, 0, "00000000000000000000000000"},
        {(quint64(1) << 50) + 32, 0, 0, "00000000100000000000000000"},
        {0, (quint64(1) << 40) - 1, 0, "0000000000ZZZZZZZZ00000000"},
        {0, quint64(1) << 40, quint64(1) << 40, "00000000000000000000000000"},
        {0, 0, 0x0123456789ABCDEF, "000000000000000000CY4TQKFF"},
        {0, ~quint64(0) - 1, ~quint64(0) - 1, "0000000000ZZZZZZZYZZZZZZZY"},
        {1700000000123, 10, 17, "01HF7YAT3V0000000A0000000H"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ULID::encode(c.t, c.r1, c.r2).toStdString(), c.expected) << c.t << " " << c.r1 << " " << c.r2;
    }
}

TEST(Ulid, LaterMillisecondsSortLaterWhateverTheRandomParts) {
    const quint64 times[] = {0, 1, 31, 32, 33, 1023, 1024, 999'999'999, 1'000'000'000, 1469918176385,
                             1700000000123, (quint64(1) << 50) - 1};
    for (std::size_t i = 0; i + 1 < std::size(times); ++i) {
        // The worst case for the order: the earlier id gets the highest random parts and the later
        // one the lowest, so the time part alone must decide.
        const QString earlier = ULID::encode(times[i], ~quint64(0), ~quint64(0));
        const QString later = ULID::encode(times[i + 1], 0, 0);
        EXPECT_LT(earlier, later) << times[i] << " vs " << times[i + 1];
    }
}

TEST(Ulid, GeneratedIdsAreWellFormedAndDistinct) {
    QSet<QString> seen;
    for (int i = 0; i < 20000; ++i) {
        const QString id = ULID::generate();
        ASSERT_TRUE(wellFormed(id)) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 20000);
}

TEST_F(UlidClock, TimePartFollowsTheClock) {
    struct Case {
        qint64 ms;
        const char* prefix;
    };
    // Without the floor at zero, -5000 would wrap to a huge number whose low 50 bits start with
    // seven Zs, and such an id would sort after those of today.
    const Case cases[] = {
        {0, "0000000000"},
        {1, "0000000001"},
        {32, "0000000010"},
        {1469918176385, "01ARYZ6S41"},
        {-5000, "0000000000"},  // a clock before 1970 reads as the epoch
    };
    for (const Case& c : cases) {
        setNow(c.ms);
        const QString id = ULID::generate();
        EXPECT_TRUE(wellFormed(id)) << id.toStdString();
        EXPECT_EQ(id.left(10).toStdString(), c.prefix) << c.ms;
    }
}

TEST_F(UlidClock, IdsASecondApartSortInCreationOrder) {
    qint64 now = 1700000000000;
    QString previous;
    for (int i = 0; i < 50; ++i) {
        setNow(now);
        const QString id = ULID::generate();
        if (!previous.isEmpty()) {
            EXPECT_LT(previous, id);
        }
        previous = id;
        // Steps alternate between 1000 ms and 1 ms, so the order must hold for neighbouring
        // milliseconds too. Within one millisecond no order is checked.
        now += (i % 2 == 0) ? 1000 : 1;
    }
}

TEST_F(UlidClock, SameMillisecondStillGivesDistinctRandomParts) {
    setNow(1700000000000);
    QSet<QString> seen;
    // Every random position must take more than one value, so both random numbers
    // reach the text.
    QList<QSet<QChar>> perPosition(16);
    for (int i = 0; i < 2000; ++i) {
        const QString id = ULID::generate();
        EXPECT_EQ(id.left(10), QStringLiteral("01HF7YAT00"));
        seen.insert(id);
        for (int p = 0; p < 16; ++p) perPosition[p].insert(id[10 + p]);
    }
    EXPECT_EQ(seen.size(), 2000);
    // A position can show 32 characters, and 2000 draws should bring nearly all of them. If one of
    // its five bits were stuck, at most 16 could appear, so the limit catches that as well.
    for (int p = 0; p < 16; ++p) EXPECT_GT(perPosition[p].size(), 16) << "position " << 10 + p;
}

}  // namespace
}  // namespace qn
