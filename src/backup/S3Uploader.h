#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include "backup/SigV4.h"
#include "config/S3Config.h"
#include "core/Cancel.h"
#include "core/Error.h"
#include "net/HttpClient.h"

namespace qn {

// A failed upload. UploadFailed: the service answered with a status outside 200-299
// ("S3 <status>: <first 200 characters of the answer>"). InvalidURL: no request could be
// formed from the settings, or the answer was not HTTP ("Invalid S3 URL"). No message
// ever holds the secret key.
class S3Error : public Error {
public:
    enum class Kind { UploadFailed, InvalidURL };
    static S3Error uploadFailed(int statusCode, const QString& body);
    static S3Error invalidURL();

    Kind kind() const noexcept { return kind_; }
    int statusCode() const noexcept { return statusCode_; }
    const QString& body() const noexcept { return body_; }

private:
    S3Error(Kind kind, const QString& message, int statusCode, QString body)
        : Error(message), kind_(kind), statusCode_(statusCode), body_(std::move(body)) {}
    Kind kind_;
    int statusCode_;
    QString body_;
};

// Stores objects in an S3-compatible bucket, one signed PUT each (AWS Signature
// Version 4, signed payload, four signed headers, no query). Path-style or
// virtual-hosted addressing; an endpoint is a host with an optional port. Each key
// segment is percent-encoded except A-Z a-z 0-9 - . _ ~, and the path on the wire is
// the signed path byte for byte. Requests go through HttpStream on the calling thread
// (120 s transfer time-out, no redirects); the time comes from qn::Clock. Holds only its
// settings: uploads may overlap.
class S3Uploader {
public:
    // An endpoint stored with "http://" or "https://" in front is read as host[:port]
    // with that scheme, as the settings form saves it now.
    explicit S3Uploader(S3Config config) : config_(withEndpointSchemeRead(std::move(config))) {}

    // The endpoint when set, else "<bucket>.s3.<region>.amazonaws.com".
    QString host() const;

    // Stores `data` under `key` (below the prefix). Throws S3Error, TransportError or
    // CancelledError. The uploader is read only until the request is signed, so it may
    // go away while the call is in flight.
    QCoro::Task<void> upload(QByteArray data, QString key, CancelToken cancel = {}) const;
    // The same with the body streamed from the file at `path`, whose SHA-256 (lower-case
    // hex) is `payloadHash`; the file is never held in memory whole. A file that cannot
    // be opened throws qn::Error.
    QCoro::Task<void> uploadFile(QString path, QString key, QByteArray payloadHash, CancelToken cancel = {}) const;

    // ---- the request, public for tests -------------------------------------------------
    struct Prepared {
        QString fullKey;             // prefix (slashes trimmed) + "/" + key
        QByteArray canonicalURI;     // the encoded path, as signed and as sent
        QUrl url;
        HttpCall request;            // "PUT", headers set, Authorization included
        sigv4::Signature signature;
    };
    // Builds and signs the PUT of `key` with the given payload hash at the current time.
    // Throws S3Error::invalidURL when the settings give no valid address.
    Prepared prepare(const QString& key, const QByteArray& payloadHash) const;

private:
    static QCoro::Task<void> send(Prepared prepared, std::unique_ptr<QIODevice> body, CancelToken cancel);

    S3Config config_;
};

// The lower-case hex SHA-256 of a file, read in pieces. Throws qn::Error when it cannot
// be read.
QByteArray hashFile(const QString& path);

}  // namespace qn
