// The text of a file the user picked: the encodings other programs write, bytes that are
// no text, and a file still being written when it is read.

#include <gtest/gtest.h>

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include "core/Files.h"
#include "core/UserText.h"

namespace qn {
namespace {

// `text` as `encoding` writes it, its byte-order mark first.
QByteArray marked(QStringConverter::Encoding encoding, const QString& text) {
    QStringEncoder encoder(encoding, QStringEncoder::Flag::WriteBom);
    return encoder.encode(text);
}

TEST(UserText, TheMarkDecidesElseUTF8ElseLatin1AndNoTextIsRefused) {
    const QString words = QStringLiteral("MARK caf\u00e9 \U0001F600\nline 2");
    const QByteArray png("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16);
    struct Case {
        const char* name;
        QByteArray bytes;
        TextEnd end;
        std::optional<QString> text;
    };
    const Case cases[] = {
        {"UTF-16 LE with its mark", marked(QStringConverter::Utf16LE, words), TextEnd::complete, words},
        {"UTF-16 BE with its mark", marked(QStringConverter::Utf16BE, words), TextEnd::complete, words},
        {"UTF-32 LE with its mark", marked(QStringConverter::Utf32LE, words), TextEnd::complete, words},
        {"UTF-32 BE with its mark", marked(QStringConverter::Utf32BE, words), TextEnd::complete, words},
        {"UTF-8 with its mark", marked(QStringConverter::Utf8, words), TextEnd::complete, words},
        {"UTF-8 without a mark", words.toUtf8(), TextEnd::complete, words},
        {"Latin-1", QByteArray("caf\xe9 cr\xe8me"), TextEnd::complete, QStringLiteral("caf\u00e9 cr\u00e8me")},
        // A Latin-1 letter at the very end is no cut UTF-8 character when the file is whole.
        {"Latin-1 ending in a letter", QByteArray("caf\xe9"), TextEnd::complete, QStringLiteral("caf\u00e9")},
        {"terminal colours are text", QByteArray("\x1b[31mred\x1b[0m\n"), TextEnd::complete,
         QStringLiteral("\u001b[31mred\u001b[0m\n")},
        {"a NUL byte", QByteArray("words\0more", 10), TextEnd::complete, std::nullopt},
        {"UTF-16 without a mark", QByteArray("M\0A\0R\0K\0", 8), TextEnd::complete, std::nullopt},
        {"a zip archive (.epub)", QByteArray("PK\x03\x04\x14\x00\x00\x00", 8) + "mimetypeapplication/epub+zip",
         TextEnd::complete, std::nullopt},
        {"a PNG picture", png, TextEnd::complete, std::nullopt},
        {"a JPEG picture", QByteArray("\xff\xd8\xff\xe0 JFIF"), TextEnd::complete, std::nullopt},
        {"a PDF", QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"), TextEnd::complete, std::nullopt},
        {"a gzip file", QByteArray("\x1f\x8b\x08"), TextEnd::complete, std::nullopt},
        // Read while being written: a character cut off at the end is left out, and the
        // rest is still read as UTF-8.
        {"UTF-8 cut in its last character", QByteArray("line one\ncaf\xc3"), TextEnd::mayBeCut,
         QStringLiteral("line one\ncaf")},
        {"UTF-8 cut in a four-byte character", QByteArray("ok \xf0\x9f\x98"), TextEnd::mayBeCut,
         QStringLiteral("ok ")},
        {"UTF-8 whole while being written", QByteArray("caf\xc3\xa9"), TextEnd::mayBeCut, QStringLiteral("caf\u00e9")},
        {"invalid UTF-8 before the end", QByteArray("caf\xe9 x\xc3"), TextEnd::mayBeCut,
         QStringLiteral("caf\u00e9 x\u00c3")},
        {"UTF-16 LE cut in a unit", marked(QStringConverter::Utf16LE, words).chopped(1), TextEnd::mayBeCut,
         words.chopped(1)},
        {"UTF-16 LE cut between a pair's halves", marked(QStringConverter::Utf16LE, QStringLiteral("ok \U0001F600")).chopped(2),
         TextEnd::mayBeCut, QStringLiteral("ok ")},
        {"UTF-32 BE cut in a character", marked(QStringConverter::Utf32BE, words).chopped(3), TextEnd::mayBeCut,
         words.chopped(1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeUserText(c.bytes, c.end), c.text) << c.name;
    }
}

// A log still being written: the read stops at the size judged when the file was opened,
// says that the file went on, and a character cut there is left out; the text before it
// is read as the UTF-8 it is.
TEST(UserText, AFileGrowingWhileItIsReadEndsWhereItWasJudged) {
    QTemporaryDir dir;
    const QString path = dir.filePath("growing.log");
    QFile log(path);
    ASSERT_TRUE(log.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    ASSERT_EQ(log.write("line one\ncaf\xc3"), 13);

    const UserFile file(path, kTextFile);
    ASSERT_EQ(file.size(), 13);
    ASSERT_EQ(log.write("\xa9 au lait\nline three\n"), 21);
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes, QByteArray("line one\ncaf\xc3"));
    EXPECT_TRUE(file.grewWhileRead());
    EXPECT_EQ(decodeUserText(bytes, TextEnd::mayBeCut), QStringLiteral("line one\ncaf"));

    // Read again once it is whole: all of it, and it did not grow meanwhile.
    const UserFile whole(path, kTextFile);
    EXPECT_EQ(whole.readAll().size(), 34);
    EXPECT_FALSE(whole.grewWhileRead());
}

}  // namespace
}  // namespace qn
