// The readers of structure in the user's files that run before any parser or converter:
// a zip archive's directory and a property list's nesting. Each reads only within the
// bytes, whatever counts and offsets they hold, and never calls itself for a level.

#include <gtest/gtest.h>

#include <QList>
#include <QtEndian>

#include "core/PlistDepth.h"
#include "core/ZipDirectory.h"

namespace qn {
namespace {

QByteArray le16(quint16 v) {
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
QByteArray le32(quint32 v) {
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
QByteArray le64(quint64 v) {
    QByteArray b(8, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// The classic end record: `entries` entries, the directory of `size` bytes at `offset`.
QByteArray endRecord(quint16 entries, quint32 size, quint32 offset) {
    return le32(0x06054b50) + le16(0) + le16(0) + le16(entries) + le16(entries) + le32(size) + le32(offset) + le16(0);
}

// A directory entry for `name`, unpacking to `size` bytes (through a zip64 extra field
// when `size64` is given), encrypted when `flags` has bit 0.
QByteArray entry(const QByteArray& name, quint32 size, quint16 flags = 0, std::optional<quint64> size64 = {}) {
    const QByteArray extra = size64 ? le16(0x0001) + le16(8) + le64(*size64) : QByteArray();
    return le32(0x02014b50) + le16(20) + le16(20) + le16(flags) + le16(0) + le32(0) + le32(0) + le32(0) +
           le32(size64 ? 0xFFFFFFFF : size) + le16(quint16(name.size())) + le16(quint16(extra.size())) + le16(0) +
           le16(0) + le16(0) + le32(0) + le32(0) + name + extra;
}

// An archive of no members but the directory of `entries` (they need no local records
// here: only the directory is read).
QByteArray archive(const QList<QByteArray>& entries) {
    QByteArray dir;
    for (const QByteArray& e : entries) dir += e;
    return dir + endRecord(quint16(entries.size()), quint32(dir.size()), 0);
}

TEST(ZipDirectory, DamagedDirectoriesAreRefusedAndSoundOnesRead) {
    const QByteArray two = archive({entry("word/document.xml", 1000), entry("word/styles.xml", 24)});
    // A zip64 end record pointing outside the file, behind its locator.
    const auto zip64End = [](quint64 end64) {
        return le32(0x07064b50) + le32(0) + le64(end64) + le32(1) + endRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    };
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

// A binary list of `depth` arrays, each holding the next `fanout` times (the last one
// empty), with `width`-byte references and offsets.
QByteArray nestedBinaryList(int depth, int width = 4, int fanout = 1) {
    const auto big = [width](quint64 v) {
        QByteArray b;
        for (int i = width - 1; i >= 0; --i) b += char((v >> (8 * i)) & 0xFF);
        return b;
    };
    QByteArray out = "bplist00";
    QList<quint64> offsets;
    for (int i = 0; i < depth; ++i) {
        offsets << quint64(out.size());
        out += i + 1 < depth ? char(0xA0 | fanout) + big(quint64(i) + 1).repeated(fanout) : QByteArray(1, char(0xA0));
    }
    const quint64 table = quint64(out.size());
    for (const quint64 o : offsets) out += big(o);
    QByteArray trailer(6, '\0');
    trailer += char(width);
    trailer += char(width);
    for (const quint64 v : {quint64(depth), quint64(0), table}) {
        QByteArray b(8, '\0');
        qToBigEndian(v, b.data());
        trailer += b;
    }
    return out + trailer;
}

QByteArray nestedXmlList(int depth) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">" +
           QByteArray("<array>").repeated(depth) + "<string>a > b</string>" + QByteArray("</array>").repeated(depth) +
           "</plist>\n";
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
    for (qsizetype n = 0; n <= small.size(); ++n) (void)plistNesting(QByteArray(small.constData(), n), kBound);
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
