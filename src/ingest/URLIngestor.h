#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include "core/Cancel.h"
#include "core/TestSeams.h"
#include "ingest/FetchGuard.h"

namespace qn {

// Fetches one web page (through FetchGuard, so the URL policy judges the address, every
// redirect and the resolved host) and turns its HTML into Markdown text; also lists the
// page's image addresses. Holds only its guard, which its fetches copy: a temporary
// ingestor may start them.
class URLIngestor {
public:
    static constexpr qint64 kMaxPageBytes = 32 * 1024 * 1024;
    static constexpr int kTimeoutMs = 60'000;
    // The time-out of page and picture fetches: kTimeoutMs (tests set it and restore it).
    static QN_SEAM(int) timeoutMs();

    // The browser identity sent with page and image requests (117 characters).
    static QByteArray userAgent();

    explicit URLIngestor(FetchGuard guard = FetchGuard()) : guard_(guard) {}

    struct Page {
        QString html;
        QUrl finalURL;  // the address the answer came from, after redirects
    };

    // GET with the browser identity and a 60 s time-out (timeoutMs()); status 200 to 299 only. The body
    // is decoded by the charset of its "Content-Type", else of its <meta> declaration,
    // when Qt knows that encoding, else as UTF-8 (invalid bytes become U+FFFD).
    // Throws AgentError::networkError ("refused: <reason>", "non-2xx response", "the
    // page is larger than 32 MiB", too many redirects), TransportError, CancelledError.
    QCoro::Task<Page> fetchHTML(QUrl url, CancelToken cancel = CancelToken()) const;
    // fetchHTML, converted with htmlToMarkdown on a worker thread.
    QCoro::Task<QString> fetch(QUrl url, CancelToken cancel = CancelToken()) const;

    // The same as htmlToMarkdown.
    static QString stripHTML(const QString& html);

    // Absolute image addresses of the page (double-quoted <img src>, single-quoted, then
    // the Open Graph image), without "data:" sources and repeats, at most 60.
    static QList<QUrl> extractImageURLs(const QString& html, const QUrl& baseURL);

    // Body bytes to text: the charset named by the content type or an early <meta>
    // declaration when Qt can decode it, else UTF-8 with replacement characters.
    static QString decodeBody(const QByteArray& body, const QByteArray& contentType);

private:
    static QCoro::Task<Page> fetchHTMLWith(FetchGuard guard, QUrl url, CancelToken cancel);
    static QCoro::Task<QString> fetchWith(FetchGuard guard, QUrl url, CancelToken cancel);

    FetchGuard guard_;
};

}  // namespace qn
