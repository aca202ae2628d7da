/*
 * Works out what an imported-document row displays, without touching widgets. Counting and preview
 * share eachWord, which walks the text once and stops as soon as its callback returns false, so a
 * long document is not read to the end for a short answer.
 */
#include "ui/blocks/FileImportRules.h"

#include <QStringList>
#include <limits>

#include "ui/blocks/MediaRowRules.h"

namespace qn::ui {

namespace {

// Calls `word(start, end)` for each word, in order, until it returns false.
template <typename F>
void eachWord(const QString& text, F word) {
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && text.at(i).isSpace()) ++i;
        // Reached when only spaces were left, so trailing space yields no empty word.
        if (i >= n) return;
        const qsizetype start = i;
        while (i < n && !text.at(i).isSpace()) ++i;
        if (!word(start, i)) return;
    }
}

// The whole text must be the number: a space, a lone sign or a decimal point gives nullopt.
std::optional<qint64> decimalInteger(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    qsizetype i = 0;
    bool negative = false;
    if (text.at(0) == QLatin1Char('+') || text.at(0) == QLatin1Char('-')) {
        negative = text.at(0) == QLatin1Char('-');
        i = 1;
    }
    if (i >= text.size()) return std::nullopt;
    // Accumulate as a negative number so that the minimum fits.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c - u'0';
        // Tests before multiplying, because signed overflow is undefined. At -922337203685477580 a
        // further 8 gives exactly the minimum and passes; a 9 is rejected.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart in 64 bits.
        if (value == std::numeric_limits<qint64>::min()) return std::nullopt;
        return -value;
    }
    return value;
}

}  // namespace

qsizetype countWords(const QString& text, qsizetype limit) {
    qsizetype count = 0;
    eachWord(text, [&](qsizetype, qsizetype) {
        ++count;
        return limit < 0 || count < limit;
    });
    return count;
}

qint64 fileWordCount(const Block& block) {
    if (auto stored = metaValue(block, QStringLiteral("word_count"))) {
        // A stored count that does not parse falls through to counting.
        if (auto n = decimalInteger(*stored)) return *n;
    }
    return countWords(block.data.textValue());
}

// Counting up to 81 is enough to tell 80 words from more.
bool isPreviewTruncated(const QString& source) { return countWords(source, kFilePreviewWords + 1) > kFilePreviewWords; }

QString previewText(const QString& source) {
    QStringList words;
    bool more = false;
    eachWord(source, [&](qsizetype start, qsizetype end) {
        // Only an 81st word gets here, so a text of exactly 80 words is returned unchanged, with
        // its own spacing.
        if (words.size() == kFilePreviewWords) {
            more = true;
            return false;
        }
        words.append(source.mid(start, end - start));
        return true;
    });
    if (!more) return source;
    return words.join(QLatin1Char(' ')) + QStringLiteral("…");
}

Symbol iconForExt(const QString& ext) {
    if (ext == QLatin1String("pdf")) return Symbol::docRichtext;
    if (ext == QLatin1String("docx") || ext == QLatin1String("doc")) return Symbol::docText;
    if (ext == QLatin1String("xls") || ext == QLatin1String("xlsx") || ext == QLatin1String("csv")) {
        return Symbol::tablecells;
    }
    if (ext == QLatin1String("md") || ext == QLatin1String("markdown")) return Symbol::docPlaintext;
    if (ext == QLatin1String("html") || ext == QLatin1String("htm")) return Symbol::globe;
    return Symbol::doc;
}

}  // namespace qn::ui
