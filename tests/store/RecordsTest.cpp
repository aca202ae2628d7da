// Stored forms of record fields: dates, Booleans, absent optionals, and how rows read back.

#include <gtest/gtest.h>

#include "StoreTestSupport.h"
#include "store/CardSortOrder.h"
#include "store/StoredDate.h"

namespace qn::test {
namespace {

// Checks the stored text of dates and sort orders, and the columns of cards, folders and
// artifacts, in both directions. The StoredDate and CardSortOrder tests call the conversions
// directly. The RecordRowsTest cases insert through db_, then look at or overwrite the same rows
// with SQL through raw(), so they see the stored form itself and can plant values for the fetch
// methods to read. Instants written with at(n) lie n milliseconds after 2024-03-01 12:00:00 UTC.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

TEST(StoredDate, WritesFixedWidthUtcText) {
    struct Case {
        QDateTime date;
        const char* text;
    } cases[] = {
        {utc(2024, 3, 1, 12, 0, 0, 0), "2024-03-01 12:00:00.000"},
        {utc(2024, 3, 1, 9, 5, 7, 3), "2024-03-01 09:05:07.003"},
        {utc(1969, 12, 31, 23, 59, 59, 999), "1969-12-31 23:59:59.999"},
        {utc(1, 1, 1), "0001-01-01 00:00:00.000"},
        {utc(9999, 12, 31, 23, 59, 59, 999), "9999-12-31 23:59:59.999"},
        {utc(2000, 2, 29, 1, 2, 3, 40), "2000-02-29 01:02:03.040"},
        // A local time is written as the UTC instant it stands for.
        {QDateTime(QDate(2024, 3, 1), QTime(14, 0), Qt::OffsetFromUTC, 7200), "2024-03-01 12:00:00.000"},
    };
    // Each row is checked in both directions. The last one is 14:00 at an offset of 7200 seconds,
    // so it must be written as 12:00 and read back as the same instant.
    for (const Case& c : cases) {
        EXPECT_EQ(sql::formatDate(c.date), QByteArray(c.text)) << c.text;
        EXPECT_EQ(sql::parseDate(c.text), c.date.toUTC()) << c.text;
    }
    // An invalid date and a five-digit year have no fixed-width form, so formatting must throw
    // rather than yield text that would break the ordering.
    EXPECT_THROW(sql::formatDate(QDateTime()), DatabaseError);
    EXPECT_THROW(sql::formatDate(utc(10000, 1, 1)), DatabaseError);
}

// Text without a zone is read as UTC, and an offset is subtracted: 06:30 at -05:30 is 12:00. A
// fraction counts from the left, so .1 is 100 ms, and digits past the third are cut, not rounded:
// .1239999 gives 123. Nothing is trimmed, and impossible dates such as 2023-02-29 are refused.
TEST(StoredDate, ReadsTheIsoFormsAndRejectsOtherShapes) {
    const QDateTime noon = utc(2024, 3, 1, 12);
    struct Case {
        const char* text;
        // nullopt means the text must be refused by returning no value; unlike formatDate,
        // parseDate reports failure without throwing.
        std::optional<QDateTime> expected;
    } cases[] = {
        {"2024-03-01 12:00:00.000", noon},
        {"2024-03-01T12:00:00.000Z", noon},
        {"2024-03-01T12:00:00Z", noon},
        {"2024-03-01T12:00Z", noon},
        {"2024-03-01 12:00", noon},
        {"2024-03-01T14:00:00.000+02:00", noon},
        {"2024-03-01T06:30:00-05:30", noon},
        {"2024-03-01", utc(2024, 3, 1)},
        {"2024-03-01 12:00:00.1", utc(2024, 3, 1, 12, 0, 0, 100)},
        {"2024-03-01 12:00:00.12", utc(2024, 3, 1, 12, 0, 0, 120)},
        {"2024-03-01 12:00:00.1239999", utc(2024, 3, 1, 12, 0, 0, 123)},
        {"12:00:00", std::nullopt},
        {"", std::nullopt},
        {"2024-3-01 12:00", std::nullopt},
        {"2024-03-01X12:00", std::nullopt},
        {"2024-03-01 12", std::nullopt},
        {"2024-03-01 12:00:00.", std::nullopt},
        {"2024-03-01 12:00:00 ", std::nullopt},
        {"2024-03-01 12:00:00+0200", std::nullopt},
        {"2024-03-01 12:00:00z", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2023-02-29", std::nullopt},
        {"2024-03-01 24:00", std::nullopt},
        {"2024-03-01 12:60", std::nullopt},
        {" 2024-03-01", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(sql::parseDate(c.text), c.expected) << c.text;
}

TEST(StoredDate, TextOrderIsTimeOrder) {
    QList<QDateTime> dates = {utc(2023, 12, 31, 23, 59, 59, 999), utc(2024, 1, 1), utc(2024, 1, 1, 0, 0, 0, 1),
                              utc(2024, 1, 10), utc(2024, 10, 1), utc(1999, 5, 5)};
    std::sort(dates.begin(), dates.end());
    // Comparing neighbours is enough, since the order is transitive. The comparison is strict, so
    // instants one millisecond apart must still give different texts.
    for (qsizetype i = 1; i < dates.size(); ++i) {
        EXPECT_LT(sql::formatDate(dates[i - 1]), sql::formatDate(dates[i]));
    }
}

TEST(CardSortOrder, TextsAreExactAndCaseSensitive) {
    const auto& all = allCardSortOrders();
    // An assertion that stops the test, because the lines below index four entries.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(rawValue(all[0]), QStringLiteral("Updated (newest first)"));
    EXPECT_EQ(rawValue(all[1]), QStringLiteral("Created (newest first)"));
    EXPECT_EQ(rawValue(all[2]), QString::fromUtf8("Title (A\xE2\x80\x93Z)"));
    EXPECT_EQ(rawValue(all[3]), QStringLiteral("Favorites first"));
    // The dash between A and Z takes three bytes in UTF-8, so the eleven characters make 8 + 3 + 2
    // = 13 bytes. A plain hyphen would give 11.
    EXPECT_EQ(rawValue(CardSortOrder::titleAsc).toUtf8().size(), 13);
    for (CardSortOrder o : all) EXPECT_EQ(cardSortOrderFromRaw(rawValue(o)), o);
    // Near misses: a hyphen for the dash, a lower-case first letter, a trailing space and empty
    // text. None may be matched by folding or trimming.
    for (const char* text : {"Title (A-Z)", "updated (newest first)", "Favorites first ", ""}) {
        EXPECT_EQ(cardSortOrderFromRaw(QString::fromUtf8(text)), std::nullopt) << text;
    }
}

class RecordRowsTest : public StoreTest {};

TEST_F(RecordRowsTest, AbsentOptionalsAreStoredAsNullAndReadBackAbsent) {
    const CardRecord card = makeCard("c1");
    db_->insertCard(card);
    // The count is 1 only if all the named columns are NULL in the same row; an empty string or a
    // zero stored for an absent value would make it 0.
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM cards WHERE spell_name IS NULL AND card_date IS NULL AND deleted_at IS NULL"), 1);
    EXPECT_EQ(db_->fetchCard("c1"), card);

    FolderRecord folder = makeFolder("f1");
    db_->insertFolder(folder);
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM folders WHERE parent_id IS NULL AND icon IS NULL AND "
                     "default_spell_name IS NULL AND deleted_at IS NULL"),
              1);
    EXPECT_EQ(db_->fetchFolder("f1"), folder);

    // Fields are given by position: the six nullopts are the source artifact, duration, width,
    // height, text cache and metadata, and the last one is the deletion date.
    ArtifactRecord art{"a1", "c1", "audio", "rec.wav", blobFile("x"), "audio/wav", 10, "ab", std::nullopt, std::nullopt,
                       std::nullopt, std::nullopt, std::nullopt, std::nullopt, at(0), std::nullopt};
    db_->insertArtifact(art);
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM artifacts WHERE source_artifact_id IS NULL AND duration_s IS NULL AND "
                     "width IS NULL AND height IS NULL AND text_cache IS NULL AND metadata_json IS NULL"),
              1);
    const std::optional<ArtifactRecord> back = db_->fetchArtifact("a1");
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->durationS || back->width || back->height || back->textCache || back->metadataJSON ||
                 back->sourceArtifactID || back->deletedAt);
}

TEST_F(RecordRowsTest, EveryFieldRoundTripsInItsStoredForm) {
    CardRecord card{"c1", "f1", "Title", "[]", "text", QStringLiteral("spell"), QStringLiteral("2024-05-06"),
                    at(1), at(2), true, true, at(3)};
    db_->insertCard(card);
    EXPECT_EQ(db_->fetchCard("c1"), card);
    // Reads the columns without the record decoding, so a matching error in writing and reading
    // cannot hide a wrong stored form.
    sql::Statement s = raw().prepare("SELECT is_favorite, is_private, typeof(created_at), created_at FROM cards");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.columnType(0), sql::ValueType::Integer);
    EXPECT_EQ(s.columnInt64(0), 1);
    EXPECT_EQ(s.columnInt64(1), 1);
    EXPECT_EQ(s.columnText(2), QStringLiteral("text"));
    EXPECT_EQ(s.columnText(3), QStringLiteral("2024-03-01 12:00:00.001"));

    ArtifactRecord art{"a1", "c1", "photo", "p.png", blobFile("p"), "image/png", 5000000000LL, "ff",
                       QStringLiteral("a0"), 12.25, 640, 480, QStringLiteral("ocr"), QStringLiteral("{\"k\":1}"),
                       at(4), at(5)};
    db_->insertArtifact(art);
    const std::optional<ArtifactRecord> a = db_->fetchArtifact("a1");
    ASSERT_TRUE(a);
    // 5000000000 does not fit in 32 bits, so a narrowed size would show here.
    EXPECT_EQ(a->sizeBytes, 5000000000LL);
    EXPECT_EQ(a->durationS, 12.25);
    EXPECT_EQ(a->width, 640);
    EXPECT_EQ(a->height, 480);
    EXPECT_EQ(a->sourceArtifactID, QStringLiteral("a0"));
    EXPECT_EQ(a->metadataJSON, QStringLiteral("{\"k\":1}"));
    EXPECT_EQ(a->deletedAt, at(5));
}

// Any nonzero number is true, even 0.5, which would turn false if cut to an integer. A numeric
// date counts seconds since 1970 in UTC, with the fraction kept: 1709294400.25 is at(250).
TEST_F(RecordRowsTest, StoredValuesReadByTheReadingRules) {
    db_->insertCard(makeCard("c1"));
    struct Case {
        const char* set;
        std::function<void(const CardRecord&)> check;
    } cases[] = {
        {"is_favorite = 2", [](const CardRecord& c) { EXPECT_TRUE(c.isFavorite); }},
        {"is_favorite = 0.5", [](const CardRecord& c) { EXPECT_TRUE(c.isFavorite); }},
        {"is_favorite = 0", [](const CardRecord& c) { EXPECT_FALSE(c.isFavorite); }},
        {"created_at = '2024-03-01T12:00:00.000Z'", [](const CardRecord& c) { EXPECT_EQ(c.createdAt, at(0)); }},
        {"created_at = '2024-03-01 14:00:00.000+02:00'", [](const CardRecord& c) { EXPECT_EQ(c.createdAt, at(0)); }},
        {"created_at = '2024-03-01 12:00:00.000'", [](const CardRecord& c) { EXPECT_EQ(c.createdAt, at(0)); }},
        {"created_at = 1709294400", [](const CardRecord& c) { EXPECT_EQ(c.createdAt, at(0)); }},
        {"created_at = 1709294400.25", [](const CardRecord& c) { EXPECT_EQ(c.createdAt, at(250)); }},
        {"created_at = 0", [](const CardRecord& c) { EXPECT_EQ(c.createdAt.toMSecsSinceEpoch(), 0); }},
    };
    for (const Case& c : cases) {
        // No WHERE is needed with a single card in the table. Values set by earlier cases stay in
        // the row, so each check looks only at the column just changed.
        raw().execute(std::string("UPDATE cards SET ") + c.set);
        const std::optional<CardRecord> card = db_->fetchCard("c1");
        ASSERT_TRUE(card) << c.set;
        c.check(*card);
    }
}

TEST_F(RecordRowsTest, AnUnreadableRowFailsTheWholeFetch) {
    db_->insertCard(makeCard("good", "root", "good", 1));
    db_->insertCard(makeCard("bad", "root", "bad", 2));
    for (const char* set : {"created_at = 'not a date'", "created_at = '12:00:00'", "is_favorite = 'yes'",
                            "updated_at = x'00'", "deleted_at = 'soon'"}) {
        // Restores all four columns first, so that the failure below can come only from the value
        // planted next.
        raw().execute("UPDATE cards SET created_at = '2024-01-01', is_favorite = 0, updated_at = '2024-01-01', "
                      "deleted_at = NULL WHERE id = 'bad'");
        raw().execute(std::string("UPDATE cards SET ") + set + " WHERE id = 'bad'");
        EXPECT_THROW(db_->fetchCard("bad"), RowDecodingError) << set;
        // A non-null deleted_at, even an unreadable one, puts the card in the trash, so the trash
        // listing is the one that meets the bad row. The other cases leave it among the live
        // cards.
        if (std::string_view(set).starts_with("deleted_at")) {
            EXPECT_THROW(db_->fetchTrashedCards(), RowDecodingError) << set;
        } else {
            EXPECT_THROW(db_->fetchAllCards(CardSortOrder::titleAsc), RowDecodingError) << set;
        }
        // The damage stays with its row: fetching the intact card by id still works, while a
        // listing that includes the bad one throws instead of skipping it.
        EXPECT_TRUE(db_->fetchCard("good")) << set;
    }
    db_->insertArtifact({"a1", "good", "k", "f", blobFile("p"), "m", 1, "s", std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt, at(0), std::nullopt});
    raw().execute("UPDATE artifacts SET size_bytes = 'many'");
    EXPECT_THROW(db_->fetchArtifact("a1"), RowDecodingError);
    // The width causes this failure: 3.5 has no whole value. The size of 12.0 stays in place and
    // is accepted below, once the width is 7.0.
    raw().execute("UPDATE artifacts SET size_bytes = 12.0, width = 3.5");
    EXPECT_THROW(db_->fetchArtifact("a1"), RowDecodingError);
    raw().execute("UPDATE artifacts SET width = 7.0");
    EXPECT_EQ(db_->fetchArtifact("a1")->width, 7);
}

TEST_F(RecordRowsTest, UnusualTextStoresAndReadsBackUnchanged) {
    QString binaryLooking;
    // Covers the control characters too, but starts at 1, leaving out the NUL character.
    for (char32_t c = 1; c < 0x250; ++c) binaryLooking += QString::fromUcs4(&c, 1);
    // The first two need surrogate pairs in UTF-16; the rest include a byte order mark, a
    // private-use character, a direction override and a combining accent. The 7 below must match
    // the length of this array.
    const char32_t astral[] = {0x1F600, 0x10FFFF, 0xFEFF, 0xFFFD, 0xE000, 0x202E, 0x0301};
    binaryLooking += QString::fromUcs4(astral, 7);
    const QString texts[] = {
        QStringLiteral("it's \"quoted\" `and` [bracketed]"),
        QStringLiteral("'); DROP TABLE cards; --"),
        QStringLiteral("?1 ?2 :name @x $y"),
        QStringLiteral("  leading and trailing  \n\t"),
        binaryLooking,
        QString(200000, QChar(u'\u00E9')) + QStringLiteral("end"),
    };
    int n = 0;
    for (const QString& text : texts) {
        // The number keeps the ids distinct, and up to 40 characters of the text put the same
        // unusual content into the key. The text is substituted last, so a place marker inside it
        // would not be expanded.
        CardRecord card = makeCard(QStringLiteral("id %1 %2").arg(n++).arg(text.left(40)), text, text);
        card.bodyJSON = text + text;
        card.bodyText = text;
        card.spellName = text;
        db_->insertCard(card);
        EXPECT_EQ(db_->fetchCard(card.id), card) << n;
    }
    // One row per text, which also shows that the table outlived the text containing a DROP TABLE
    // statement.
    EXPECT_EQ(db_->countCards(), n);
}

}  // namespace
}  // namespace qn::test
