#include "export/XLSXConverter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <charconv>
#include <cmath>
#include <optional>

#include "core/NumberText.h"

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
    while (!xml.atEnd()) {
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
    }
    return !xml.hasError();
}

bool SheetParser::parse(QXmlStreamReader& xml) {
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QStringView name = xml.qualifiedName();
            if (name == u"row") {
                currentRow_.clear();
            } else if (name == u"c") {
                const QXmlStreamAttributes attributes = xml.attributes();
                currentCol_ = XLSXConverter::columnIndex(attributes.hasAttribute(QStringLiteral("r"))
                                                             ? attributes.value(QStringLiteral("r"))
                                                             : QStringView(u"A"));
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
            } else if (name == u"row") {
                rows.append(currentRow_);
            }
            break;
        }
        default:
            break;
        }
    }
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

QString XLSXConverter::convert(const QString& path) {
    QTemporaryDir work(QDir(QDir::tempPath()).filePath(QStringLiteral("qn-xlsx-XXXXXX")));
    if (!work.isValid()) {
        throw ConvertError(Kind::FileSystem, QStringLiteral("Could not create a work folder: %1").arg(work.errorString()));
    }
    // unzip may read wildcards in an archive name and options in a leading "-": hand it
    // a link with a plain name instead of the user's file name.
    const QString link = work.filePath(QStringLiteral("spreadsheet.xlsx"));
    if (!QFile::link(QFileInfo(path).absoluteFilePath(), link)) {
        throw ConvertError(Kind::FileSystem, QStringLiteral("Could not prepare %1 for unpacking.").arg(path));
    }

    QProcess unzip;
    unzip.setWorkingDirectory(work.path());
    unzip.setProgram(kUnzip);
    // Only the two parts that are read: a huge other member never reaches the disk.
    unzip.setArguments({QStringLiteral("-q"), QStringLiteral("-o"), QStringLiteral("spreadsheet.xlsx"), kSharedStringsPart,
                        kSheetPart, QStringLiteral("-d"), QStringLiteral("out")});
    unzip.start(QIODevice::ReadWrite);
    if (!unzip.waitForStarted(-1)) {
        throw ConvertError(Kind::LaunchFailed, QStringLiteral("Could not start %1: %2").arg(kUnzip, unzip.errorString()));
    }
    unzip.closeWriteChannel();
    // waitForFinished keeps reading both pipes, so a long error output never stalls unzip.
    unzip.waitForFinished(-1);
    const QByteArray errorOutput = unzip.readAllStandardError();
    const int status = unzip.exitStatus() == QProcess::NormalExit ? unzip.exitCode() : -1;
    if (status != 0 && status != kUnzipMemberMissing) {
        const QString words = QString::fromUtf8(errorOutput);
        const QString shown = words.trimmed().isEmpty()
                                  ? QStringLiteral("unzip ended with status %1").arg(status)
                                  : words.trimmed();
        throw ConvertError(Kind::UnzipFailed, QStringLiteral("Not a spreadsheet file: %1").arg(shown), words);
    }

    const QDir out(work.filePath(QStringLiteral("out")));
    QStringList shared;
    if (QFileInfo(out.filePath(kSharedStringsPart)).isFile()) {
        QFile file(out.filePath(kSharedStringsPart));
        if (!file.open(QIODevice::ReadOnly)) {
            throw ConvertError(Kind::FileSystem, QStringLiteral("Could not read the shared strings: %1").arg(file.errorString()));
        }
        QXmlStreamReader xml(&file);
        xml.setNamespaceProcessing(false);
        SharedStringsParser parser;
        if (!parser.parse(xml)) {
            throw ConvertError(Kind::XmlParseFailed, damaged(QStringLiteral("The shared strings of the workbook are damaged"), xml));
        }
        shared = std::move(parser.strings);
    }
    if (!QFileInfo(out.filePath(kSheetPart)).isFile()) {
        throw ConvertError(Kind::MissingWorksheet, QStringLiteral("The workbook has no first worksheet"));
    }
    QFile file(out.filePath(kSheetPart));
    if (!file.open(QIODevice::ReadOnly)) {
        throw ConvertError(Kind::FileSystem, QStringLiteral("Could not read the worksheet: %1").arg(file.errorString()));
    }
    QXmlStreamReader xml(&file);
    xml.setNamespaceProcessing(false);
    SheetParser sheet(std::move(shared));
    if (!sheet.parse(xml)) {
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
