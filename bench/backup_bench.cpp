// The S3 backup run against the verifying S3 server of the tests, beside `curl -T` PUTs
// of the same files to the same server in the same run (each file hashed with sha256sum
// and signed by curl itself). Prints both throughputs and their ratio, and the peak
// memory of a backup of a small and of a large data set.
//
//   backup_bench                 a 200 MB database and 1 GiB of blobs; a 100 MB set first
//   QN_BENCH_DB_MB=20 QN_BENCH_BLOB_MB=100 backup_bench     smaller sets
//
// Targets: at least half of curl's throughput; the peak resident memory of the large
// run at most 64 MB above that of the small run.

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <random>

#include "backup/S3Backup.h"
#include "blocks/Block.h"
#include "blocks/Ulid.h"
#include "core/Clock.h"
#include "store/AppDatabase.h"

namespace {

using namespace qn;

// The S3 client under test and curl sign with this same key pair and address this same bucket, so
// a change here reaches both sides of the comparison.
constexpr auto kAccessKey = "AKIDEXAMPLE";
constexpr auto kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
constexpr auto kBucket = "qn-bucket";

// A variable that is unset, not a whole number, too large for an int, zero or negative gives the
// fallback: "20" yields 20, while "20MB" or "0" yields the default.
qint64 envMB(const char* name, qint64 fallback) {
    bool ok = false;
    const qint64 value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// Peak resident memory in kB since the last reset.
qint64 peakRSSkB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The kernel writes a label, padding, a number and a unit: "VmHWM:   70000 kB" is cut to
        // "70000 kB" and then to 70000.
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}
// Writing 5 lowers the recorded peak to what is resident now, not to zero, so a later peak still
// includes memory the process already held. If the file cannot be opened, the old peak stands.
void resetPeakRSS() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

// A data folder: "db.sqlite" of about `dbMB` and `blobMB` of blob files of 8 MiB.
struct DataSet {
    QString dir;
    qint64 bytes = 0;
    QStringList files;
};

// The open database is handed back through `db`, because the backup reads from it later. The fixed
// seed repeats the same text and blob bytes on every run; only the generated ids and times differ.
DataSet makeDataSet(const QString& dir, qint64 dbMB, qint64 blobMB, std::unique_ptr<AppDatabase>& db) {
    DataSet set;
    set.dir = dir;
    QDir().mkpath(dir + QStringLiteral("/blobs"));
    std::mt19937_64 random(42);
    db = std::make_unique<AppDatabase>(dir + QStringLiteral("/db.sqlite"));
    QString text;
    for (int i = 0; i < 16 * 1024; ++i) text += QChar(u'a' + static_cast<char16_t>(random() % 26));
    // Fresh writes may still sit in the write-ahead log, so both files count; one that does not
    // exist counts as 0. The size is checked once per 64 cards, about 1 MiB of block text, so the
    // set ends slightly above `dbMB`.
    while (QFileInfo(dir + QStringLiteral("/db.sqlite")).size() + QFileInfo(dir + QStringLiteral("/db.sqlite-wal")).size() <
           dbMB * 1024 * 1024) {
        for (int i = 0; i < 64; ++i) {
            CardRecord card;
            card.id = ULID::generate();
            card.folderID = QStringLiteral("root");
            card.title = QStringLiteral("Bench card");
            Block block;
            block.id = ULID::generate();
            // The number appended to the shared 16 Ki letters keeps the cards' texts from being
            // identical.
            block.data = BlockData::text(text + QString::number(random()));
            card.bodyJSON = bodyJSON({block});
            card.bodyText = deriveBodyText({block});
            card.createdAt = Clock::now();
            card.updatedAt = card.createdAt;
            db->insertCard(card);
        }
    }
    QByteArray chunk(8 * 1024 * 1024, '\0');
    // Only whole 8 MiB files are written, so the total rounds up: 80 gives 10 files, 100 gives 13
    // files (104 MiB).
    for (qint64 written = 0, n = 0; written < blobMB * 1024 * 1024; written += chunk.size(), ++n) {
        // The chunk is refilled for each file, so blobs differ and hold nothing compressible. Its
        // size is a multiple of 8, which keeps the last copy inside the buffer.
        for (qsizetype i = 0; i < chunk.size(); i += 8) {
            const quint64 r = random();
            memcpy(chunk.data() + i, &r, 8);
        }
        const QString path = dir + QStringLiteral("/blobs/") + ULID::generate() + QStringLiteral(".bin");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(chunk) != chunk.size()) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            std::exit(1);
        }
        set.files << path;
    }
    // The backup uploads a copy of the whole database; curl gets such a copy too. It
    // lies beside the blob folder, where the backup does not look.
    db->backupTo(dir + QStringLiteral("/snapshot.sqlite"));
    set.files.prepend(dir + QStringLiteral("/snapshot.sqlite"));
    // Summed after the snapshot exists, so this is exactly what curl sends: the snapshot and every
    // blob.
    for (const QString& f : set.files) set.bytes += QFileInfo(f).size();
    return set;
}

// Plain HTTP with the bucket in the path, since a bare IP address cannot carry the bucket as a
// subdomain. The prefix keeps the objects of the two backup runs apart on the one server.
S3Config configFor(quint16 port, const QString& prefix) {
    S3Config c;
    c.bucket = QString::fromLatin1(kBucket);
    c.region = QStringLiteral("us-east-1");
    c.accessKeyID = QString::fromLatin1(kAccessKey);
    c.secretAccessKey = QString::fromLatin1(kSecret);
    c.prefix = prefix;
    c.endpoint = QStringLiteral("127.0.0.1:%1").arg(port);
    c.usePathStyle = true;
    c.useHTTPS = false;
    return c;
}

struct Timed {
    double seconds = 0;
    qint64 peakKB = 0;
    BackupResult result;
};

// The data folder is switched through the environment before each run, because both sets are
// backed up by the same process. The clock is read before the peak, so reading /proc is not timed.
Timed runBackup(const DataSet& set, const AppDatabase& db, quint16 port, const QString& prefix) {
    qputenv("QN_DATA_DIR", QFile::encodeName(set.dir));
    resetPeakRSS();
    QElapsedTimer timer;
    timer.start();
    Timed out;
    // Blocks here, with an event loop running, until the backup coroutine has finished.
    out.result = QCoro::waitFor(runS3Backup(configFor(port, prefix), db, {}));
    out.seconds = timer.nsecsElapsed() / 1e9;
    out.peakKB = peakRSSkB();
    return out;
}

// Files go one after another, and the time includes starting both processes and hashing each file.
// The -1 waits lift QProcess's default limit of 30 seconds, which a large file could exceed.
double runCurl(const DataSet& set, quint16 port) {
    QElapsedTimer timer;
    timer.start();
    int n = 0;
    for (const QString& file : set.files) {
        QProcess sha;
        sha.start(QStringLiteral("sha256sum"), {file});
        sha.waitForFinished(-1);
        const QByteArray hash = sha.readAllStandardOutput().split(' ').first();
        QProcess curl;
        // The response body is discarded and only the status code is printed, so standard output
        // is exactly "200" on success. Objects are named by a running number: curl/0 is the
        // snapshot, the blobs follow.
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                    QStringLiteral("%{http_code}"), QStringLiteral("--aws-sigv4"), QStringLiteral("aws:amz:us-east-1:s3"),
                    QStringLiteral("--user"), QStringLiteral("%1:%2").arg(kAccessKey, kSecret), QStringLiteral("-H"),
                    QStringLiteral("x-amz-content-sha256: ") + QString::fromLatin1(hash), QStringLiteral("-T"), file,
                    QStringLiteral("http://127.0.0.1:%1/%2/curl/%3").arg(port).arg(kBucket).arg(n++)});
        curl.waitForFinished(-1);
        if (curl.readAllStandardOutput() != "200") std::fprintf(stderr, "curl upload of %s refused\n", qPrintable(file));
    }
    return timer.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 dbMB = envMB("QN_BENCH_DB_MB", 200);
    const qint64 blobMB = envMB("QN_BENCH_BLOB_MB", 1024);

    // Declared before the server and the databases, so it is destroyed after them and the folder
    // is removed only once they are closed.
    QTemporaryDir work;
    QDir().mkpath(work.filePath(QStringLiteral("objects")));
    QProcess server;
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(QN_SOURCE_DIR "/tests/backup/s3_verify_server.py"), QStringLiteral("--store"),
                  work.filePath(QStringLiteral("objects")), QStringLiteral("--log"), work.filePath(QStringLiteral("log")),
                  QStringLiteral("--bucket"), QString::fromLatin1(kBucket)});
    QByteArray seen;
    quint16 port = 0;
    // Output may arrive in pieces, so it is collected and searched again after each read. The loop
    // also ends when the server exits or stays silent for 30 seconds, which leaves the port at 0.
    while (port == 0 && server.waitForReadyRead(30000)) {
        seen += server.readAllStandardOutput();
        const auto match = QRegularExpression(QStringLiteral("PORT (\\d+)")).match(QString::fromUtf8(seen));
        if (match.hasMatch()) port = match.captured(1).toUShort();
    }
    if (port == 0) {
        std::fprintf(stderr, "the verifying server did not start\n");
        return 1;
    }

    std::printf("making the data sets (small: 20 + 80 MB, large: %lld + %lld MB)...\n", static_cast<long long>(dbMB),
                static_cast<long long>(blobMB));
    // Both databases are made and stay open before the first measurement, so their memory is part
    // of both runs' starting point and does not count as growth.
    std::unique_ptr<AppDatabase> smallDB;
    std::unique_ptr<AppDatabase> largeDB;
    const DataSet small = makeDataSet(work.filePath(QStringLiteral("small")), 20, 80, smallDB);
    const DataSet large = makeDataSet(work.filePath(QStringLiteral("large")), dbMB, blobMB, largeDB);

    // The small run goes first: memory the allocator keeps after a large run could otherwise raise
    // the small run's peak and hide growth.
    const Timed smallRun = runBackup(small, *smallDB, port, QStringLiteral("small"));
    const Timed largeRun = runBackup(large, *largeDB, port, QStringLiteral("large"));
    const double curlSeconds = runCurl(large, port);
    server.kill();
    server.waitForFinished();

    // Both throughputs divide the same byte count, so their ratio is simply curl's seconds over
    // ours: 6 s against 10 s gives 0.60. These are units of 10^6 bytes, whereas the set sizes are
    // given in MiB.
    const double mb = large.bytes / 1e6;
    const double ours = mb / largeRun.seconds;
    const double theirs = mb / curlSeconds;
    // Peaks are in kB, so 70000 for the small run and 120000 for the large one give 48.8, within
    // the target.
    const double growthMB = (largeRun.peakKB - smallRun.peakKB) / 1024.0;
    std::printf("small run: %d uploaded, %d failed, peak RSS %.1f MB\n", smallRun.result.uploaded,
                smallRun.result.errors, smallRun.peakKB / 1024.0);
    std::printf("large run: %d uploaded, %d failed, %.1f MB in %.2f s = %.1f MB/s, peak RSS %.1f MB\n",
                largeRun.result.uploaded, largeRun.result.errors, mb, largeRun.seconds, ours, largeRun.peakKB / 1024.0);
    std::printf("curl -T:   %.1f MB in %.2f s = %.1f MB/s\n", mb, curlSeconds, theirs);
    std::printf("throughput ratio (ours / curl): %.2f (target >= 0.50) %s\n", ours / theirs,
                ours / theirs >= 0.5 ? "ok" : "MISSED");
    std::printf("peak RSS growth small -> large: %.1f MB (target < 64) %s\n", growthMB, growthMB < 64 ? "ok" : "MISSED");
    if (!largeRun.result.firstError.isEmpty()) std::printf("first error: %s\n", qPrintable(largeRun.result.firstError));
    // A missed target or a failed upload shows only in the printed text; the exit code stays 0.
    return 0;
}
