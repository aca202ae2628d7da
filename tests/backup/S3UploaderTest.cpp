/*
 * Checks how S3Uploader turns a config, a key and a body hash into a signed PUT, and what the
 * caller gets when the service refuses or fails. The first test only calls prepare() under a fixed
 * clock, so paths, hosts and headers can be compared as exact text with nothing sent. The S3Upload
 * tests send real requests to one shared verifying server, then read its log and its store, so a
 * look at lastRequest() must follow the upload it is about. The last test uploads to s3rver and
 * reads the object back with a plain GET.
 */
#include <gtest/gtest.h>
#include <tuple>

#include <QTemporaryDir>

#include "agent/turns/Network.h"
#include "backup/S3TestServers.h"
#include "backup/S3Uploader.h"
#include "core/Clock.h"
#include "support/AwaitTask.h"
#include "support/NpmPackages.h"

namespace qn::test {
namespace {

// The signature covers the date and time, so prepare() gives repeatable text only while the clock
// stands still. With this source the timestamp is 20250131T090500Z and the credential date
// 20250131, both spelled out in the expected strings below.
class PinnedClock {
public:
    PinnedClock() {
        Clock::setSource([] { return QDateTime(QDate(2025, 1, 31), QTime(9, 5, 0), Qt::UTC); });
    }
    ~PinnedClock() { Clock::setSource({}); }
};

// Sets neither prefix nor endpoint, so the host is built from bucket and region. Tests that need
// either set it on their own copy.
S3Config awsConfig() {
    S3Config c;
    c.bucket = QStringLiteral("my-bucket");
    c.region = QStringLiteral("eu-west-1");
    c.accessKeyID = QStringLiteral("AKID");
    c.secretAccessKey = QStringLiteral("very-secret-key");
    return c;
}

// One verifying server for the uploads of this suite.
class S3Upload : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The key "broken/object" is answered with 500; a
    // test reaches it with prefix "broken" and key "object".
    static void SetUpTestSuite() { server_ = new VerifyingS3Server({QStringLiteral("broken/object=500")}); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // Valid only between SetUpTestSuite and TearDownTestSuite; outside them the pointer is null.
    static VerifyingS3Server& server() { return *server_; }

private:
    static inline VerifyingS3Server* server_ = nullptr;
};

TEST(S3Request, KeysPathsAndHosts) {
    PinnedClock clock;
    // prepare() takes the hash as text and never sees a body, so one constant serves every case
    // here.
    const QByteArray emptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    struct Case {
        const char* prefix;
        bool pathStyle;
        const char* key;
        const char* fullKey;
        const char* path;
    };
    // Outer slashes of the prefix are trimmed and one slash joins it to the key: "/a/b/" gives
    // "a/b/db.sqlite". "///" trims to nothing but still gets the joining slash, hence "/db.sqlite"
    // and a path with two slashes. A prefix that is empty from the start adds none. In the path,
    // slashes stay and reserved characters are percent-encoded per UTF-8 byte, so "é" becomes
    // %C3%A9.
    const Case cases[] = {
        {"backups/", true, "db.sqlite", "backups/db.sqlite", "/my-bucket/backups/db.sqlite"},
        {"backups/", false, "db.sqlite", "backups/db.sqlite", "/backups/db.sqlite"},
        {"/a/b/", false, "db.sqlite", "a/b/db.sqlite", "/a/b/db.sqlite"},
        {"///", false, "db.sqlite", "/db.sqlite", "//db.sqlite"},
        {"", false, "blobs/a b+c=d.png", "blobs/a b+c=d.png", "/blobs/a%20b%2Bc%3Dd.png"},
        {"", false, "blobs/x!$&'()*,;:@.bin", "blobs/x!$&'()*,;:@.bin", "/blobs/x%21%24%26%27%28%29%2A%2C%3B%3A%40.bin"},
        {"café", true, "blobs/日本.jpg", "café/blobs/日本.jpg", "/my-bucket/caf%C3%A9/blobs/%E6%97%A5%E6%9C%AC.jpg"},
    };
    for (const Case& c : cases) {
        S3Config config = awsConfig();
        config.prefix = QString::fromUtf8(c.prefix);
        config.usePathStyle = c.pathStyle;
        const auto prepared = S3Uploader(config).prepare(QString::fromUtf8(c.key), emptyHash);
        EXPECT_EQ(prepared.fullKey, QString::fromUtf8(c.fullKey)) << c.key;
        EXPECT_EQ(prepared.canonicalURI, QByteArray(c.path)) << c.key;
        // The address sent is the signed path, byte for byte.
        EXPECT_EQ(prepared.url.toEncoded(), "https://my-bucket.s3.eu-west-1.amazonaws.com" + QByteArray(c.path)) << c.key;
    }

    S3Uploader aws(awsConfig());
    EXPECT_EQ(aws.host(), QStringLiteral("my-bucket.s3.eu-west-1.amazonaws.com"));
    const auto prepared = aws.prepare(QStringLiteral("db.sqlite"), emptyHash);
    // The parts are joined by newlines in a fixed order: method, path, query (empty here, hence
    // the blank line), the headers in lower case sorted by name, a blank line, the list of signed
    // names, the body hash. One extra or lost newline changes the signature.
    EXPECT_EQ(prepared.signature.canonicalRequest,
              "PUT\n/db.sqlite\n\ncontent-type:application/octet-stream\nhost:my-bucket.s3.eu-west-1.amazonaws.com\n"
              "x-amz-content-sha256:" + emptyHash + "\nx-amz-date:20250131T090500Z\n\n"
              "content-type;host;x-amz-content-sha256;x-amz-date\n" + emptyHash);
    // Only the start is compared. Whether the signature itself is right is left to the verifying
    // server in the S3Upload tests.
    EXPECT_TRUE(prepared.signature.authorization.startsWith(
        "AWS4-HMAC-SHA256 Credential=AKID/20250131/eu-west-1/s3/aws4_request, "
        "SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date, Signature="));
    EXPECT_EQ(headerOf(prepared.request, "host"), "my-bucket.s3.eu-west-1.amazonaws.com");
    EXPECT_EQ(headerOf(prepared.request, "x-amz-date"), "20250131T090500Z");
    EXPECT_EQ(prepared.request.noProgressMs, 120000);
    EXPECT_FALSE(headerOf(prepared.request, "Authorization").value_or("").contains("very-secret-key"));

    S3Config custom = awsConfig();
    custom.endpoint = QStringLiteral("minio.local:9000");
    custom.useHTTPS = false;
    // A custom endpoint replaces the whole host. Without path style the bucket then appears in
    // neither host nor path, so the address is just the endpoint and "/k".
    EXPECT_EQ(S3Uploader(custom).prepare(QStringLiteral("k"), emptyHash).url.toEncoded(), "http://minio.local:9000/k");
    // An endpoint an older version stored with its scheme: the scheme decides HTTPS.
    for (const auto& [stored, https, url] :
         {std::tuple{"http://minio.local:9000/", true, "http://minio.local:9000/k"},
          std::tuple{"HTTPS://minio.local:9000", false, "https://minio.local:9000/k"}}) {
        SCOPED_TRACE(stored);
        custom.endpoint = QString::fromLatin1(stored);
        // The flag is set against the scheme in both rows, so the expected address can only come
        // out if the scheme wins. The rows also cover a trailing slash and a scheme in capitals.
        custom.useHTTPS = https;
        EXPECT_EQ(S3Uploader(custom).prepare(QStringLiteral("k"), emptyHash).url.toEncoded(), url);
        EXPECT_EQ(S3Uploader(custom).host(), QStringLiteral("minio.local:9000"));
    }
    custom.endpoint = QString();  // an empty endpoint counts as none
    EXPECT_EQ(S3Uploader(custom).host(), QStringLiteral("my-bucket.s3.eu-west-1.amazonaws.com"));

    // Endpoints that would send the request somewhere other than the signed host.
    for (const char* endpoint : {"user@evil.example", "host/path", "host?x=1", "host name", ""}) {
        S3Config bad = awsConfig();
        bad.endpoint = QString::fromLatin1(endpoint);
        // An empty endpoint falls back to the bucket's own host, so the last round puts a space in
        // the bucket name to make that host invalid instead.
        if (bad.endpoint->isEmpty()) bad.bucket = QStringLiteral("bad bucket");
        try {
            S3Uploader(bad).prepare(QStringLiteral("k"), emptyHash);
            // ADD_FAILURE does not leave the function, so the remaining endpoints are still tried.
            ADD_FAILURE() << "accepted " << endpoint;
        } catch (const S3Error& e) {
            EXPECT_EQ(e.kind(), S3Error::Kind::InvalidURL);
            EXPECT_EQ(e.message(), QStringLiteral("Invalid S3 URL"));
        }
    }
}

TEST_F(S3Upload, TheVerifyingServerAcceptsSignedUploads) {
    struct Case {
        const char* prefix;
        const char* key;
        const char* storedKey;
    };
    const Case cases[] = {
        {"", "db.sqlite", "db.sqlite"},
        {"nightly/", "blobs/01HX.png", "nightly/blobs/01HX.png"},
        {"a!b$c", "blobs/odd &'()*+,;=:@ name.bin", "a!b$c/blobs/odd &'()*+,;=:@ name.bin"},
        {"", "blobs/empty", "blobs/empty"},
    };
    for (const Case& c : cases) {
        // Each body contains its own key, so an object stored under the wrong name shows up. The
        // string_view compares the text; a plain == on two char pointers would compare addresses.
        const QByteArray data = std::string_view(c.key) == "blobs/empty" ? QByteArray() : QByteArray("bytes of ") + c.key;
        S3Uploader uploader(server().config(QString::fromUtf8(c.prefix)));
        // A throw is recorded but does not end the round, so the status check below can still
        // print the server's reason.
        EXPECT_NO_THROW(awaitTask(uploader.upload(data, QString::fromUtf8(c.key)))) << c.key;
        const QJsonObject request = server().lastRequest();
        EXPECT_EQ(request.value(QStringLiteral("status")).toInt(), 200) << request.value(QStringLiteral("reason")).toString().toStdString();
        EXPECT_EQ(request.value(QStringLiteral("host")).toString(), server().endpoint());
        // The path on the wire is the signed, fully encoded one, byte for byte.
        EXPECT_EQ(request.value(QStringLiteral("path")).toString().toUtf8(),
                  "/qn-bucket/" + sigv4::encodePath(QString::fromUtf8(c.storedKey)));
        // Comparing optionals tells a missing object from an empty one: for "blobs/empty" the
        // store must hold a file of zero bytes, not nothing.
        EXPECT_EQ(server().object(QString::fromUtf8(c.storedKey)), std::optional<QByteArray>(data)) << c.key;
    }

    // Without path style the bucket is not in the path (the endpoint names the bucket's host).
    S3Config hosted = server().config(QStringLiteral("hosted"));
    hosted.usePathStyle = false;
    awaitTask(S3Uploader(hosted).upload("v", QStringLiteral("db.sqlite")));
    EXPECT_EQ(server().lastRequest().value(QStringLiteral("path")).toString(), QStringLiteral("/hosted/db.sqlite"));
    EXPECT_EQ(server().lastRequest().value(QStringLiteral("status")).toInt(), 200);

    // Streamed from a file: the same object.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("blob")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 3,145,745 bytes: 17 more than 3 MiB, so reading in power-of-two blocks larger than 16 bytes
    // ends with a partly filled one.
    const QByteArray bytes(3 * 1024 * 1024 + 17, 'z');
    file.write(bytes);
    // Must come before the hash and the upload: both open the file by name and would miss bytes
    // still in the write buffer.
    file.close();
    S3Uploader uploader(server().config(QStringLiteral("files")));
    // The caller passes the hash in because it belongs to the signed headers, which go out before
    // the body.
    awaitTask(uploader.uploadFile(file.fileName(), QStringLiteral("blobs/big"), hashFile(file.fileName())));
    EXPECT_EQ(server().object(QStringLiteral("files/blobs/big")), std::optional<QByteArray>(bytes));
}

TEST_F(S3Upload, RefusalsAndFailuresAreReported) {
    // A wrong secret: the server's signature differs, 403 with its XML error.
    S3Config wrong = server().config();
    wrong.secretAccessKey = QStringLiteral("not-the-secret-at-all");
    try {
        awaitTask(S3Uploader(wrong).upload("x", QStringLiteral("db.sqlite")));
        FAIL() << "expected a refusal";
    } catch (const S3Error& e) {
        EXPECT_EQ(e.kind(), S3Error::Kind::UploadFailed);
        EXPECT_EQ(e.statusCode(), 403);
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("S3 403: <?xml"))) << e.message().toStdString();
        // The message quotes at most 200 characters of the answer after the 8 of "S3 403: ", so
        // 208 in total.
        EXPECT_LE(e.message().size(), QStringLiteral("S3 403: ").size() + 200);
        EXPECT_FALSE(e.message().contains(QStringLiteral("not-the-secret-at-all")));
    }
    // A 403 alone could have other causes; the logged reason shows that the signature was what
    // failed.
    EXPECT_EQ(server().lastRequest().value(QStringLiteral("reason")).toString(), QStringLiteral("SignatureDoesNotMatch"));

    // A body that does not match its signed hash.
    S3Uploader uploader(server().config());
    auto prepared = uploader.prepare(QStringLiteral("blobs/liar"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The body is swapped after signing, so the signature still holds and only the content hash is
    // wrong. upload() takes no hash from its caller, hence the detour through prepare() and
    // HttpStream.
    prepared.request.body = "not empty";
    const auto stream = awaitTask(HttpStream::send(std::move(prepared.request), {}));
    // At this level a refusal is an ordinary response with a status. It becomes an S3Error only in
    // the uploader.
    EXPECT_EQ(stream->statusCode(), 403);
    EXPECT_EQ(server().lastRequest().value(QStringLiteral("reason")).toString(), QStringLiteral("XAmzContentSHA256Mismatch"));

    // The service failing.
    try {
        awaitTask(S3Uploader(server().config(QStringLiteral("broken"))).upload("x", QStringLiteral("object")));
        FAIL() << "expected a failure";
    } catch (const S3Error& e) {
        EXPECT_EQ(e.statusCode(), 500);
        EXPECT_TRUE(e.body().contains(QStringLiteral("InternalError")));
    }

    // Nobody listening: the transport's error.
    S3Config closed = server().config();
    closed.endpoint = QStringLiteral("127.0.0.1:1");
    EXPECT_THROW(awaitTask(S3Uploader(closed).upload("x", QStringLiteral("k"))), TransportError);
    // An unreadable file.
    EXPECT_THROW(awaitTask(S3Uploader(server().config()).uploadFile(QStringLiteral("/nonexistent/file"), QStringLiteral("k"), "00")),
                 Error);
}

TEST(S3rver, RoundTrip) {
    const QString script = test::npmDir() + QStringLiteral("/node_modules/s3rver/bin/s3rver.js");
    ASSERT_TRUE(QFile::exists(script)) << "s3rver is missing: run scripts/install-deps.sh";
    // Declared before the child process, so it is destroyed after it: s3rver is killed before its
    // data directory is removed.
    QTemporaryDir data;
    PortedChild s3rver;
    // Port 0 lets the system pick a free port. start() waits for the line that names it and takes
    // the number from the pattern's first group.
    s3rver.start(QStringLiteral("node"),
                 {script, QStringLiteral("-d"), data.path(), QStringLiteral("-a"), QStringLiteral("127.0.0.1"),
                  QStringLiteral("-p"), QStringLiteral("0"), QStringLiteral("-s"), QStringLiteral("--no-vhost-buckets"),
                  QStringLiteral("--configure-bucket"), QString::fromLatin1(kBucket)},
                 QRegularExpression(QStringLiteral("listening on [^:]+:(\\d+)")));
    // An ASSERT inside start() returns only from start(). Without this check the test would go on
    // with port 0.
    if (HasFatalFailure()) return;

    S3Config config;
    config.bucket = QString::fromLatin1(kBucket);
    config.region = QStringLiteral("us-east-1");
    config.accessKeyID = QStringLiteral("S3RVER");
    config.secretAccessKey = QStringLiteral("S3RVER");
    config.prefix = QStringLiteral("backup");
    config.endpoint = QStringLiteral("127.0.0.1:%1").arg(s3rver.port());
    config.usePathStyle = true;
    config.useHTTPS = false;
    QByteArray bytes;
    // Every byte value from 0 to 255 once. The first is a zero byte, so code treating the body as
    // a C string would send nothing.
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    awaitTask(S3Uploader(config).upload(bytes, QStringLiteral("blobs/all bytes.bin")));

    // A plain GET gives the same bytes back.
    HttpCall get;
    // The %20 is written by hand rather than taken from the uploader's encoder, so the object must
    // really be stored under the name with a space.
    get.url = QUrl(QStringLiteral("http://%1/%2/backup/blobs/all%20bytes.bin").arg(*config.endpoint, config.bucket));
    const auto stream = awaitTask(HttpStream::send(std::move(get), {}));
    EXPECT_EQ(stream->statusCode(), 200);
    EXPECT_EQ(awaitTask(stream->readAll()), bytes);
}

}  // namespace
}  // namespace qn::test
