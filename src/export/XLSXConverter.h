#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include "core/Error.h"

class QXmlStreamReader;

namespace qn {

// Reads the shared-string table ("xl/sharedStrings.xml"): one text per item, the text
// elements of an item (rich-text and phonetic runs) joined without separator. Element
// names are compared as written, prefix included, without namespace processing.
class SharedStringsParser {
public:
    // Reads the document; returns false at the first XML error (error() and
    // errorLine() say what), with the items read so far kept. A reader fed in pieces
    // (addData) ends each call with PrematureEndOfDocumentError until the last piece;
    // calling again after the next piece reads on.
    bool parse(QXmlStreamReader& xml);

    QStringList strings;

private:
    QString current_;
    bool inT_ = false;
};

// Reads the worksheet ("xl/worksheets/sheet1.xml") into rows of column-indexed cell texts.
// A cell goes to the column its reference names; one without a usable reference (none,
// empty, or without leading capitals) goes to the column after the previous cell of its
// row, as the format has it, so no cell is lost.
class SheetParser {
public:
    explicit SheetParser(QStringList sharedStrings = {}) : sharedStrings_(std::move(sharedStrings)) {}

    // Reads the document (in pieces as SharedStringsParser::parse does); false at the
    // first XML error, at a cell reference beyond the last column a workbook can have
    // (XFD), or at the cell past XLSXConverter::kCellLimit.
    bool parse(QXmlStreamReader& xml);
    // Set when parse() stopped at a cell beyond the last column.
    bool columnOutOfRange() const { return columnOutOfRange_; }
    // Set when parse() stopped at the cell past XLSXConverter::kCellLimit.
    bool tooManyCells() const { return tooManyCells_; }

    // The rows read so far as CSV text: as many fields per line as the widest row needs,
    // fields holding a comma, a double quote or a line feed quoted (inner quotes doubled),
    // lines joined by "\n" without a final line feed.
    QString csv() const;

    QList<QMap<qint64, QString>> rows;

private:
    void endCell();

    QStringList sharedStrings_;
    QMap<qint64, QString> currentRow_;
    qint64 currentCol_ = -1;  // the column of the cell being read, else of the row's last cell
    QString currentType_;
    QString currentValue_;
    bool inV_ = false;
    bool columnOutOfRange_ = false;
    bool tooManyCells_ = false;
    qint64 cells_ = 0;
};

// Converts the first worksheet of an .xlsx file to CSV text. "/usr/bin/unzip" (argument
// list, no shell) lists the two parts it reads and then streams each one ("unzip -p")
// into its parser as it is unpacked: nothing is written to disk but a copy of the file
// (read as the user's file: a regular file within the documents' bound, else
// UserFileError) in a private temporary folder that is removed on every path. A spreadsheet whose two
// parts unpack to more than kXmlByteLimit bytes (by the archive's directory, or counted
// while streaming) or whose worksheet has more than kCellLimit cells is refused, so the
// memory a conversion takes stays bounded whatever the compression ratio. unzip reads
// nothing from its standard input and runs without a terminal, in a session of its own,
// for at most kTimeoutMs; an archive whose directory marks a member encrypted is refused
// before it runs. Synchronous:
// it waits for unzip, so call it off the main thread. Separate calls may run at once.
class XLSXConverter {
public:
    // Everything convert() throws on purpose. The kind says which failure; message() is
    // the text to show after "XLSX import failed: ".
    class ConvertError : public Error {
    public:
        enum class Kind {
            UnzipFailed,       // not a zip archive, damaged or unreadable: "<name> cannot be read — …"
            MissingWorksheet,  // no "xl/worksheets/sheet1.xml"
            XmlParseFailed,    // a part that is not well-formed (or names an impossible cell)
            TooLarge,          // more unpacked XML or cells than an import takes
            LaunchFailed,      // unzip could not be started
            TimedOut,          // unzip ran past kTimeoutMs and was stopped
            Encrypted,         // a member of the archive is encrypted
            FileSystem,        // the file, the work folder or a part could not be made or read
        };
        ConvertError(Kind kind, const QString& message, QString detail = {})
            : Error(message), kind_(kind), detail_(std::move(detail)) {}
        Kind kind() const noexcept { return kind_; }
        // For UnzipFailed: unzip's standard error as it wrote it (undecodable bytes
        // replaced). Empty otherwise.
        const QString& unzipOutput() const noexcept { return detail_; }

    private:
        Kind kind_;
        QString detail_;
    };

    // The CSV text of the worksheet "xl/worksheets/sheet1.xml" of the file at `path`.
    static QString convert(const QString& path);

    // Column index of a cell reference: A1 -> 0, Z9 -> 25, AA10 -> 26; -1 without
    // leading capitals. Saturates at kColumnLimit for references beyond any workbook.
    static qint64 columnIndex(QStringView reference);

    // Columns a workbook can have (A to XFD).
    static constexpr qint64 kColumnLimit = 16384;
    // Fields (rows times width) the CSV text may have.
    static constexpr qint64 kFieldLimit = 50'000'000;
    // Unpacked bytes of the shared strings and the worksheet together (64 MiB).
    static constexpr quint64 kXmlByteLimit = 64ull << 20;
    // Cells the worksheet may have.
    static constexpr qint64 kCellLimit = 1'000'000;
    // The time a conversion's unzip runs may take together.
    static constexpr int kTimeoutMs = 120'000;

private:
    static QString convertFile(const QString& path);
};

}  // namespace qn
