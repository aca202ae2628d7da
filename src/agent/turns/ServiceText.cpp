/*
 * Builds the error texts that quote a server's reply and tests keys before they go into a header.
 * withBodyDetail chains the helpers in a fixed order: decode strictly, trim, mask the secret, cut
 * to length.
 */
#include "agent/turns/ServiceText.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include "core/Secrets.h"

namespace qn {

QString redactSecret(QString text, const QString& secret) {
    return maskSecretRuns(text, secret, QStringLiteral("[redacted]"));
}

QString leadingCharacters(const QString& text, qsizetype count) {
    if (count <= 0) return QString();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype seen = 0; seen < count; ++seen) {
        // toNextBoundary gives -1 once the end is passed, so a text with fewer than `count`
        // characters comes back whole.
        if (graphemes.toNextBoundary() < 0) return text;
    }
    const qsizetype end = graphemes.position();
    return end < 0 ? text : text.left(end);
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // The conversion to QString is what runs the decoder, so the error flag means something only
    // after it. Stateless makes a sequence cut off at the end an error too.
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QString lossyUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}

QString withBodyDetail(const QString& head, const QByteArray& body, qsizetype characters, const QString& secret) {
    const std::optional<QString> text = strictUtf8(body);
    if (!text) return head;
    // Masking comes before the cut: the other way round, a secret straddling the cut could leave
    // up to 7 of its characters, fewer than the run of 8 that is masked.
    const QString detail = leadingCharacters(redactSecret(text->trimmed(), secret), characters);
    return detail.isEmpty() ? head : head + QStringLiteral(" \u2014 ") + detail;
}

QUrl withPathAppended(QUrl base, const QString& path) {
    QString basePath = base.path();
    while (basePath.endsWith(QLatin1Char('/'))) basePath.chop(1);
    base.setPath(basePath + (path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path));
    return base;
}

bool hasControlCharacters(const QString& key) {
    for (QChar c : key) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t') || u == 0x7f) return true;
    }
    return false;
}

QString controlCharacterKeyText(const QString& what) {
    return QStringLiteral("The ") + what +
           QStringLiteral(
               " contains a line break or another control character. Enter it again in Settings \u2192 API "
               "Keys.");
}

}  // namespace qn
