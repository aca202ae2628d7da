/*
 * Decides what the media rows show, working from a block's metadata and text without any widget or
 * kept state. Metadata goes through metaValue(), which tells a missing key from an empty value,
 * and the label functions fall back for a missing key. The transcript path runs from
 * displaySource() through firstGraphemes() to transcriptContent(), which joins the text, its cut
 * and the toggle in one answer.
 */
#include "ui/blocks/MediaRowRules.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace qn::ui {

// The list is built on the first call and then shared, so the returned reference stays valid for
// later callers.
const QStringList& translationLanguages() {
    static const QStringList names{
        QStringLiteral("English"),    QStringLiteral("Spanish"),   QStringLiteral("French"),
        QStringLiteral("German"),     QStringLiteral("Italian"),   QStringLiteral("Portuguese"),
        QStringLiteral("Japanese"),   QStringLiteral("Chinese (Simplified)"),
        QStringLiteral("Chinese (Traditional)"),                   QStringLiteral("Korean"),
        QStringLiteral("Arabic"),     QStringLiteral("Hindi"),     QStringLiteral("Thai"),
        QStringLiteral("Vietnamese"), QStringLiteral("Indonesian"), QStringLiteral("Russian"),
        QStringLiteral("Turkish"),
    };
    return names;
}

std::optional<QString> metaValue(const Block& block, const QString& key) {
    if (!block.metadata) return std::nullopt;
    const auto it = block.metadata->constFind(key);
    if (it == block.metadata->constEnd()) return std::nullopt;
    return *it;
}

namespace {

// A strict decimal number: the whole text, no blanks, finite or not as strtod reads it.
std::optional<double> strictNumber(const QString& text) {
    // Needed apart from the end test below: for empty text strtod stops at the start, which is
    // also the end, and would pass as 0.
    if (text.isEmpty()) return std::nullopt;
    for (QChar c : text) {
        // strtod skips leading blanks, so they are refused here. Keeping to ASCII also means that
        // toLatin1() below loses nothing.
        if (c.unicode() > 0x7f || c.isSpace()) return std::nullopt;
    }
    const QByteArray bytes = text.toLatin1();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(bytes.constData(), &end);
    // The number must use up all the bytes: "12.3s" stops before the "s" and is refused.
    if (end != bytes.constData() + bytes.size()) return std::nullopt;
    // Hexadecimal floats are not decimal text.
    if (bytes.contains('x') || bytes.contains('X')) return std::nullopt;
    return value;
}

}  // namespace

QString durationText(const Block& block) {
    const auto raw = metaValue(block, QStringLiteral("duration_s"));
    if (!raw) return QStringLiteral("Audio");
    const auto value = strictNumber(*raw);
    if (!value) return QStringLiteral("Audio");
    // Seconds are not split into minutes, so "125" reads "125.0s".
    return QString::asprintf("%.1fs", *value);
}

// One character other than a space or tab answers the question without trimming a copy. A text of
// line breaks alone therefore counts as having content.
bool hasActionText(const QString& text) {
    for (QChar c : text) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) return true;
    }
    return false;
}

// A missing key is an empty optional, which never equals a text, so it needs no test of its own.
bool isLiveTranscript(const Block& block) { return metaValue(block, QStringLiteral("source")) == QStringLiteral("live"); }

bool isFormatPending(const Block& block) {
    return metaValue(block, QStringLiteral("format_status")) == QStringLiteral("pending");
}

bool hasFormattedVersion(const Block& block) { return metaValue(block, QStringLiteral("formatted_md")).has_value(); }

QString displaySource(const Block& block) {
    if (auto md = metaValue(block, QStringLiteral("formatted_md"))) return *md;
    return block.data.textValue();
}

GraphemeCut firstGraphemes(const QString& text, qsizetype count) {
    // Settles a count of zero or less here, so the loop can rely on looking for at least one
    // cluster.
    if (count <= 0) return {QString(), !text.isEmpty()};
    // Boundaries before the end of a window of the text are those of the whole text; only
    // the window's own end may be a false one. Grow the window until `count` clusters
    // end strictly inside it, or it holds the whole text.
    qsizetype window = std::max<qsizetype>(count * 4 + 64, 256);
    // For 600 clusters the first window is 600 * 4 + 64 = 2464 units. Long clusters may need more;
    // doubling ends at the latest when the window covers the text.
    while (true) {
        const bool whole = window >= text.size();
        const QString part = whole ? text : text.left(window);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, part);
        qsizetype seen = 0;
        qsizetype end = 0;
        qsizetype next = 0;
        // The count is tested first, so the finder does not move past the last cluster wanted and
        // `end` stays at its boundary.
        while (seen < count && (next = finder.toNextBoundary()) != -1) {
            if (next == 0) continue;
            end = next;
            ++seen;
        }
        if (whole) {
            if (seen < count) return {text, false};
            // In "abc" a count of 2 ends at 2 of 3, so there is more; a count of 3 ends at 3 and
            // there is not.
            return {text.left(end), end < text.size()};
        }
        // An end equal to the window's end could lie inside a cluster, so it is not accepted; the
        // next round counts again from the start.
        if (seen == count && end < part.size()) return {text.left(end), true};
        window *= 2;
    }
}

TranscriptContent transcriptContent(const Block& block, bool expanded) {
    TranscriptContent out;
    const QString source = displaySource(block);
    if (source.isEmpty() || isFormatPending(block)) return out;
    out.shown = true;
    // The cut is made even when expanded, because it also tells whether a toggle is needed to fold
    // the text again.
    const GraphemeCut cut = firstGraphemes(source, kTranscriptPreviewGraphemes);
    out.hasToggle = cut.more;
    out.text = expanded ? source : cut.text;
    return out;
}

std::optional<QUrl> openableWebURL(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    // Strict mode refuses malformed text, where the tolerant mode would try to repair it.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    // Text without a scheme, such as a bare domain, also ends here.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    // Validity does not imply a host: "http:page" has a scheme and a path alone.
    if (url.host().isEmpty()) return std::nullopt;
    return url;
}

QString translationLabel(const Block& block) {
    return metaValue(block, QStringLiteral("language")).value_or(QStringLiteral("Translation"));
}

QString photoPlaceholderLabel(const Block& block) {
    return metaValue(block, QStringLiteral("filename")).value_or(QStringLiteral("Photo"));
}

}  // namespace qn::ui
