/*
 * Decides whether pasted text is large enough to ask about, finds that text again in its block,
 * and supplies the wording of the choice and its outcomes. Line counts rest on loneLineFeeds, both
 * in the size test and in the count that picks the dialog message. The functions keep no state
 * between calls.
 */
#include "app/editor/PasteTriage.h"

#include <QTextBoundaryFinder>

namespace qn {

qsizetype PendingDedup::lineCount() const { return pastetriage::loneLineFeeds(rawContent) + 1; }

namespace pastetriage {

qsizetype graphemeCount(QStringView text) {
    if (text.isEmpty()) return 0;
    // The finder starts at position 0 and toNextBoundary gives each cluster's end, then -1, so
    // boundaries equal clusters: "e" plus a combining accent has size 2 but one boundary, at 2.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), static_cast<int>(text.size()));
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

qsizetype loneLineFeeds(QStringView text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // "a\r\nb\nc" counts 1: the feed at index 2 follows a carriage return, the one at 4 does
        // not.
        if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r')) ++count;
    }
    return count;
}

bool isLargePaste(QStringView text) {
    // Cheap checks first: the grapheme count never exceeds the UTF-16 length.
    if (text.size() < kMinCharacters) return false;
    if (loneLineFeeds(text) < kMinLineFeeds) return false;
    return graphemeCount(text) >= kMinCharacters;
}

std::optional<qsizetype> findPaste(QStringView text, qsizetype start, QStringView pasted) {
    // An empty needle would match anywhere, and the size test keeps the subtraction below from
    // going negative.
    if (pasted.isEmpty() || pasted.size() > text.size()) return std::nullopt;
    if (start >= 0 && start <= text.size() - pasted.size() && text.mid(start, pasted.size()) == pasted) return start;
    const qsizetype at = text.indexOf(pasted);
    // Searching again from at + 1 also catches an overlapping match: "aa" in "aaa" with start 2 is
    // found at 0 and 1, so the result is none.
    if (at >= 0 && text.indexOf(pasted, at + 1) < 0) return at;
    return std::nullopt;
}

QString dialogTitle(qsizetype lineCount) { return QStringLiteral("Large paste: %1 lines").arg(lineCount); }

QString dialogMessage(qsizetype lineCount) {
    if (offersLogBlock(lineCount)) {
        return QStringLiteral(
            "This paste has many lines. Open as a log block (editable, lock to include in LLM context) or paste inline "
            "with optional deduplication.");
    }
    return QStringLiteral(
        "This paste has many lines. Deduplicated version replaces the block \u2014 paste again in a new block if you "
        "need to compare.");
}

bool offersLogBlock(qsizetype lineCount) { return lineCount >= kLogBlockLines; }

QString openAsLogButton() { return QStringLiteral("Open as Log Block"); }
QString normalizedButton() { return QStringLiteral("Remove duplicates, ignore timestamps (recommended)"); }
QString exactButton() { return QStringLiteral("Remove exact duplicate lines only"); }
QString keepButton() { return QStringLiteral("Keep Original"); }

QString openedAsLogToast() { return QStringLiteral("Opened as log block"); }
QString blockGoneToast() { return QStringLiteral("The pasted-into block is gone, so nothing was changed."); }
QString pasteChangedToast() {
    return QStringLiteral("The pasted text was changed since the paste, so nothing was changed.");
}
QString blockChangedToast() {
    return QStringLiteral("The block was changed while its duplicates were being removed, so nothing was changed.");
}

}  // namespace pastetriage

}  // namespace qn
