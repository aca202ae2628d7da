// The readers of structure in the user's files that run before any parser or converter:
// a zip archive's directory and members, a compound file's directory, and what a
// property list expands to. Each reads only within
// the bytes, whatever counts and offsets they hold, and never calls itself for a level.

#include <gtest/gtest.h>

#include <QList>
#include <QtEndian>

#include "core/CompoundFile.h"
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

TEST(ZipDirectory, AMemberIsFoundByItsNameWithinTheBytes) {
    // Two members with local records: "a" of 3 bytes, then "META-INF/manifest.xml".
    const auto local = [](const QByteArray& name, const QByteArray& data) {
        return le32(0x04034b50) + le16(20) + le16(0) + le16(0) + le32(0) + le32(0) +
               le32(quint32(data.size())) + le32(quint32(data.size())) + le16(quint16(name.size())) +
               le16(0) + name + data;
    };
    const auto central = [](const QByteArray& name, quint32 size, quint32 offset) {
        QByteArray e = entry(name, size);
        e.replace(20, 4, le32(size));    // stored: as many bytes as unpacked
        e.replace(42, 4, le32(offset));  // where its local record is
        return e;
    };
    const QByteArray first = local("a", "abc");
    const QByteArray second = local("META-INF/manifest.xml", "<manifest/>");
    const QByteArray dir = central("a", 3, 0) + central("META-INF/manifest.xml", 11, quint32(first.size()));
    const QByteArray zip =
        first + second + dir + endRecord(2, quint32(dir.size()), quint32(first.size() + second.size()));
    const std::optional<ZipMember> found = findZipMember(zip, "META-INF/manifest.xml");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->method, 0);
    EXPECT_EQ(QByteArrayView(zip).sliced(qsizetype(found->offset), qsizetype(found->storedBytes)),
              "<manifest/>");
    EXPECT_FALSE(findZipMember(zip, "content.xml"));
    // A local record elsewhere than the directory says, or bytes past the end.
    QByteArray moved = zip;
    moved.replace(first.size(), 4, "XXXX");
    EXPECT_FALSE(findZipMember(moved, "META-INF/manifest.xml"));
    EXPECT_TRUE(findZipMember(moved, "a"));
    for (qsizetype i = 0; i < zip.size(); ++i) {
        for (const char value : {'\x00', '\x7f', '\xff'}) {
            QByteArray changed = zip;
            changed[i] = value;
            if (const auto member = findZipMember(changed, "META-INF/manifest.xml")) {
                EXPECT_LE(member->offset + member->storedBytes, quint64(changed.size()));
            }
        }
    }
}

// An office suite's password-protected document is a compound file holding the streams
// "EncryptionInfo" and "EncryptedPackage", found through the file's allocation table
// wherever the directory's chain puts them; an old document of the same container is not
// one, and no count, chain or cut takes the reader outside the bytes.
TEST(CompoundFile, APasswordProtectedOfficeFileIsKnownByItsStreams) {
    const QList<QByteArray> protectedStreams{"EncryptionInfo", "EncryptedPackage"};
    // Seven streams before them: the directory's third sector holds them.
    const QList<QByteArray> later{"a", "b", "c", "d", "e", "f", "g", "EncryptionInfo", "EncryptedPackage"};
    QByteArray looped = compoundFile(later);
    looped.replace(512 + 4 * 2, 4, le32(1));  // the second directory sector leads back to the first
    QByteArray unchained = compoundFile(later);
    unchained.replace(512 + 4 * 1, 4, le32(0xFFFFFFFE));  // the directory ends at its first sector
    struct Case {
        const char* what;
        QByteArray bytes;
        bool expected;
    };
    const QList<Case> cases{
        {"a password-protected document", compoundFile(protectedStreams), true},
        {"the streams in the directory's third sector", compoundFile(later), true},
        {"a directory whose chain comes back on itself", looped, false},
        {"a directory of one sector", unchained, false},
        {"an old Word document", compoundFile({"WordDocument", "1Table", "\x05SummaryInformation"}), false},
        {"one of the two streams", compoundFile({"EncryptionInfo"}), false},
        {"a zip", archive({entry("word/document.xml", 10)}), false},
        {"nothing", QByteArray(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(isPasswordProtectedOfficeFile(c.bytes), c.expected);
    }
    const QByteArray sound = compoundFile(later);
    for (qsizetype n = 0; n < sound.size(); n += 7)
        (void)isPasswordProtectedOfficeFile(QByteArray(sound.constData(), n));
    for (qsizetype i = 0; i < 0x60; ++i) {
        for (const char value : {'\x00', '\x0c', '\x7f', '\xff'}) {
            QByteArray changed = sound;
            changed[i] = value;
            (void)isPasswordProtectedOfficeFile(changed);
        }
    }
}

TEST(PlistDepth, NestingPastTheBoundIsFoundWithoutFollowingIt) {
    constexpr int kBound = 128;
    // Bounds on size no list here comes near.
    constexpr PlistBounds kBounds{kBound, quint64(1) << 40, quint64(1) << 40};
    struct Case {
        const char* what;
        QByteArray bytes;
        PlistCheck expected;
    };
    const QList<Case> cases{
        {"binary at the bound", nestedBinaryList(kBound), PlistCheck::within},
        {"binary one past it", nestedBinaryList(kBound + 1), PlistCheck::tooDeep},
        {"binary 100,000 deep", nestedBinaryList(100'000), PlistCheck::tooDeep},
        {"binary with two-byte references", nestedBinaryList(kBound + 1, 2), PlistCheck::tooDeep},
        {"XML at the bound", nestedXmlList(kBound), PlistCheck::within},
        {"XML one past it", nestedXmlList(kBound + 1), PlistCheck::tooDeep},
        {"XML 100,000 deep", nestedXmlList(100'000), PlistCheck::tooDeep},
        {"XML with self-closed arrays", "<plist>" + QByteArray("<array/>").repeated(1000) + "</plist>",
         PlistCheck::within},
        {"XML cut inside a tag", nestedXmlList(3).left(60), PlistCheck::malformed},
        {"binary cut short", nestedBinaryList(3).left(20), PlistCheck::malformed},
        {"binary of one empty array", nestedBinaryList(1), PlistCheck::within},
        // Each array twice in the one before: 2^100 values, found in 100 steps; past the
        // depth bound the walk stops on its way down.
        {"binary shared 100 deep", nestedBinaryList(100, 4, 2), PlistCheck::tooManyValues},
        {"binary shared 200 deep", nestedBinaryList(200, 4, 2), PlistCheck::tooDeep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(checkPlist(c.bytes, kBounds), c.expected);
    }

    // An array holding itself is a loop, not a depth.
    QByteArray loop = nestedBinaryList(2);
    loop[12] = 0;  // the first array's reference now names itself
    EXPECT_EQ(checkPlist(loop, kBounds), PlistCheck::malformed);
    // A reference past the objects, and a count that runs past the table.
    QByteArray outside = nestedBinaryList(2);
    outside[12] = char(0x7F);
    EXPECT_EQ(checkPlist(outside, kBounds), PlistCheck::malformed);
    QByteArray counted = nestedBinaryList(2);
    counted[8] = char(0xAE);
    EXPECT_EQ(checkPlist(counted, kBounds), PlistCheck::malformed);
    // Every cut and every changed byte of a small list stays within it.
    const QByteArray small = nestedBinaryList(4);
    for (qsizetype n = 0; n <= small.size(); ++n) (void)checkPlist(QByteArray(small.constData(), n), kBounds);
    for (qsizetype i = 0; i < small.size(); ++i) {
        for (const char value : {'\x00', '\x0f', '\x7f', '\xff'}) {
            QByteArray changed = small;
            changed[i] = value;
            (void)checkPlist(changed, kBounds);
        }
    }
}

// A binary list of one ASCII string.
QByteArray binaryString(const QByteArray& text) {
    QByteArray length(4, '\0');
    qToBigEndian(quint32(text.size()), length.data());
    QByteArray out = "bplist00" + QByteArray("\x5F\x12", 2) + length + text;
    QByteArray table(4, '\0');
    qToBigEndian(quint32(8), table.data());
    QByteArray trailer(6, '\0');
    trailer += char(4);  // offsets
    trailer += char(1);  // references
    for (const quint64 v : {quint64(1), quint64(0), quint64(out.size())}) {
        QByteArray b(8, '\0');
        qToBigEndian(v, b.data());
        trailer += b;
    }
    return out + table + trailer;
}

// libplist's XML reader moves the rest of a text for each escape it replaces: a text
// counts its escapes times its bytes, the list the sum over its texts.
TEST(PlistDepth, EscapesCountWithTheBytesOfTheirText) {
    constexpr quint64 kMoves = 1'000'000;
    constexpr PlistBounds kBounds{128, 250'000, quint64(256) << 20, kMoves};
    // A dictionary of strings, each of `escapes` "&amp;" and then `plain` letters.
    const auto strings = [](int count, int escapes, int plain, const QByteArray& inside = {}) {
        QByteArray out = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>";
        for (int i = 0; i < count; ++i) {
            out += "<key>k" + QByteArray::number(i) + "</key><string>" +
                   QByteArray("&amp;").repeated(escapes) + inside + QByteArray(plain, 'x') + "</string>";
        }
        return out + "</dict></plist>";
    };
    struct Case {
        const char* what;
        QByteArray bytes;
        PlistCheck expected;
    };
    const QList<Case> cases{
        // 100 escapes in a text of 10,000 bytes: the bound itself, then one byte more.
        {"one text at the bound", strings(1, 100, 9'500), PlistCheck::within},
        {"one text a byte past it", strings(1, 100, 9'501), PlistCheck::tooManyEscapes},
        {"1,000,000 escapes in one text", strings(1, 1'000'000, 0), PlistCheck::tooManyEscapes},
        {"a few escapes in a long text", strings(1, 2, 400'000), PlistCheck::within},
        // Texts each within the bound, together past it.
        {"texts that add up past it", strings(21, 20, 2'400), PlistCheck::tooManyEscapes},
        {"texts that add up to less", strings(5, 20, 2'400), PlistCheck::within},
        // A comment or CDATA section inside a text leaves it one text; each "&" counts.
        {"a text around a comment", strings(1, 100, 4'000, "<!-- & -->" + QByteArray(5'500, 'y')),
         PlistCheck::tooManyEscapes},
        {"a text around CDATA", strings(1, 100, 4'000, "<![CDATA[" + QByteArray(5'500, 'y') + "]]>"),
         PlistCheck::tooManyEscapes},
        {"plain letters", strings(1, 0, 5'000'000), PlistCheck::within},
        // A key and data each within it, together past it.
        {"escapes in keys and data too",
         "<plist><dict><key>" + QByteArray("&amp;").repeated(320) + "</key><data>" +
             QByteArray("&#65;").repeated(320) + "</data></dict></plist>",
         PlistCheck::tooManyEscapes},
        // A binary list copies its strings as they are: one string of 1,000,000 "&".
        {"binary strings", binaryString(QByteArray(1'000'000, '&')), PlistCheck::within},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(checkPlist(c.bytes, kBounds), c.expected);
    }
}

// A binary list names one object from many places, and libplist builds a copy at each:
// every place counts, in chains, wide lists and dictionaries alike, found from what each
// object holds (kept once found), so the count of 2^n places takes n steps.
TEST(PlistDepth, SharedObjectsCountAtEveryPlaceThatNamesThem) {
    constexpr PlistBounds kBounds{128, 250'000, quint64(256) << 20};
    const QByteArray blob(5000, 'x');
    // An array naming `inner` `times` times.
    const auto wide = [](int times, int inner) { return ListObject{'a', QList<int>(times, inner), {}}; };
    // 1,000 resources whose dictionaries name the same key strings, as real archives do.
    QList<ListObject> resources{ListObject{'a', {}, {}}, ListObject{'s', {}, "WebResourceData"},
                                ListObject{'s', {}, "WebResourceMIMEType"}, ListObject{'s', {}, "text/html"}};
    for (int i = 0; i < 1000; ++i) {
        resources[0].refs << int(resources.size());
        resources << ListObject{'d', {1, 2, int(resources.size()) + 1, 3}, {}}
                  << ListObject{'b', {}, QByteArray(100, char('a' + i % 26))};
    }
    // A dictionary whose two values are the top of a chain of arrays, each naming the next
    // twice, down to a blob of 70,000 bytes: 2^13 copies of it.
    QList<ListObject> chain{ListObject{'d', {1, 2, 3, 3}, {}}, ListObject{'s', {}, "k"},
                            ListObject{'s', {}, "l"}};
    for (int i = 0; i < 12; ++i) chain << wide(2, int(chain.size()) + 1);
    chain << ListObject{'b', {}, QByteArray(70'000, 'y')};
    const QByteArray dictionaryOverChain = binaryList(chain);
    struct Case {
        const char* what;
        QByteArray bytes;
        PlistCheck expected;
    };
    const QList<Case> cases{
        {"a chain of 40 arrays naming the next twice", sharedChain(40), PlistCheck::tooManyValues},
        {"a chain of 40 dictionaries", sharedChain(40, 'd'), PlistCheck::tooManyValues},
        {"a chain of 17 arrays: 2^17 values", sharedChain(17), PlistCheck::within},
        {"a chain of 18 arrays: 2^18 values", sharedChain(18), PlistCheck::tooManyValues},
        {"one array naming another 600 times, which names a string 600 times",
         binaryList({wide(600, 1), wide(600, 2), ListObject{'s', {}, "x"}}), PlistCheck::tooManyValues},
        {"one array naming a 5,000-byte blob 60,000 times",
         binaryList({wide(60'000, 1), ListObject{'b', {}, blob}}), PlistCheck::tooManyBytes},
        {"a dictionary naming a chain of 12 arrays from both its values", dictionaryOverChain,
         PlistCheck::tooManyBytes},
        {"one array naming a 5,000-byte blob 50,000 times",
         binaryList({wide(50'000, 1), ListObject{'b', {}, blob}}), PlistCheck::within},
        {"1,000 resources naming the same keys", binaryList(resources), PlistCheck::within},
        {"a string on top", binaryList({ListObject{'s', {}, "alone"}}), PlistCheck::within},
        {"a string longer than the list", binaryList({ListObject{'s', {}, "alone"}}).replace(8, 1, "\x5e"),
         PlistCheck::malformed},
        {"XML of 250,000 values", "<plist>" + QByteArray("<true/>").repeated(250'000) + "</plist>",
         PlistCheck::within},
        {"XML of 250,001 values", "<plist>" + QByteArray("<true/>").repeated(250'001) + "</plist>",
         PlistCheck::tooManyValues},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(checkPlist(c.bytes, kBounds), c.expected);
    }
}

}  // namespace
}  // namespace qn
