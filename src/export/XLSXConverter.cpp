#include "export/XLSXConverter.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <optional>

#include "core/ChildEnvironment.h"
#include "core/CompoundFile.h"
#include "core/Files.h"
#include "core/NumberText.h"
#include "core/ZipDirectory.h"

namespace qn {

namespace {

using Kind = XLSXConverter::ConvertError::Kind;

const QString kUnzip = QStringLiteral("/usr/bin/unzip");
const QString kSharedStringsPart = QStringLiteral("xl/sharedStrings.xml");
const QString kSheetPart = QStringLiteral("xl/worksheets/sheet1.xml");
// unzip's exit status when a named member is not in the archive.
constexpr int kUnzipMemberMissing = 11;

// The whole text as a double in the usual forms (sign, decimals with point and
// exponent, 0x hexadecimal, infinity and not-a-number), whatever the process locale;
// nothing for white space around it or anything left over.
std::optional<double> parseDouble(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    if (bytes.isEmpty() || text.size() != bytes.size()) return std::nullopt;
    const char* p = bytes.constData();
    const char* end = p + bytes.size();
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (p == end || *p == '+' || *p == '-') return std::nullopt;
    double value = 0;
    std::chars_format format = std::chars_format::general;
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        format = std::chars_format::hex;
        if (*p == '+' || *p == '-') return std::nullopt;
    }
    const auto [last, error] = std::from_chars(p, end, value, format);
    if (error != std::errc() || last != end) return std::nullopt;
    return negative ? -value : value;
}

// The integer text of a number cell that holds a whole number, else the value as stored.
QString numberText(const QString& value) {
    const auto number = parseDouble(value);
    if (!number || !std::isfinite(*number) || std::trunc(*number) != *number) return value;
    // The 64-bit range: [-2^63, 2^63).
    if (*number < -9223372036854775808.0 || *number >= 9223372036854775808.0) return value;
    return QString::number(static_cast<qint64>(*number));
}

QString csvField(const QString& text) {
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n')) return text;
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString damaged(const QString& what, const QXmlStreamReader& xml) {
    return QStringLiteral("%1 (XML error at line %2)").arg(what).arg(xml.lineNumber());
}

}  // namespace

bool SharedStringsParser::parse(QXmlStreamReader& xml) {
    // At least one token per call: a reader fed in pieces is "at end" after each piece
    // until it reads on.
    do {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            if (xml.qualifiedName() == u"si") {
                current_.clear();
            } else if (xml.qualifiedName() == u"t") {
                inT_ = true;
            }
            break;
        case QXmlStreamReader::Characters:
            if (inT_) current_ += xml.text();
            break;
        case QXmlStreamReader::EndElement:
            if (xml.qualifiedName() == u"t") {
                inT_ = false;
            } else if (xml.qualifiedName() == u"si") {
                strings << current_;
            }
            break;
        default:
            break;
        }
    } while (!xml.atEnd());
    return !xml.hasError();
}

bool SheetParser::parse(QXmlStreamReader& xml) {
    do {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QStringView name = xml.qualifiedName();
            if (name == u"row") {
                currentRow_.clear();
                currentCol_ = -1;
            } else if (name == u"c") {
                const QXmlStreamAttributes attributes = xml.attributes();
                // The reference is optional: a cell without a usable one is the next cell
                // of its row.
                const qint64 referenced = XLSXConverter::columnIndex(attributes.value(QStringLiteral("r")));
                currentCol_ = referenced >= 0 ? referenced : currentCol_ + 1;
                if (currentCol_ >= XLSXConverter::kColumnLimit) {
                    columnOutOfRange_ = true;
                    xml.raiseError(QStringLiteral("cell beyond the last column"));
                    return false;
                }
                currentType_ = attributes.hasAttribute(QStringLiteral("t"))
                                   ? attributes.value(QStringLiteral("t")).toString()
                                   : QStringLiteral("n");
                currentValue_.clear();
            } else if (name == u"v" || name == u"t") {
                inV_ = true;
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (inV_) currentValue_ += xml.text();
            break;
        case QXmlStreamReader::EndElement: {
            const QStringView name = xml.qualifiedName();
            if (name == u"v" || name == u"t") {
                inV_ = false;
            } else if (name == u"c") {
                endCell();
                if (++cells_ > XLSXConverter::kCellLimit) {
                    tooManyCells_ = true;
                    xml.raiseError(QStringLiteral("more cells than an import takes"));
                    return false;
                }
            } else if (name == u"row") {
                rows.append(currentRow_);
            }
            break;
        }
        default:
            break;
        }
    } while (!xml.atEnd());
    return !xml.hasError();
}

void SheetParser::endCell() {
    QString text;
    const auto index = currentType_ == u"s" ? readInteger(currentValue_) : std::nullopt;
    if (index && *index >= 0 && *index < sharedStrings_.size()) {
        text = sharedStrings_[static_cast<qsizetype>(*index)];
    } else if (currentType_ == u"b") {
        text = currentValue_ == u"1" ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    } else if (currentType_ == u"n") {
        // Only numeric cells: a text cell holding "007" keeps its leading zeros.
        text = numberText(currentValue_);
    } else {
        text = currentValue_;
    }
    currentRow_.insert(currentCol_, text);
}

QString SheetParser::csv() const {
    if (rows.isEmpty()) return QString();
    qint64 largest = 0;
    for (const auto& row : rows) {
        if (!row.isEmpty()) largest = std::max(largest, row.lastKey());
    }
    const qint64 width = std::max<qint64>(1, largest + 1);
    QStringList lines;
    lines.reserve(rows.size());
    for (const auto& row : rows) {
        QStringList fields;
        fields.reserve(width);
        for (qint64 col = 0; col < width; ++col) fields << csvField(row.value(col));
        lines << fields.join(u',');
    }
    return lines.join(u'\n');
}

qint64 XLSXConverter::columnIndex(QStringView reference) {
    qint64 n = 0;
    for (const QChar c : reference) {
        if (c < u'A' || c > u'Z') break;
        n = n * 26 + (c.unicode() - u'A' + 1);
        if (n > kColumnLimit) return kColumnLimit;  // beyond any workbook; stop before overflow
    }
    return n - 1;
}

namespace {

QString megabytes(quint64 bytes) { return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 0); }

// Said when the directory's sizes or the bytes counted while unpacking pass the limit:
// unpacking stops there, so how much more there would have been is not known.
XLSXConverter::ConvertError tooLarge() {
    return XLSXConverter::ConvertError(
        Kind::TooLarge,
        QStringLiteral("The spreadsheet is too large to import: its worksheet and shared strings "
                       "unpack to more than the %1 MB an import takes")
            .arg(megabytes(XLSXConverter::kXmlByteLimit)));
}

// Writes the work copy of the spreadsheet; why it could not, in the user's words ("the
// disk is full").
std::optional<QString> writeCopy(const QString& path, const QByteArray& bytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fileErrorText(errno);
    std::optional<QString> why;
    if (!writeAll(fd, bytes)) why = fileErrorText(errno);
    if (::close(fd) != 0 && !why) why = fileErrorText(errno);
    return why;
}

// What is left of the conversion's time, for a wait.
int remainingMs(const QDeadlineTimer& deadline) {
    return int(std::min<qint64>(deadline.remainingTime(), INT_MAX));
}

XLSXConverter::ConvertError timedOut() {
    return XLSXConverter::ConvertError(Kind::TimedOut, QStringLiteral("unzip took too long and was stopped"));
}

// Ends unzip and waits a moment for its end.
void stopUnzip(QProcess& unzip) {
    unzip.kill();
    unzip.waitForFinished(5000);
}

// Waits for unzip's end until the deadline; stops it and throws TimedOut past it.
void awaitUnzip(QProcess& unzip, const QDeadlineTimer& deadline) {
    if (unzip.waitForFinished(remainingMs(deadline)) || unzip.state() == QProcess::NotRunning) return;
    stopUnzip(unzip);
    throw timedOut();
}

// Runs unzip in `folder` and waits for its start; throws LaunchFailed when it cannot
// start. It reads nothing (its standard input is the null device) and, in a session of
// its own, has no terminal: a member that needs a password fails instead of asking. It
// ends with the program.
void startUnzip(QProcess& unzip, const QString& folder, const QStringList& arguments,
                const QDeadlineTimer& deadline) {
    unzip.setWorkingDirectory(folder);
    // Without the UNZIP and UNZIPOPT defaults a user's environment may hold.
    unzip.setProcessEnvironment(childEnvironment());
    unzip.setProgram(kUnzip);
    unzip.setArguments(arguments);
    unzip.setStandardInputFile(QProcess::nullDevice());
    setChildSetup(unzip, ChildSession::own);
    unzip.start(QIODevice::ReadOnly);
    if (!unzip.waitForStarted(remainingMs(deadline))) {
        const QString why = unzip.errorString();
        if (unzip.state() != QProcess::NotRunning) stopUnzip(unzip);
        throw XLSXConverter::ConvertError(Kind::LaunchFailed,
                                          QStringLiteral("Could not start %1: %2").arg(kUnzip, why));
    }
}

XLSXConverter::ConvertError unzipFailed(int status, const QByteArray& errorOutput) {
    const QString words = QString::fromUtf8(errorOutput);
    const QString shown =
        words.trimmed().isEmpty() ? QStringLiteral("unzip ended with status %1").arg(status) : words.trimmed();
    return XLSXConverter::ConvertError(Kind::UnzipFailed, QStringLiteral("Not a spreadsheet file: %1").arg(shown), words);
}

// The unpacked sizes the archive's directory gives for the two parts (a part it does not
// hold is absent). Reads only the directory.
QMap<QString, quint64> listParts(const QString& folder, const QString& archive,
                                 const QDeadlineTimer& deadline) {
    QProcess unzip;
    startUnzip(unzip, folder, {QStringLiteral("-l"), archive, kSharedStringsPart, kSheetPart}, deadline);
    awaitUnzip(unzip, deadline);
    const QByteArray listing = unzip.readAllStandardOutput();
    const QByteArray errorOutput = unzip.readAllStandardError();
    const int status = unzip.exitStatus() == QProcess::NormalExit ? unzip.exitCode() : -1;
    if (status != 0 && status != kUnzipMemberMissing) throw unzipFailed(status, errorOutput);
    QMap<QString, quint64> sizes;
    for (const QByteArray& line : listing.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 4) continue;
        bool ok = false;
        const quint64 size = fields.first().toULongLong(&ok);
        const QString name = QString::fromUtf8(fields.last());
        if (ok && (name == kSharedStringsPart || name == kSheetPart)) sizes.insert(name, size);
    }
    return sizes;
}

// Streams one part out of the archive into `parse` (a parser's parse(QXmlStreamReader&))
// as it is unpacked, counting its bytes into `unpacked` and stopping unzip as soon as
// the total passes the limit. Returns the reader's verdict; throws TooLarge, and TimedOut
// past the deadline.
template <typename Parse>
bool streamPart(const QString& folder, const QString& archive, const QString& part, quint64& unpacked,
                QXmlStreamReader& xml, const QDeadlineTimer& deadline, Parse&& parse) {
    QProcess unzip;
    unzip.setReadChannel(QProcess::StandardOutput);
    startUnzip(unzip, folder, {QStringLiteral("-p"), QStringLiteral("-q"), archive, part}, deadline);
    xml.setNamespaceProcessing(false);
    bool finished = false;
    quint64 partBytes = 0;
    for (;;) {
        const QByteArray piece = unzip.read(1 << 16);
        if (piece.isEmpty()) {
            if (finished) break;
            if (!unzip.waitForReadyRead(remainingMs(deadline))) {
                finished = unzip.state() == QProcess::NotRunning;
                if (!finished && deadline.hasExpired()) {
                    stopUnzip(unzip);
                    throw timedOut();
                }
            }
            continue;
        }
        unpacked += quint64(piece.size());
        partBytes += quint64(piece.size());
        if (unpacked > XLSXConverter::kXmlByteLimit) {
            stopUnzip(unzip);
            throw tooLarge();
        }
        xml.addData(piece);
        if (!parse(xml) && xml.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
            stopUnzip(unzip);
            return false;
        }
        unzip.readAllStandardError();  // never let unzip's error output fill its pipe
    }
    awaitUnzip(unzip, deadline);
    const int status = unzip.exitStatus() == QProcess::NormalExit ? unzip.exitCode() : -1;
    if (status != 0) throw unzipFailed(status, unzip.readAllStandardError());
    // The whole part is in: a document still open is damaged (or was empty).
    if (partBytes == 0 && !xml.hasError()) xml.raiseError(QStringLiteral("the part is empty"));
    return !xml.hasError();
}

}  // namespace

QString XLSXConverter::convert(const QString& path) {
    try {
        return convertFile(path);
    } catch (const ConvertError& e) {
        if (e.kind() != Kind::UnzipFailed) throw;
        // unzip's own words ("End-of-central-directory signature not found…") tell the
        // user nothing: say which file could not be read, and keep the words for callers.
        throw ConvertError(Kind::UnzipFailed,
                           QString::fromUtf8("%1 cannot be read — it is damaged or not a spreadsheet")
                               .arg(QFileInfo(path).fileName()),
                           e.unzipOutput());
    }
}

QString XLSXConverter::convertFile(const QString& path) {
    QTemporaryDir work(QDir(QDir::tempPath()).filePath(QStringLiteral("qn-xlsx-XXXXXX")));
    if (!work.isValid()) {
        throw ConvertError(Kind::FileSystem, QStringLiteral("Could not create a work folder: %1").arg(work.errorString()));
    }
    // unzip may read wildcards in an archive name and options in a leading "-": hand it
    // a copy with a plain name instead of the user's file name, of the file as read here
    // (a regular file within the documents' bound: a FIFO or a device never reaches
    // unzip). Nothing is unpacked into the folder: the parts stream from unzip into the
    // parsers.
    const QString archive = QStringLiteral("spreadsheet.xlsx");
    QByteArray bytes;
    try {
        bytes = readUserFile(QFileInfo(path).absoluteFilePath(), kDocumentFile);
    } catch (const UserFileError& e) {
        // Missing, not a regular file or too large: the reader's words say which.
        throw ConvertError(Kind::FileSystem, e.message());
    }
    // unzip would need a password for an encrypted member: its directory says so first. A
    // spreadsheet an office suite saved with a password is no zip but a compound file
    // holding the encrypted one.
    if (const std::optional<ZipDirectory> dir = readZipDirectory(bytes);
        (dir && dir->encrypted) || isPasswordProtectedOfficeFile(bytes)) {
        throw ConvertError(Kind::Encrypted,
                           QString::fromUtf8("%1 is encrypted — save it without a password to import it")
                               .arg(QFileInfo(path).fileName()));
    }
    if (const std::optional<QString> why = writeCopy(work.filePath(archive), bytes)) {
        throw ConvertError(Kind::FileSystem,
                           QStringLiteral("Could not copy %1 to the temporary folder for unpacking: %2")
                               .arg(QFileInfo(path).fileName(), *why));
    }

    // The directory's sizes refuse a spreadsheet that is too large before anything is
    // unpacked; the count while streaming holds whatever the directory claims.
    const QDeadlineTimer deadline(kTimeoutMs);
    const QMap<QString, quint64> sizes = listParts(work.path(), archive, deadline);
    quint64 declared = 0;
    for (const quint64 size : sizes) declared += size;
    if (declared > kXmlByteLimit) throw tooLarge();
    if (!sizes.contains(kSheetPart)) {
        throw ConvertError(Kind::MissingWorksheet, QStringLiteral("The workbook has no first worksheet"));
    }

    quint64 unpacked = 0;
    QStringList shared;
    if (sizes.contains(kSharedStringsPart)) {
        QXmlStreamReader xml;
        SharedStringsParser parser;
        if (!streamPart(work.path(), archive, kSharedStringsPart, unpacked, xml, deadline,
                        [&parser](QXmlStreamReader& r) { return parser.parse(r); })) {
            throw ConvertError(Kind::XmlParseFailed, damaged(QStringLiteral("The shared strings of the workbook are damaged"), xml));
        }
        shared = std::move(parser.strings);
    }
    QXmlStreamReader xml;
    SheetParser sheet(std::move(shared));
    if (!streamPart(work.path(), archive, kSheetPart, unpacked, xml, deadline,
                    [&sheet](QXmlStreamReader& r) { return sheet.parse(r); })) {
        if (sheet.tooManyCells()) {
            throw ConvertError(Kind::TooLarge, QStringLiteral("The spreadsheet is too large to import: its worksheet "
                                                              "has more than %L1 cells")
                                                   .arg(kCellLimit));
        }
        if (sheet.columnOutOfRange()) {
            throw ConvertError(Kind::XmlParseFailed,
                               QStringLiteral("The worksheet is damaged (a cell beyond column XFD at line %1)")
                                   .arg(xml.lineNumber()));
        }
        throw ConvertError(Kind::XmlParseFailed, damaged(QStringLiteral("The worksheet is damaged"), xml));
    }
    qint64 largest = 0;
    for (const auto& row : sheet.rows) {
        if (!row.isEmpty()) largest = std::max(largest, row.lastKey());
    }
    if (static_cast<qint64>(sheet.rows.size()) * (largest + 1) > kFieldLimit) {
        throw ConvertError(Kind::TooLarge, QStringLiteral("The worksheet is too large to import (%1 rows of %2 columns)")
                                               .arg(sheet.rows.size())
                                               .arg(largest + 1));
    }
    return sheet.csv();
}

}  // namespace qn
