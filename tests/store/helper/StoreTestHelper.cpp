// Child process of the store tests.
//
//   store_test_helper cards <db path>
//     Writes cards without end: inserts card N, then appends a block to card N/2 through
//     editCard, and after each committed write prints one line ("inserted <id>" or
//     "edited <id> <N>") and flushes, so that the parent knows what was committed before
//     it kills the process.
//
//   store_test_helper blob <directory> <file size limit> <blob size>
//     Stores a blob of <blob size> bytes while the process may not write files larger
//     than <file size limit>, so the write stops half way. Exits 0 when stored, 3 when
//     writeBlob threw.
//
//   store_test_helper hold <directory>
//     Opens a blob writer in <directory>, writes a first piece, prints "holding" and waits
//     for a line on standard input: "commit" writes a second piece, commits and prints the
//     digest (exit 0; 3 when the commit threw); "end" ends the program as the program
//     does, its writer still open (UnfinishedFiles::removeAll, then _Exit).
//
//   store_test_helper caller <directory> <db path> <text>
//     A caller of the blob of <text>'s bytes, as a tool call or the desktop is one: stores
//     it with writeBlob (holding it) and prints "held written" or "held found", then
//     answers one line each: "drop" lets go of the blob and removes it if it wrote it
//     (AppDatabase::removeUnusedBlob), printing "removed", "held" or "kept"; "store <id>"
//     inserts artifact <id> naming it (with its hold), printing "stored" or "gone".

#include <QByteArray>
#include <QString>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/resource.h>

#include "blocks/Block.h"
#include "store/AppDatabase.h"
#include "core/UnfinishedFiles.h"
#include "store/Blobs.h"

namespace {

void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int writeCards(const QString& path) {
    qn::AppDatabase db(path);
    const QString filler = QString(600, QChar(u'x'));
    for (qint64 n = 0;; ++n) {
        const QString id = QStringLiteral("card-%1").arg(n, 7, 10, QChar(u'0'));
        const QList<qn::Block> body = {
            qn::Block{QStringLiteral("b%1").arg(n), qn::BlockType::Text, qn::BlockData::text(filler), std::nullopt,
                      std::nullopt}};
        const QDateTime now = QDateTime::currentDateTimeUtc();
        db.insertCard(qn::CardRecord{id, QStringLiteral("root"), QStringLiteral("Card %1").arg(n), qn::bodyJSON(body),
                                     qn::deriveBodyText(body), std::nullopt, std::nullopt, now, now, false, false,
                                     std::nullopt});
        say("inserted " + id.toUtf8());
        const QString target = QStringLiteral("card-%1").arg(n / 2, 7, 10, QChar(u'0'));
        db.editCard(target, [&](QList<qn::Block>& blocks) {
            blocks.append(qn::Block{QStringLiteral("e%1").arg(n), qn::BlockType::Text,
                                    qn::BlockData::text(QStringLiteral("edit %1").arg(n)), std::nullopt, std::nullopt});
        });
        say("edited " + target.toUtf8() + " " + QByteArray::number(n));
    }
}

int writeLimitedBlob(const QString& dir, long long limit, long long size) {
    std::signal(SIGXFSZ, SIG_IGN);  // an over-long write then fails with EFBIG instead of killing us
    rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
    QByteArray bytes(static_cast<qsizetype>(size), 'b');
    for (qsizetype i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(i / 4096);
    try {
        const qn::BlobRef ref = qn::writeBlob(bytes, dir);
        say(ref.sha256.toUtf8());
        return 0;
    } catch (const qn::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 3;
    }
}

int holdBlob(const QString& dir) {
    try {
        auto* writer = new qn::BlobWriter(dir);  // never destroyed: "end" leaves it open
        writer->write("first piece ", 12);
        say("holding");
        std::string line;
        if (!std::getline(std::cin, line)) return 2;
        if (line == "end") {
            qn::UnfinishedFiles::removeAll();
            std::_Exit(0);
        }
        writer->write("second piece", 12);
        say(writer->commit().sha256.toUtf8());
        delete writer;
        return 0;
    } catch (const qn::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 3;
    }
}

QByteArray removalText(qn::BlobRemoval removal) {
    switch (removal) {
        case qn::BlobRemoval::removed: return "removed";
        case qn::BlobRemoval::held: return "held";
        case qn::BlobRemoval::kept: return "kept";
    }
    return "kept";
}

int blobCaller(const QString& dir, const QString& dbPath, const QByteArray& text) {
    qn::AppDatabase db(dbPath);
    qn::BlobRef blob = qn::writeBlob(text, dir);
    say(blob.written ? "held written" : "held found");
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "drop") {
            blob.hold.reset();
            say(removalText(db.removeUnusedBlob(blob)));
        } else if (line.rfind("store ", 0) == 0) {
            qn::ArtifactRecord artifact;
            artifact.id = QString::fromStdString(line.substr(6));
            artifact.cardID = QStringLiteral("card");
            artifact.kind = QStringLiteral("image/png");
            artifact.blobPath = blob.path;
            artifact.sha256 = blob.sha256;
            artifact.sizeBytes = blob.size;
            artifact.createdAt = QDateTime::currentDateTimeUtc();
            try {
                db.insertArtifact(artifact, {blob});
                say("stored");
            } catch (const qn::BlobGoneError&) {
                say("gone");
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "cards") == 0) return writeCards(QString::fromLocal8Bit(argv[2]));
    if (argc == 5 && std::strcmp(argv[1], "blob") == 0) {
        return writeLimitedBlob(QString::fromLocal8Bit(argv[2]), std::atoll(argv[3]), std::atoll(argv[4]));
    }
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0) return holdBlob(QString::fromLocal8Bit(argv[2]));
    if (argc == 5 && std::strcmp(argv[1], "caller") == 0)
        return blobCaller(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QByteArray(argv[4]));
    std::fprintf(stderr, "usage: store_test_helper cards <db> | blob <dir> <limit> <size> | hold <dir> | caller <dir> <db> <text>\n");
    return 2;
}
