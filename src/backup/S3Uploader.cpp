/*
 * Sends each object as one signed PUT, with the body held in memory or streamed from a file. Both
 * upload methods call prepare, which settles address, headers and signature, then pass the result
 * and the body to send, which drains the answer and turns a status outside 2xx into an S3Error.
 * The payload hash is part of what is signed, so a file is read twice: once by hashFile, then
 * again as the body.
 */
#include "backup/S3Uploader.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "agent/turns/Network.h"
#include "core/Clock.h"

namespace qn {

namespace {

constexpr int kTransferTimeoutMs = 120 * 1000;
// The start of an error answer is all a message shows; the rest is read and dropped.
constexpr qsizetype kKeptAnswerBytes = 64 * 1024;
// The most an answer to one upload may send at all.
constexpr qint64 kMaxAnswerBytes = 1024 * 1024;

// Only the ends are trimmed: "/a/b/" gives start 1 and end 4, hence "a/b". The second loop stops
// at start, so a text of slashes alone comes out empty.
QString trimmedSlashes(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text[start] == u'/') ++start;
    while (end > start && text[end - 1] == u'/') --end;
    return text.mid(start, end - start);
}

}  // namespace

// The message shows at most 200 characters, while the error's body keeps the text as passed in.
// The answer is inserted last, so a "%1" inside it is not taken for a placeholder.
S3Error S3Error::uploadFailed(int statusCode, const QString& body) {
    return S3Error(Kind::UploadFailed, QStringLiteral("S3 %1: %2").arg(statusCode).arg(body.left(200)), statusCode, body);
}

S3Error S3Error::invalidURL() { return S3Error(Kind::InvalidURL, QStringLiteral("Invalid S3 URL"), 0, QString()); }

QString S3Uploader::host() const {
    // An endpoint is used as it stands: the bucket is not put in front of it and then reaches the
    // address only through path style.
    if (config_.endpoint && !config_.endpoint->isEmpty()) return *config_.endpoint;
    return config_.bucket + QStringLiteral(".s3.") + config_.region + QStringLiteral(".amazonaws.com");
}

S3Uploader::Prepared S3Uploader::prepare(const QString& key, const QByteArray& payloadHash) const {
    Prepared out;
    out.fullKey = config_.prefix.isEmpty() ? key : trimmedSlashes(config_.prefix) + u'/' + key;
    out.canonicalURI = '/' + (config_.usePathStyle ? sigv4::encodePath(config_.bucket) + '/' : QByteArray()) +
                       sigv4::encodePath(out.fullKey);

    const QString hostText = host();
    const QByteArray hostBytes = hostText.toUtf8();
    const QByteArray urlText = (config_.useHTTPS ? "https://" : "http://") + hostBytes + out.canonicalURI;
    out.url = QUrl::fromEncoded(urlText, QUrl::StrictMode);
    // The address must be exactly what is signed: a host with an optional port (no user
    // part, path or query sneaking in through the endpoint) and the path as encoded.
    if (!out.url.isValid() || out.url.host().isEmpty() || !out.url.userInfo().isEmpty() || out.url.hasQuery() ||
        out.url.hasFragment() || out.url.authority(QUrl::FullyEncoded).compare(hostText, Qt::CaseInsensitive) != 0 ||
        out.url.path(QUrl::FullyEncoded).toUtf8() != out.canonicalURI) {
        throw S3Error::invalidURL();
    }

    // One time stamp serves both the x-amz-date header and the signature, whose scope takes the
    // day from its first eight characters.
    const QByteArray amzDate = Clock::now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
    const sigv4::Pairs headers{
        {"content-type", "application/octet-stream"},
        {"host", hostBytes},
        {"x-amz-content-sha256", payloadHash},
        {"x-amz-date", amzDate},
    };
    const sigv4::Request request{"PUT", out.canonicalURI, {}, headers, payloadHash};
    const sigv4::Credentials credentials{config_.accessKeyID.toUtf8(), config_.secretAccessKey.toUtf8(),
                                         config_.region.toUtf8(), "s3"};
    out.signature = sigv4::sign(request, credentials, amzDate);

    out.request.verb = "PUT";
    out.request.url = out.url;
    // Copying the signed list keeps the request's values equal to the signed ones. Authorization
    // follows separately because it contains the signature and cannot be part of its own input.
    for (const auto& [name, value] : headers) out.request.headers.append({name, value});
    out.request.headers.append({"Authorization", out.signature.authorization});
    out.request.noProgressMs = kTransferTimeoutMs;
    out.request.maxBodyBytes = kMaxAnswerBytes;
    out.request.tooLargeText = QStringLiteral("Network error: the storage service's answer is larger than 1 MiB");
    return out;
}

QCoro::Task<void> S3Uploader::upload(QByteArray data, QString key, CancelToken cancel) const {
    Prepared prepared = prepare(key, sigv4::hexSHA256(data));
    auto body = std::make_unique<QBuffer>();
    body->setData(data);
    body->open(QIODevice::ReadOnly);
    co_await send(std::move(prepared), std::move(body), std::move(cancel));
}

namespace {

// Opens `path` for reading without following a symbolic link there: a link planted in
// the notebook's folders must not send the file it points at.
void openNoFollow(QFile& file, const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const QString why = errno == ELOOP ? QStringLiteral("it is a symbolic link")
                                           : QString::fromLocal8Bit(std::strerror(errno));
        throw Error(QStringLiteral("Could not read %1: %2").arg(path, why));
    }
    // On success the QFile owns the descriptor and closes it; on failure it is still this
    // function's to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw Error(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    }
}

}  // namespace

QCoro::Task<void> S3Uploader::uploadFile(QString path, QString key, QByteArray payloadHash, CancelToken cancel) const {
    // The hash is signed as given, not compared with the file, so it must match the content sent.
    // Preparing first makes bad settings throw before the file is opened.
    Prepared prepared = prepare(key, payloadHash);
    auto file = std::make_unique<QFile>();
    openNoFollow(*file, path);
    co_await send(std::move(prepared), std::move(file), std::move(cancel));
}

QCoro::Task<void> S3Uploader::send(Prepared prepared, std::unique_ptr<QIODevice> body, CancelToken cancel) {
    prepared.request.bodyDevice = std::move(body);
    const auto stream = co_await HttpStream::send(std::move(prepared.request), cancel);
    if (!stream->isHttp()) throw S3Error::invalidURL();
    const int status = stream->statusCode();
    QByteArray answer;
    while (true) {
        const QByteArray chunk = co_await stream->read();
        if (chunk.isEmpty()) break;
        // With 60 KiB kept, a 10 KiB chunk adds only its first 4 KiB. Later chunks are still read,
        // up to the empty one that ends the loop.
        if (answer.size() < kKeptAnswerBytes) answer += chunk.left(kKeptAnswerBytes - answer.size());
    }
    // Checked only after the loop, because the error carries the answer's text.
    if (status < 200 || status > 299) throw S3Error::uploadFailed(status, QString::fromUtf8(answer));
}

QByteArray hashFile(const QString& path) {
    QFile file;
    openNoFollow(file, path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    while (true) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0) throw Error(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
        if (n == 0) break;
        // A read may fill only part of the buffer, so just the first n bytes count. An empty file
        // adds nothing and gives the hash of empty input.
        hash.addData(QByteArrayView(buffer.constData(), n));
    }
    return hash.result().toHex();
}

}  // namespace qn
