// The readers of structure in the user's files that run before any parser or converter:
// a zip archive's directory and a property list's nesting. Each reads only within the
// bytes, whatever counts and offsets they hold, and never calls itself for a level.

#include <gtest/gtest.h>

#include <QList>
#include <QtEndian>

#include "core/PlistDepth.h"
#include "core/ZipDirectory.h"
#include "support/HostileFiles.h"

namespace qn {
namespace {

using namespace test::hostile;

TEST(ZipDirectory, DamagedDirectoriesAreRefusedAndSoundOnesRead) {
    const QByteArray two = archive({entry("word/document.xml", 1000), entry("word/styles.xml", 24)});
    struct Case {
        const char* what;
        QByteArray bytes;
        std::optional<quint64> entries;  // nothing: refused
        quint64 unpacked = 0;
        bool encrypted = false;
    };
    const QList<Case> cases{
        {"nothing", QByteArray(), {}},
        {"shorter than an end record", endRecord(0, 0, 0).left(21), {}},
        {"22 bytes counting entries that are not there", endRecord(3, 138, 0), {}},
        {"22 bytes with the directory past the end", endRecord(1, 46, 0x7FFFFFF0), {}},
        {"30 bytes with an offset near the end", QByteArray("PK\x03\x04xxxx", 8) + endRecord(1, 46, 20), {}},
        {"zip64 at 42 bytes pointing outside", zip64End(0xFFFFFFFFFFFFFF00ull), {}},
        {"zip64 pointing at its own locator", zip64End(0), {}},
        {"an entry whose name runs past the end", two.left(40) + endRecord(1, 46, 0), {}},
        {"an entry count past the entries", two.left(two.size() - 22) + endRecord(3, 0, 0), {}},
        {"a zip64 size without its field", archive({entry("a", 0xFFFFFFFF)}), {}},
        {"an empty archive", endRecord(0, 0, 0), 0},
        {"two entries", two, 2, 1024},
        {"an archive comment after the end record", two.left(two.size() - 2) + le16(5) + "hello", 2, 1024},
        {"an encrypted member", archive({entry("xl/worksheets/sheet1.xml", 7, 0x0001)}), 1, 7, true},
        {"a zip64 size", archive({entry("big.xml", 0, 0, quint64(5) << 32)}), 1, quint64(5) << 32},
        {"sizes that add up past 64 bits",
         archive({entry("a", 0, 0, ~quint64(0)), entry("b", 0, 0, ~quint64(0))}), 2, ~quint64(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<ZipDirectory> dir = readZipDirectory(c.bytes);
        ASSERT_EQ(dir.has_value(), c.entries.has_value());
        if (!dir) continue;
        EXPECT_EQ(dir->entries, *c.entries);
        EXPECT_EQ(dir->unpackedBytes, c.unpacked);
        EXPECT_EQ(dir->encrypted, c.encrypted);
    }
}

// Every cut of a sound archive, and every one of its bytes changed, is read without a
// read outside it (the test build checks every access).
TEST(ZipDirectory, EveryCutOrChangedByteStaysWithinTheBytes) {
    const QByteArray sound = archive({entry("word/document.xml", 1000), entry("b", 0, 0, 77)});
    for (qsizetype n = 0; n <= sound.size(); ++n) {
        // Copied, so that a read past the cut is a read past the allocation.
        const QByteArray cut(sound.constData(), n);
        const auto dir = readZipDirectory(cut);
        if (n < sound.size()) {
            EXPECT_FALSE(dir && dir->entries == 2) << n;
        }
    }
    for (qsizetype i = 0; i < sound.size(); ++i) {
        for (const char value : {'\x00', '\x7f', '\xff'}) {
            QByteArray changed = sound;
            changed[i] = value;
            (void)readZipDirectory(changed);
        }
    }
}

TEST(PlistDepth, NestingPastTheBoundIsFoundWithoutFollowingIt) {
    constexpr int kBound = 128;
    struct Case {
        const char* what;
        QByteArray bytes;
        PlistNesting expected;
    };
    const QList<Case> cases{
        {"binary at the bound", nestedBinaryList(kBound), PlistNesting::within},
        {"binary one past it", nestedBinaryList(kBound + 1), PlistNesting::tooDeep},
        {"binary 100,000 deep", nestedBinaryList(100'000), PlistNesting::tooDeep},
        {"binary with two-byte references", nestedBinaryList(kBound + 1, 2), PlistNesting::tooDeep},
        {"XML at the bound", nestedXmlList(kBound), PlistNesting::within},
        {"XML one past it", nestedXmlList(kBound + 1), PlistNesting::tooDeep},
        {"XML 100,000 deep", nestedXmlList(100'000), PlistNesting::tooDeep},
        {"XML with self-closed arrays", "<plist>" + QByteArray("<array/>").repeated(1000) + "</plist>",
         PlistNesting::within},
        {"XML cut inside a tag", nestedXmlList(3).left(60), PlistNesting::malformed},
        {"binary cut short", nestedBinaryList(3).left(20), PlistNesting::malformed},
        {"binary of one empty array", nestedBinaryList(1), PlistNesting::within},
        // Each array twice in the one before: 2^100 paths, each object judged once.
        {"binary shared 100 deep", nestedBinaryList(100, 4, 2), PlistNesting::within},
        {"binary shared 200 deep", nestedBinaryList(200, 4, 2), PlistNesting::tooDeep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(plistNesting(c.bytes, kBound), c.expected);
    }

    // An array holding itself is a loop, not a depth.
    QByteArray loop = nestedBinaryList(2);
    loop[12] = 0;  // the first array's reference now names itself
    EXPECT_EQ(plistNesting(loop, kBound), PlistNesting::malformed);
    // A reference past the objects, and a count that runs past the table.
    QByteArray outside = nestedBinaryList(2);
    outside[12] = char(0x7F);
    EXPECT_EQ(plistNesting(outside, kBound), PlistNesting::malformed);
    QByteArray counted = nestedBinaryList(2);
    counted[8] = char(0xAE);
    EXPECT_EQ(plistNesting(counted, kBound), PlistNesting::malformed);
    // Every cut and every changed byte of a small list stays within it.
    const QByteArray small = nestedBinaryList(4);
    for (qsizetype n = 0; n <= small.size(); ++n)
        (void)plistNesting(QByteArray(small.constData(), n), kBound);
    for (qsizetype i = 0; i < small.size(); ++i) {
        for (const char value : {'\x00', '\x0f', '\x7f', '\xff'}) {
            QByteArray changed = small;
            changed[i] = value;
            (void)plistNesting(changed, kBound);
        }
    }
}

}  // namespace
}  // namespace qn
