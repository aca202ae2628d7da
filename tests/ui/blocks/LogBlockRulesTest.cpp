/*
 * Checks the rules for log blocks as plain functions, with no notebook or widget involved. Header
 * texts come from a block's optional metadata or from the live text, and the preview from the
 * block's data. A draft save edits a list of blocks in place and reports by its bool whether it
 * wrote. Dropped files are read from a temporary directory, and the result is a variant holding
 * either the text or the reason there is none.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "ui/blocks/LogBlockRules.h"

namespace qn::ui {
namespace {

// Builds metadata from literals. Values are strings even for counts and flags, as in "12" or
// "true".
BlockMetadata meta(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    BlockMetadata m;
    for (const auto& [k, v] : pairs) m.insert(QString::fromUtf8(k), QString::fromUtf8(v));
    return m;
}

TEST(LogBlockRules, HeaderTexts) {
    EXPECT_EQ(LogBlockRules::title(std::nullopt), "log");
    EXPECT_EQ(LogBlockRules::storedLinesText(std::nullopt), "? lines");
    EXPECT_EQ(LogBlockRules::tokensText(std::nullopt), std::nullopt);
    // An empty token count is treated like a missing one: no text at all, where a missing line
    // count still shows "? lines".
    EXPECT_EQ(LogBlockRules::tokensText(meta({{"token_count", ""}})), std::nullopt);
    const auto m = meta({{"filename", "server.log"}, {"line_count", "12"}, {"token_count", "340"}});
    EXPECT_EQ(LogBlockRules::title(m), "server.log");
    EXPECT_EQ(LogBlockRules::storedLinesText(m), "12 lines");
    EXPECT_EQ(LogBlockRules::tokensText(m), QStringLiteral("~340 tokens"));
    // The live count is the number of line breaks plus one, so an empty text has 1 line and
    // "a\nb\n" has 3.
    EXPECT_EQ(LogBlockRules::liveLinesText(QString()), "1 lines");
    EXPECT_EQ(LogBlockRules::liveLinesText("a\nb\n"), "3 lines");
}

TEST(LogBlockRules, PreviewShowsTheFirstSixPieces) {
    QStringList hundred;
    for (int i = 1; i <= 100; ++i) hundred << QStringLiteral("line %1").arg(i);
    // The text is split at line breaks and the first six pieces are joined again. "1" to "5" with
    // a final break makes six pieces, the last one empty, and stays whole. With "6" and a break
    // there are seven, so the final break is lost.
    const std::pair<BlockData, QString> cases[] = {
        {BlockData::empty(), QString()},
        {BlockData::text("a\nb\nc"), "a\nb\nc"},
        {BlockData::text(hundred.join('\n')), hundred.mid(0, 6).join('\n')},
        {BlockData::text("1\n2\n3\n4\n5\n"), "1\n2\n3\n4\n5\n"},  // the empty piece counts
        {BlockData::text("1\n2\n3\n4\n5\n6\n"), "1\n2\n3\n4\n5\n6"},
    };
    for (const auto& [data, preview] : cases) EXPECT_EQ(LogBlockRules::previewText(data), preview);
}

TEST(LogBlockRules, DraftSaveWritesOnlyADraftLogStillThere) {
    // The metadata is stale on purpose: the save has to replace locked "true" and line_count "9",
    // yet keep the filename.
    const Block draft{"D", BlockType::DraftLog, BlockData::text("old"), QStringLiteral("art"),
                      meta({{"filename", "app.log"}, {"locked", "true"}, {"line_count", "9"}})};
    const Block text{"T", BlockType::Text, BlockData::text("hi"), std::nullopt, std::nullopt};

    // The draft stands second, so the save must find it by its id and leave the text block before
    // it alone.
    QList<Block> stored{text, draft};
    ASSERT_TRUE(LogBlockRules::applyDraftSave(stored, "D", QString(), draft.metadata, draft.artifactID));
    EXPECT_EQ(stored[0], text);
    EXPECT_EQ(stored[1].type, BlockType::DraftLog);
    EXPECT_EQ(stored[1].data, BlockData::text(QString()));  // an empty text is written as text
    EXPECT_EQ(stored[1].artifactID, QStringLiteral("art"));
    EXPECT_EQ(stored[1].metadata, meta({{"filename", "app.log"}, {"locked", "false"}, {"line_count", "1"}}));

    // Locked meanwhile: a late save must not turn the log back into a draft.
    QList<Block> locked{Block{"D", BlockType::Log, BlockData::text("kept"), std::nullopt, meta({{"locked", "true"}})}};
    // The list is edited in place, so a copy is needed to show that a refused save changed
    // nothing.
    const QList<Block> before = locked;
    EXPECT_FALSE(LogBlockRules::applyDraftSave(locked, "D", "late", std::nullopt, std::nullopt));
    EXPECT_EQ(locked, before);
    // Deleted meanwhile: nothing.
    QList<Block> gone{text};
    EXPECT_FALSE(LogBlockRules::applyDraftSave(gone, "D", "late", std::nullopt, std::nullopt));
    EXPECT_EQ(gone, QList<Block>{text});
}

TEST(LogBlockRules, AppendingAndReadingDroppedFiles) {
    EXPECT_EQ(LogBlockRules::appended(QString(), "file"), "file");
    // A line break goes between the two texts even when the first already ends in one, which
    // leaves a blank line.
    EXPECT_EQ(LogBlockRules::appended("a\n", "file"), "a\n\nfile");

    QTemporaryDir dir;
    // Returns the path of the written file. The QFile closes when the lambda returns, which
    // flushes the bytes before readDroppedFile() opens the path.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    using R = LogBlockRules;
    // std::get throws if the variant holds a refusal, so these lines also check that the read
    // succeeded. The bytes c3 bc and c3 9f are the UTF-8 forms of ü and ß.
    EXPECT_EQ(std::get<QString>(R::readDroppedFile(write("u.log", "gr\xc3\xbc\xc3\x9f"))), QStringLiteral("gr\u00fc\u00df"));
    // Not UTF-8: read as Latin-1.
    EXPECT_EQ(std::get<QString>(R::readDroppedFile(write("l.log", "gr\xfc\xdf"))), QStringLiteral("gr\u00fc\u00df"));
    // An empty file counts as read and gives an empty text, unlike a missing file or a directory.
    EXPECT_EQ(std::get<QString>(R::readDroppedFile(write("e.log", ""))), QString());
    EXPECT_TRUE(std::holds_alternative<R::Unreadable>(R::readDroppedFile(dir.filePath("missing.log"))));
    EXPECT_TRUE(std::holds_alternative<R::Unreadable>(R::readDroppedFile(dir.path())));
    // Over 50 MB: refused without reading it into memory.
    QFile big(dir.filePath("big.log"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // Resizing sets the length to one byte over the limit without the test having to write 50 MB
    // of data.
    ASSERT_TRUE(big.resize(R::kMaxDroppedFileBytes + 1));
    big.close();
    EXPECT_TRUE(std::holds_alternative<R::TooLarge>(R::readDroppedFile(big.fileName())));
    EXPECT_EQ(R::tooLargeToast("big.log"), "big.log is larger than 50 MB and was not appended");
}

}  // namespace
}  // namespace qn::ui
