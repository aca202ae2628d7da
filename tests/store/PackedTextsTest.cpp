// Texts decoded side by side into shared blocks: the same strings as a decoding of their
// own, which outlive the decoder and the neighbours in their block, and which can be
// written to without touching those neighbours.

#include <gtest/gtest.h>

#include <QList>
#include <string>

#include "store/PackedTexts.h"
#include "store/Sqlite.h"

namespace qn::sql {
namespace {

void expectSameAsAlone(const QString& packed, std::string_view utf8) {
    const QString alone = decodeText(utf8);
    EXPECT_EQ(packed, alone) << utf8;
    EXPECT_EQ(packed.isNull(), alone.isNull()) << utf8;
    EXPECT_EQ(packed.utf16()[packed.size()], 0) << utf8;
}

TEST(PackedTexts, DecodeAsTheirOwnStringWould) {
    const std::string longest(PackedTexts::kLongestPacked, 'x');
    const std::string tooLong(PackedTexts::kLongestPacked + 1, 'y');
    const std::string_view texts[] = {
        "",
        "a",
        "card-00042",
        "9b2f6c1e-4d3a-4f0b-8c7e-2a1d5e6f7a8b",
        "\xEF\xBB\xBFstarts with a byte order mark",
        "bad \xC3( and \xFF bytes",
        "\xF0\x9F\x93\x9D notes \xE6\x97\xA5\xE8\xA8\x98",  // a surrogate pair, then CJK
        "caf\xC3\xA9",
        longest,
        tooLong,
        "after the long ones",
    };
    PackedTexts packer;
    QList<QString> decoded;
    for (std::string_view t : texts) decoded.append(packer.decode(t));
    for (qsizetype i = 0; i < decoded.size(); ++i) expectSameAsAlone(decoded[i], texts[i]);
}

TEST(PackedTexts, StringsOutliveTheDecoderAndTheirNeighbours) {
    QList<std::string> sources;
    QList<QString> strings;
    {
        PackedTexts packer;
        // Enough for several blocks, with lengths that leave each block's end part unused.
        for (int i = 0; i < 2000; ++i) {
            sources.append("title " + std::to_string(i) + std::string(std::size_t(i % 37), '-'));
            strings.append(packer.decode(sources.last()));
        }
    }
    for (qsizetype i = 0; i < strings.size(); i += 2) strings[i] = QString();
    for (qsizetype i = 1; i < strings.size(); i += 2) expectSameAsAlone(strings[i], sources[i]);
}

TEST(PackedTexts, WritingToOneLeavesItsNeighboursAsTheyWere) {
    PackedTexts packer;
    QString first = packer.decode("first");
    QString second = packer.decode("second");
    QString third = packer.decode("third");
    first.append(QStringLiteral(" and more, longer than the gap after it"));
    second[0] = u'S';
    third.chop(2);
    EXPECT_EQ(first, QStringLiteral("first and more, longer than the gap after it"));
    EXPECT_EQ(second, QStringLiteral("Second"));
    EXPECT_EQ(third, QStringLiteral("thi"));

    // The last string left in a block owns it alone and grows in place.
    QString kept;
    {
        PackedTexts another;
        kept = another.decode("kept");
        QString later = another.decode("later");
    }
    const QString tail(3000, u'z');
    kept.append(tail);
    EXPECT_EQ(kept, QStringLiteral("kept") + tail);
}

}  // namespace
}  // namespace qn::sql
