#include "app/store/DocumentConverter.h"

#include <plist/plist.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

#include "core/ChildEnvironment.h"
#include "core/CompoundFile.h"
#include "core/Files.h"
#include "core/LiveChildren.h"
#include "core/PlistDepth.h"
#include "core/ZipDirectory.h"

namespace qn {

namespace {

const QString kPandoc = QStringLiteral("pandoc");

QString firstLine(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes).trimmed();
    const QString line = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    return line.left(300);
}

QByteArray pandoc(const QString& format, int timeoutMs, const QByteArray& input) {
    // --sandbox: the converter reads nothing but its input and writes nothing.
    const QStringList args{QStringLiteral("--sandbox"), QStringLiteral("--from=") + format,
                           QStringLiteral("--to=plain"), QStringLiteral("--wrap=none")};
    return DocumentConverter::run(kPandoc, args, timeoutMs, input);
}

struct PlistDeleter {
    void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};

// What a zipped document is called when it cannot be read.
QString documentKind(const QString& extension) {
    return extension == QLatin1String("odt") ? QStringLiteral("an OpenDocument text")
                                             : QStringLiteral("a Word document");
}

// The unpacked bytes of a zip member (stored, or deflated), when they come to at most
// `limit`; nothing when they would be more, or are damaged or stored another way.
std::optional<QByteArray> unpackMember(QByteArrayView zip, const ZipMember& member, qsizetype limit) {
    const QByteArrayView stored = zip.sliced(qsizetype(member.offset), qsizetype(member.storedBytes));
    if (member.method == 0) {
        if (stored.size() > limit) return std::nullopt;
        return stored.toByteArray();
    }
    if (member.method != 8 || member.storedBytes > UINT_MAX) return std::nullopt;
    QByteArray out(limit + 1, Qt::Uninitialized);
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
    z.avail_in = uInt(stored.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int status = inflate(&z, Z_FINISH);
    const qsizetype length = qsizetype(z.total_out);
    inflateEnd(&z);
    if (status != Z_STREAM_END || length > limit) return std::nullopt;
    out.truncate(length);
    return out;
}

// Whether an OpenDocument's manifest gives encryption data for any of its parts: those
// are encrypted with the password the document was saved with, and no converter can read
// them (the zip itself is not encrypted).
bool listsEncryptedParts(QByteArrayView zip) {
    constexpr qsizetype kMaxManifestBytes = qsizetype(4) << 20;
    const std::optional<ZipMember> member = findZipMember(zip, "META-INF/manifest.xml");
    if (!member) return false;
    const std::optional<QByteArray> manifest = unpackMember(zip, *member, kMaxManifestBytes);
    if (!manifest) return false;
    QXmlStreamReader xml(*manifest);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"encryption-data" &&
            xml.namespaceUri() == u"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0")
            return true;
    }
    return false;
}

DocumentConverter::Error encrypted(const QString& name) {
    return DocumentConverter::Error(
        QString::fromUtf8("%1 is encrypted — save it without a password to import it").arg(name));
}

// Refuses an archive whose directory cannot be read (cut short, or giving counts and
// offsets outside the file), that was saved with a password (an office suite then writes
// a compound file holding the encrypted zip; an OpenDocument keeps its zip and encrypts
// the parts its manifest lists), whose members are encrypted, or whose members would
// unpack to more than a conversion takes, before any converter sees it.
void checkArchive(const QByteArray& zip, const QString& name, const QString& extension) {
    if (isPasswordProtectedOfficeFile(zip)) throw encrypted(name);
    const std::optional<ZipDirectory> dir = readZipDirectory(zip);
    if (!dir) {
        throw DocumentConverter::Error(QString::fromUtf8("%1 cannot be read — it is damaged or not %2")
                                           .arg(name, documentKind(extension)));
    }
    if (dir->encrypted || listsEncryptedParts(zip)) throw encrypted(name);
    if (dir->unpackedBytes > DocumentConverter::kMaxUnpackedBytes) {
        throw DocumentConverter::Error(
            QStringLiteral("%1 is too large to convert: it would unpack to more than %2 MB")
                .arg(name)
                .arg(DocumentConverter::kMaxUnpackedBytes / kMiB));
    }
}

}  // namespace

bool DocumentConverter::handles(const QString& extension) {
    static const QStringList kinds{QStringLiteral("docx"), QStringLiteral("doc"),  QStringLiteral("rtf"),
                                   QStringLiteral("rtfd"), QStringLiteral("odt"),  QStringLiteral("html"),
                                   QStringLiteral("htm"),  QStringLiteral("webarchive")};
    return kinds.contains(extension);
}

QByteArray DocumentConverter::run(const QString& program, const QStringList& arguments, int timeoutMs,
                                  const QByteArray& input) {
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty()) throw Error(QStringLiteral("%1 is not installed").arg(program));
    // A folder of its own to work in, and only the environment it needs.
    const QTemporaryDir folder(QDir(QDir::tempPath()).filePath(QStringLiteral("qn-convert-XXXXXX")));
    if (!folder.isValid()) throw Error(QStringLiteral("%1 could not be started: no working folder").arg(program));
    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    process.setWorkingDirectory(folder.path());
    process.setProcessEnvironment(childEnvironment());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // A converter fed a crafted document cannot take the machine's memory: past its bound
    // an allocation fails and it ends with an error. In a session of its own it has no
    // terminal to ask anything on, and it ends with the program.
    setChildSetup(process, ChildSession::own, kMemoryLimitBytes);
    process.start();
    if (!process.waitForStarted(timeoutMs)) {
        throw Error(QStringLiteral("%1 could not be started: %2").arg(program, process.errorString()));
    }
    const LiveChildren::Entry listed(process.processId(), false);
    if (!input.isEmpty()) process.write(input);
    process.closeWriteChannel();
    // waitForFinished keeps reading both pipes into the process's buffers while it waits,
    // so a converter that writes much to either one never stalls.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        throw Error(QStringLiteral("%1 took too long and was stopped").arg(program));
    }
    const QByteArray err = process.readAllStandardError();
    if (process.exitStatus() != QProcess::NormalExit) throw Error(QStringLiteral("%1 stopped unexpectedly").arg(program));
    if (process.exitCode() != 0) {
        const QString detail = firstLine(err);
        throw Error(detail.isEmpty() ? QStringLiteral("%1 failed (exit status %2)").arg(program).arg(process.exitCode())
                                     : QStringLiteral("%1 failed: %2").arg(program, detail));
    }
    return process.readAllStandardOutput();
}

QByteArray DocumentConverter::webArchiveHTML(const QByteArray& archive) {
    const Error unreadable(QStringLiteral("the web archive can't be read"));
    if (archive.isEmpty() || archive.size() > qsizetype(UINT32_MAX)) throw unreadable;
    // libplist reads (and frees) each level of nesting by calling itself, and builds a copy
    // of a shared object for every place that names it: a list past the bounds of what it
    // would build, or of the work its XML reader would do on escapes, is refused before it
    // is parsed.
    const PlistBounds bounds{kMaxWebArchiveDepth, kMaxWebArchiveValues, kMaxUnpackedBytes,
                             kMaxWebArchiveEscapeMoves};
    switch (checkPlist(archive, bounds)) {
        case PlistCheck::within:
            break;
        case PlistCheck::tooDeep:
            throw Error(QStringLiteral("the web archive can't be read: it nests more than %1 levels deep")
                            .arg(kMaxWebArchiveDepth));
        case PlistCheck::tooManyValues:
            throw Error(QStringLiteral("the web archive can't be read: it expands to more than %1 values")
                            .arg(kMaxWebArchiveValues));
        case PlistCheck::tooManyBytes:
            throw Error(QStringLiteral("the web archive can't be read: it expands to more than %1 MB")
                            .arg(kMaxUnpackedBytes / kMiB));
        case PlistCheck::tooManyEscapes:
            throw Error(
                QStringLiteral("the web archive can't be read: its text holds too many escaped characters"));
        case PlistCheck::malformed:
            throw unreadable;
    }
    plist_t raw = nullptr;
    plist_from_memory(archive.constData(), uint32_t(archive.size()), &raw);
    if (!raw) throw unreadable;
    const std::unique_ptr<void, PlistDeleter> root(raw);
    if (plist_get_node_type(raw) != PLIST_DICT) throw unreadable;
    plist_t main = plist_dict_get_item(raw, "WebMainResource");
    if (!main || plist_get_node_type(main) != PLIST_DICT) throw unreadable;
    plist_t data = plist_dict_get_item(main, "WebResourceData");
    if (!data || plist_get_node_type(data) != PLIST_DATA) throw unreadable;
    char* bytes = nullptr;
    uint64_t length = 0;
    plist_get_data_val(data, &bytes, &length);
    const QByteArray html(bytes, qsizetype(length));
    std::free(bytes);

    QString encoding;
    plist_t name = plist_dict_get_item(main, "WebResourceTextEncodingName");
    if (name && plist_get_node_type(name) == PLIST_STRING) {
        char* text = nullptr;
        plist_get_string_val(name, &text);
        encoding = QString::fromUtf8(text);
        std::free(text);
    }
    if (encoding.isEmpty() || encoding.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0) return html;
    QStringDecoder decoder(encoding.toLatin1().constData());
    if (!decoder.isValid()) return html;
    const QString decoded = decoder.decode(html);
    return decoded.toUtf8();
}

QString DocumentConverter::convert(const QString& path, const QString& extension, int timeoutMs) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString name = QFileInfo(path).fileName();
    // Converters read what was checked here (a regular file within the documents' bound),
    // through their standard input; a .doc is checked, then read by its name.
    QByteArray out;
    if (extension == QLatin1String("doc")) {
        { const UserFile checked(absolute, kDocumentFile); }
        try {
            out = run(QStringLiteral("antiword"), {QStringLiteral("-m"), QStringLiteral("UTF-8.txt"),
                                                   QStringLiteral("-w"), QStringLiteral("0"), absolute},
                      timeoutMs);
        } catch (const Error& first) {
            try {
                out = run(QStringLiteral("catdoc"), {QStringLiteral("-w"), QStringLiteral("-d"), QStringLiteral("utf-8"),
                                                     absolute},
                          timeoutMs);
            } catch (const Error&) {
                throw first;
            }
        }
    } else if (extension == QLatin1String("rtfd")) {
        out = pandoc(QStringLiteral("rtf"), timeoutMs,
                     readUserFile(QDir(absolute).filePath(QStringLiteral("TXT.rtf")), kDocumentFile));
    } else if (extension == QLatin1String("webarchive")) {
        out =
            pandoc(QStringLiteral("html"), timeoutMs, webArchiveHTML(readUserFile(absolute, kDocumentFile)));
    } else if (extension == QLatin1String("htm") || extension == QLatin1String("html")) {
        out = pandoc(QStringLiteral("html"), timeoutMs, readUserFile(absolute, kDocumentFile));
    } else if (handles(extension)) {
        const QByteArray bytes = readUserFile(absolute, kDocumentFile);
        if (extension == QLatin1String("docx") || extension == QLatin1String("odt"))
            checkArchive(bytes, name, extension);
        out = pandoc(extension, timeoutMs, bytes);
    } else {
        throw Error(QStringLiteral("%1 files can't be converted").arg(extension));
    }
    return QString::fromUtf8(out);
}

}  // namespace qn
