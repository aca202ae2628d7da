/*
 * Downloads a page through the guard, decodes its bytes and converts the text to Markdown;
 * separately, it collects image addresses from HTML with patterns. The public fetch members pass a
 * copy of guard_ to static coroutines that own their arguments, so a download does not depend on
 * the ingestor living on. fetchWith builds on fetchHTMLWith, where decodeBody settles the
 * encoding, and hands the conversion to the background. Refusals by the guard and statuses outside
 * 200 to 299 leave as AgentError.
 */
#include "ingest/URLIngestor.h"

#include <QCoro/QCoroFuture>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include "agent/turns/AgentError.h"
#include "core/Background.h"
#include "core/TextTrim.h"
#include "ingest/HtmlToMarkdown.h"
#include "ingest/IcuRegex.h"

namespace qn {

namespace {

// fromLatin1 maps each byte to one character, so page bytes of unknown encoding can be searched
// too. The value may be quoted: charset="ISO-8859-1" gives ISO-8859-1.
std::optional<QByteArray> charsetOf(const QByteArray& text) {
    static const QRegularExpression re(QStringLiteral(R"re(charset\s*=\s*["']?\s*([A-Za-z0-9._:-]+))re"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(text));
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1).toLatin1();
}

// The charset of a <meta charset> or <meta http-equiv content="...; charset=..."> in the
// first 4 KiB of the page.
std::optional<QByteArray> metaCharset(const QByteArray& body) {
    // A tag cut off at this limit has no closing bracket and is not matched.
    const QByteArray head = body.left(4096);
    static const QRegularExpression meta(QStringLiteral(R"re(<meta\b[^>]*>)re"), QRegularExpression::CaseInsensitiveOption);
    auto it = meta.globalMatch(QString::fromLatin1(head));
    while (it.hasNext()) {
        const QString tag = it.next().captured(0);
        if (auto cs = charsetOf(tag.toLatin1())) return cs;
    }
    return std::nullopt;
}

AgentError refused(const URLRefusedError& e) { return AgentError::networkError(e.message()); }

}  // namespace

QByteArray URLIngestor::userAgent() {
    return QByteArrayLiteral(
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
        "Safari/605.1.15");
}

QString URLIngestor::decodeBody(const QByteArray& body, const QByteArray& contentType) {
    // The content type outranks the page: when it names an encoding that Qt does not know, the
    // text is read as UTF-8 and the meta declaration is not consulted.
    std::optional<QByteArray> charset = charsetOf(contentType);
    if (!charset) charset = metaCharset(body);
    if (charset) {
        const QByteArray name = charset->toLower();
        if (name != "utf-8" && name != "utf8") {
            QStringDecoder decoder(name.constData());
            if (decoder.isValid()) return decoder.decode(body);
        }
    }
    return QString::fromUtf8(body);
}

QN_SEAM(int) URLIngestor::timeoutMs() {
    static int ms = kTimeoutMs;
    return ms;
}

QCoro::Task<URLIngestor::Page> URLIngestor::fetchHTML(QUrl url, CancelToken cancel) const {
    return fetchHTMLWith(guard_, std::move(url), cancel);
}

QCoro::Task<QString> URLIngestor::fetch(QUrl url, CancelToken cancel) const { return fetchWith(guard_, std::move(url), cancel); }

QCoro::Task<URLIngestor::Page> URLIngestor::fetchHTMLWith(FetchGuard guard, QUrl url, CancelToken cancel) {
    FetchOptions options;
    options.userAgent = userAgent();
    options.timeoutMs = timeoutMs();
    options.maxBytes = kMaxPageBytes;
    options.tooLargeText = QStringLiteral("Network error: the page is larger than 32 MiB");
    FetchResponse response;
    try {
        auto getting = guard.get(url, options, cancel);
        response = co_await std::move(getting);
    } catch (const URLRefusedError& e) {
        throw refused(e);
    }
    if (!response.isHttp || response.status < 200 || response.status > 299)
        throw AgentError::networkError(QStringLiteral("non-2xx response"));
    Page page;
    page.html = decodeBody(response.body, response.contentType);
    page.finalURL = response.finalURL;
    co_return page;
}

QCoro::Task<QString> URLIngestor::fetchWith(FetchGuard guard, QUrl url, CancelToken cancel) {
    auto fetching = fetchHTMLWith(std::move(guard), std::move(url), cancel);
    Page page = co_await std::move(fetching);
    // The text moves into the closure, so the work owns what it reads and a large page is not
    // copied.
    auto converting = inBackground([html = std::move(page.html)] { return htmlToMarkdown(html); });
    QString markdown = co_await std::move(converting);
    co_return markdown;
}

QString URLIngestor::stripHTML(const QString& html) { return htmlToMarkdown(html); }

QList<QUrl> URLIngestor::extractImageURLs(const QString& html, const QUrl& baseURL) {
    // Order matters, as the result lists matches pattern by pattern up to the limit: img sources
    // come before Open Graph images. The last two patterns differ in which attribute comes first,
    // since a page may write property and content either way round.
    static const QString patterns[] = {
        QStringLiteral(R"re(<img[^>]+\bsrc\s*=\s*"([^"]+)")re"),
        QStringLiteral(R"re(<img[^>]+\bsrc\s*=\s*'([^']+)')re"),
        QStringLiteral(R"re(<meta[^>]+property\s*=\s*"og:image"[^>]+content\s*=\s*"([^"]+)")re"),
        QStringLiteral(R"re(<meta[^>]+content\s*=\s*"([^"]+)"[^>]+property\s*=\s*"og:image")re"),
    };
    constexpr int kMax = 60;
    QList<QUrl> out;
    QSet<QString> seen;
    const QString scheme = baseURL.scheme().isEmpty() ? QStringLiteral("https") : baseURL.scheme();
    for (const QString& pattern : patterns) {
        icuregex::forEachMatch(pattern, true, html, [&](const QStringList& groups) {
            if (groups.size() < 2 || groups[1].isNull()) return true;
            const QString value = text::trimSpacesAndTabs(groups[1]);
            if (value.startsWith(QLatin1String("data:"))) return true;
            QUrl url;
            if (value.startsWith(QLatin1String("http://")) || value.startsWith(QLatin1String("https://"))) {
                url = QUrl(value, QUrl::StrictMode);
            } else if (value.startsWith(QLatin1String("//"))) {
                // The value brings its own slashes, so with scheme https "//cdn/a.png" gains only
                // "https:" in front.
                url = QUrl(scheme + QLatin1Char(':') + value, QUrl::StrictMode);
            } else {
                // Root-relative paths too: resolving keeps the page's port.
                const QUrl relative(value, QUrl::StrictMode);
                // On a page at /a/b.html, "c.png" becomes /a/c.png and "/c.png" stays /c.png. An
                // invalid or blank value leaves url empty, and the next check drops it.
                if (relative.isValid()) url = baseURL.resolved(relative);
            }
            if (!url.isValid() || url.isEmpty()) return true;
            // The encoded form is the key, so two spellings that encode alike count as a repeat.
            const QString key = url.toString(QUrl::FullyEncoded);
            if (seen.contains(key)) return true;
            seen.insert(key);
            out << url;
            // False once the list is full; the check after the call then skips the patterns that
            // are left.
            return out.size() < kMax;
        });
        if (out.size() >= kMax) break;
    }
    return out;
}

}  // namespace qn
