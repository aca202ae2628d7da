/*
 * Computes an AWS Signature Version 4 from plain values, without network, clock or shared state.
 * The sign function runs the chain: the canonical request is hashed into the string to sign, a key
 * is derived from the secret and the scope, and the two give the signature and the Authorization
 * value. The path and payload hash are used as passed in, so the caller must encode the path
 * first.
 */
#include "backup/SigV4.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <map>

namespace qn::sigv4 {

namespace {

bool unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Qt's function takes the message before the key, the reverse of this one. The result is raw
// bytes, as the next step of signingKey needs; only signatureOf turns it into hex.
QByteArray hmac(QByteArrayView key, QByteArrayView message) {
    return QMessageAuthenticationCode::hash(message.toByteArray(), key.toByteArray(), QCryptographicHash::Sha256);
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// Leading and trailing white space removed, inner runs of spaces folded to one.
QByteArray trimAll(QByteArrayView value) {
    QByteArray out;
    out.reserve(value.size());
    bool pendingSpace = false;
    for (const char c : value) {
        if (isSpace(c)) {
            // A space is only noted here and written when another character follows, so leading
            // and trailing ones vanish: "  a \t b " becomes "a b".
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        out += c;
    }
    return out;
}

}  // namespace

QByteArray uriEncode(QByteArrayView bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        if (unreserved(c)) {
            out += c;
        } else {
            // Where char is signed, a byte such as 0xC3 would be negative and index outside the
            // table. As unsigned it splits into 12 and 3, giving "%C3".
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0xf];
        }
    }
    return out;
}

QByteArray encodePath(const QString& path) {
    QList<QByteArray> segments;
    // Splitting comes first because uriEncode would turn a slash into "%2F". Empty segments are
    // kept: "a//b c" becomes "a//b%20c".
    for (const QString& segment : path.split(u'/')) segments << uriEncode(segment.toUtf8());
    return segments.join('/');
}

QByteArray hexSHA256(QByteArrayView bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray canonicalRequest(const Request& request, QByteArray* signedHeaders) {
    Pairs query;
    for (const auto& [name, value] : request.query) query.append({uriEncode(name), uriEncode(value)});
    std::sort(query.begin(), query.end());
    QList<QByteArray> queryParts;
    for (const auto& [name, value] : query) queryParts << name + '=' + value;

    // Sorted by name; values of a repeated name in the order given.
    std::map<QByteArray, QList<QByteArray>> headers;
    // Lower-casing merges names that differ only in case into one entry, and the map supplies the
    // sorted order.
    for (const auto& [name, value] : request.headers) headers[name.toLower()] << trimAll(value);
    QByteArray canonicalHeaders;
    QList<QByteArray> names;
    for (const auto& [name, values] : headers) {
        canonicalHeaders += name + ':' + values.join(',') + '\n';
        names << name;
    }
    const QByteArray signedList = names.join(';');
    if (signedHeaders) *signedHeaders = signedList;

    // The header block already ends in a line break, so joining adts a blank line before the
    // signed names. An empty query likewise keeps its own empty line.
    return QList<QByteArray>{request.method, request.canonicalURI, queryParts.join('&'), canonicalHeaders, signedList,
                             request.payloadHash}
        .join('\n');
}

QByteArray credentialScope(QByteArrayView date, const Credentials& credentials) {
    return date.toByteArray() + '/' + credentials.region + '/' + credentials.service + "/aws4_request";
}

QByteArray stringToSign(QByteArrayView amzDate, QByteArrayView scope, QByteArrayView canonicalRequest) {
    return "AWS4-HMAC-SHA256\n" + amzDate.toByteArray() + '\n' + scope.toByteArray() + '\n' +
           hexSHA256(canonicalRequest);
}

// Each result is the key of the next step, so the order is fixed, and the date must be the day
// used in the scope.
QByteArray signingKey(const Credentials& credentials, QByteArrayView date) {
    QByteArray key = hmac("AWS4" + credentials.secretAccessKey, date);
    key = hmac(key, credentials.region);
    key = hmac(key, credentials.service);
    return hmac(key, "aws4_request");
}

QByteArray signatureOf(QByteArrayView key, QByteArrayView stringToSign) {
    return hmac(key, stringToSign).toHex();
}

Signature sign(const Request& request, const Credentials& credentials, QByteArrayView amzDate) {
    Signature out;
    // For "20250102T030405Z" this is "20250102"; the minimum keeps a shorter text from being cut
    // past its end.
    const QByteArrayView date = amzDate.first(std::min<qsizetype>(8, amzDate.size()));
    out.canonicalRequest = canonicalRequest(request, &out.signedHeaders);
    const QByteArray scope = credentialScope(date, credentials);
    out.stringToSign = stringToSign(amzDate, scope, out.canonicalRequest);
    out.signature = signatureOf(signingKey(credentials, date), out.stringToSign);
    out.authorization = "AWS4-HMAC-SHA256 Credential=" + credentials.accessKeyID + '/' + scope +
                        ", SignedHeaders=" + out.signedHeaders + ", Signature=" + out.signature;
    return out;
}

}  // namespace qn::sigv4
