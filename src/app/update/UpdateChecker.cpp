/*
 * Fetches a small JSON answer over HTTP and turns it into at most one offered update. A check
 * builds the address, collects the body under a size cap, parses it, then drops versions that are
 * not newer or were dismissed before. What remains goes through one setter, which dismissal also
 * uses, so listeners hear of both from the same signal. Dismissals are kept in QSettings under a
 * key for each version, while the offer itself lives in memory.
 */
#include "app/update/UpdateChecker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSettings>
#include <QStringList>

#include "agent/turns/Network.h"
#include "core/SettingsKeys.h"

#ifndef QN_VERSION
#define QN_VERSION "0.0.0"
#endif
#ifndef QN_UPDATE_BASE_URL
#define QN_UPDATE_BASE_URL ""
#endif

namespace qn {

namespace {

// A dropped piece leaves no gap, so later numbers move up: "1.x.3" gives {1, 3}.
QList<qlonglong> versionNumbers(const QString& text) {
    QList<qlonglong> out;
    for (const QString& piece : text.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        // A whole decimal number with an optional sign; anything else is dropped.
        QStringView digits(piece);
        // The sign is cut from the view alone; the conversion below still reads it from the piece,
        // so "-3" counts as -3.
        if (digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-'))) digits = digits.mid(1);
        if (digits.isEmpty()) continue;
        bool allDigits = true;
        for (QChar c : digits) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                allDigits = false;
                break;
            }
        }
        if (!allDigits) continue;
        bool ok = false;
        const qlonglong n = piece.toLongLong(&ok);
        // All digits can still fail to convert: a number too large for 64 bits is dropped like a
        // non-number.
        if (ok) out.append(n);
    }
    return out;
}

bool isWebURL(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

}  // namespace

UpdateChecker::UpdateChecker(QObject* parent) : UpdateChecker(Options{}, parent) {}

UpdateChecker::UpdateChecker(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    installedVersion_ = options_.installedVersion.isEmpty() ? QStringLiteral(QN_VERSION) : options_.installedVersion;
}

QString UpdateChecker::dismissedKey(const QString& version) { return settingskeys::updateDismissedPrefix + version; }

QUrl UpdateChecker::endpointURL() const {
    QString base = options_.baseURL;
    if (base.isEmpty()) base = qEnvironmentVariable("QN_UPDATE_BASE_URL");
    if (base.isEmpty()) base = QStringLiteral(QN_UPDATE_BASE_URL);
    if (base.isEmpty()) return {};
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    // With the trailing slashes gone, a base path "/app//" gives "/app/api/version". Strict
    // parsing makes a malformed base invalid, which ends as an empty URL and so no request.
    const QUrl url(base + QStringLiteral("/api/version"), QUrl::StrictMode);
    return isWebURL(url) ? url : QUrl();
}

bool UpdateChecker::isNewer(const QString& candidate, const QString& current) {
    const QList<qlonglong> a = versionNumbers(candidate);
    const QList<qlonglong> b = versionNumbers(current);
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const qlonglong x = i < a.size() ? a[i] : 0;
        const qlonglong y = i < b.size() ? b[i] : 0;
        // The first differing position decides, by number and not by text: "1.10" beats "1.9"
        // because 10 > 9. "1.2" against "1.2.0" runs through without a difference and is not
        // newer.
        if (x != y) return x > y;
    }
    return false;
}

std::optional<UpdateInfo> UpdateChecker::parseAnswer(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    // A missing key yields an undefined value, which fails the type tests here and below just as a
    // wrong type does.
    const QJsonValue pro = doc.object().value(QLatin1String("pro"));
    if (!pro.isObject()) return std::nullopt;
    const QJsonObject o = pro.toObject();
    const QJsonValue version = o.value(QLatin1String("version"));
    const QJsonValue link = o.value(QLatin1String("download_url"));
    if (!version.isString() || !link.isString()) return std::nullopt;
    // Only web links are offered: the banner opens the link in the browser, and a link
    // of any other scheme (file:, a desktop handler) is not something to open for a
    // remote answer.
    const QUrl url(link.toString(), QUrl::StrictMode);
    if (!isWebURL(url)) return std::nullopt;
    const QJsonValue notes = o.value(QLatin1String("release_notes"));
    return UpdateInfo{version.toString(), url, notes.isString() ? notes.toString() : QString()};
}

QCoro::Task<void> UpdateChecker::check(CancelToken cancel) {
    const QUrl url = endpointURL();
    if (url.isEmpty()) co_return;
    // The checker may be destroyed while the coroutine is suspended, so the loop below uses
    // locals, not members.
    QPointer<UpdateChecker> self(this);
    const qint64 cap = options_.maxBytes;
    QByteArray body;
    try {
        HttpCall request;
        request.url = url;
        // The answer's size and the whole check's time are bounded, not only the time
        // without progress.
        request.noProgressMs = options_.timeoutMs;
        request.maxBodyBytes = cap;
        request.deadlineMs = options_.timeoutMs;
        std::unique_ptr<HttpStream> http = co_await HttpStream::send(std::move(request), cancel);
        while (true) {
            const QByteArray chunk = co_await http->read();
            if (chunk.isEmpty()) break;
            body += chunk;
            // Tested after appending: a body of exactly the cap still passes.
            if (body.size() > cap) co_return;  // the stream aborts as it goes
        }
    } catch (...) {
        co_return;  // every failure of the check is silent
    }
    // No suspension follows this test, so members can be used from here on.
    if (!self) co_return;
    std::optional<UpdateInfo> offer = parseAnswer(body);
    if (!offer || !isNewer(offer->version, installedVersion_)) co_return;
    // The key holds the version's exact text, so dismissing "1.3" does not silence "1.4", nor
    // "1.3.0".
    if (QSettings().value(dismissedKey(offer->version), false).toBool()) co_return;
    setAvailableUpdate(std::move(offer));
}

void UpdateChecker::dismiss() {
    // Must come before the reset below, which discards the version the key is built from.
    if (availableUpdate_) QSettings().setValue(dismissedKey(availableUpdate_->version), true);
    setAvailableUpdate(std::nullopt);
}

void UpdateChecker::setAvailableUpdate(std::optional<UpdateInfo> update) {
    // Compares version, link and notes, so finding the same offer again emits nothing, while
    // changed notes do.
    if (availableUpdate_ == update) return;
    availableUpdate_ = std::move(update);
    Q_EMIT availableUpdateChanged();
}

}  // namespace qn
