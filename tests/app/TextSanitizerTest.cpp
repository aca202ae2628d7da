#include <gtest/gtest.h>

#include "app/runner/TextSanitizer.h"

namespace qn {
namespace {

struct SanitizeCase {
    const char* name;
    QString input;
    QString expected;
};

QString repeat(const QString& piece, int times) { return piece.repeated(times); }

TEST(TextSanitizerTest, Table) {
    const QString hex64 = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    const QString anthropic20 = QStringLiteral("sk-ant-") + repeat("a", 20);
    const QString google35 = QStringLiteral("AIza") + repeat("B", 35);
    const SanitizeCase cases[] = {
        {"empty", QString(), QString()},
        {"no match", "Plain words, 12 apples and 3 pears.", "Plain words, 12 apples and 3 pears."},
        {"mail inside a sentence", "Write to jane.doe+x@mail.example.org today.", "Write to [EMAIL] today."},
        {"us phone with country code", "Call +1 (555) 123-4567 now", "Call [PHONE] now"},
        {"phone with dots", "555.123.4567", "[PHONE]"},
        {"ssn", "SSN 123-45-6789.", "SSN [SSN]."},
        {"card with spaces", "4111 1111 1111 1111", "[CARD]"},
        {"card with dashes", "4111-1111-1111-1111", "[CARD]"},
        // Sixteen bare digits: the phone step takes the first ten.
        {"sixteen bare digits", "4111111111111111", "[PHONE]111111"},
        {"anthropic key too short", QStringLiteral("sk-ant-") + repeat("a", 19), QStringLiteral("sk-ant-") + repeat("a", 19)},
        {"anthropic key", anthropic20 + " end", "[ANTHROPIC_KEY] end"},
        {"anthropic key inside a word", "key=" + anthropic20 + "x-y_z", "key=[ANTHROPIC_KEY]"},
        {"xai key", QStringLiteral("xai-") + repeat("Z9", 12), "[XAI_KEY]"},
        {"google key exact", google35, "[GOOGLE_KEY]"},
        {"google key longer", google35 + "CD", "[GOOGLE_KEY]CD"},
        {"hex digest alone", hex64, "[HEX_SECRET]"},
        {"31 hex is kept", repeat("a", 31), repeat("a", 31)},
        {"hex inside a word is kept", "x" + repeat("a", 40), "x" + repeat("a", 40)},
        // A run of ten digits inside the digest is a phone number first; the hex runs of
        // 32 or more left on either side are then replaced, shorter ones stay.
        {"digest holding ten digits", repeat("a", 32) + "0123456789" + repeat("b", 10),
         "[HEX_SECRET][PHONE]" + repeat("b", 10)},
        {"arabic-indic digits count as digits", QString::fromUtf8("\u0665\u0665\u0665-\u0661\u0662\u0663-\u0664\u0665\u0666\u0667"),
         "[PHONE]"},
        {"several kinds", "a@b.io, 123-45-6789 and 555 123 4567", "[EMAIL], [SSN] and [PHONE]"},
    };
    for (const SanitizeCase& c : cases) {
        EXPECT_EQ(TextSanitizer::sanitize(c.input), c.expected) << c.name;
    }
}

TEST(TextSanitizerTest, IsStableWhenAppliedTwice) {
    const QString text = QStringLiteral("Mail a@b.io, call 555-123-4567, key sk-ant-") + QString("k").repeated(30);
    const QString once = TextSanitizer::sanitize(text);
    EXPECT_EQ(TextSanitizer::sanitize(once), once);
}

TEST(TextSanitizerTest, KeepsTextOutsideTheMatchesIntact) {
    const QString text = QStringLiteral("Grüße 👋🏽 — ping ana@example.com ✓");
    EXPECT_EQ(TextSanitizer::sanitize(text), QStringLiteral("Grüße 👋🏽 — ping [EMAIL] ✓"));
}

}  // namespace
}  // namespace qn
