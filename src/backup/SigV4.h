#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <utility>

namespace qn::sigv4 {

// AWS Signature Version 4 for one request whose signature travels in the
// "Authorization" header and whose payload is hashed and signed.

using Pairs = QList<std::pair<QByteArray, QByteArray>>;

struct Request {
    QByteArray method;        // "PUT"
    QByteArray canonicalURI;  // the path, already encoded (see encodePathSegment)
    Pairs query;              // names and values as they are; encoded and sorted here
    Pairs headers;            // every header to sign: names in any case, values as sent
    QByteArray payloadHash;   // lower-case hex SHA-256 of the body
};

struct Credentials {
    QByteArray accessKeyID;
    QByteArray secretAccessKey;
    QByteArray region;
    QByteArray service;  // "s3"
};

struct Signature {
    QByteArray canonicalRequest;
    QByteArray signedHeaders;  // "content-type;host;..."
    QByteArray stringToSign;
    QByteArray signature;      // lower-case hex
    QByteArray authorization;  // the "Authorization" header value
};

// Every byte but A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case hex).
QByteArray uriEncode(QByteArrayView bytes);
// A path: the text split at "/", each segment's UTF-8 encoded with uriEncode, rejoined.
QByteArray encodePath(const QString& path);

QByteArray hexSHA256(QByteArrayView bytes);

// The canonical request: method, URI, sorted encoded query, canonical headers (names
// lower-cased and sorted, values trimmed with inner runs of spaces folded, repeated
// names joined by ","), signed-header list and payload hash, joined by "\n".
QByteArray canonicalRequest(const Request& request, QByteArray* signedHeaders = nullptr);
// "<date>/<region>/<service>/aws4_request"
QByteArray credentialScope(QByteArrayView date, const Credentials& credentials);
QByteArray stringToSign(QByteArrayView amzDate, QByteArrayView scope, QByteArrayView canonicalRequest);
// HMAC chain: "AWS4" + secret, then date, region, service, "aws4_request".
QByteArray signingKey(const Credentials& credentials, QByteArrayView date);
QByteArray signatureOf(QByteArrayView signingKey, QByteArrayView stringToSign);

// All of the above for one request at `amzDate` ("20150830T123600Z").
Signature sign(const Request& request, const Credentials& credentials, QByteArrayView amzDate);

}  // namespace qn::sigv4
