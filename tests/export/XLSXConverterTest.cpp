/*
 * Checks the conversion of a spreadsheet to CSV at two levels. The parser tests feed XML text
 * straight to SheetParser and SharedStringsParser, so the cell rules need no archive. The
 * conversion tests build an archive with a Python script and run XLSXConverter::convert on it,
 * which covers unpacking, the choice of worksheet, the size limit and the kinds of error. TMPDIR,
 * which belongs to the whole process, is redirected for these runs and put back afterwards, and
 * the folder it named must end up empty.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "export/XLSXConverter.h"
#include "support/FullDisk.h"
#include "support/TestEnv.h"

namespace qn::test {
namespace {

using Kind = XLSXConverter::ConvertError::Kind;

QString sheetXML(const QString& rows) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                          "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                          "<sheetData>") +
           rows + QStringLiteral("</sheetData></worksheet>");
}

QString sharedXML(const QString& items) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">") +
           items + QStringLiteral("</sst>");
}

// The CSV of a worksheet document read straight from text.
QString sheetCSV(const QString& rows, const QStringList& shared = {}) {
    QXmlStreamReader xml(sheetXML(rows));
    // Element names are then matched as written, prefix included. With namespace processing on,
    // the undeclared x: prefix in one of the cell cases would be an XML error instead of an
    // element to skip.
    xml.setNamespaceProcessing(false);
    SheetParser parser(shared);
    // EXPECT and not ASSERT: the ASSERT macros return without a value, so they do not compile in a
    // function that returns a QString.
    EXPECT_TRUE(parser.parse(xml)) << xml.errorString().toStdString();
    return parser.csv();
}

// A zip archive made by Python's zipfile from part names and texts (with the options of
// make_xlsx.py after them).
QString makeArchive(const QString& path, const QJsonObject& parts, const QString& option = {}) {
    // A part's value is either its text or an object with head, repeat, times and tail, which lets
    // a test ask for a very large part without sending all of it to the script.
    QProcess python;
    QStringList arguments{sourcePath(QStringLiteral("tests/export/make_xlsx.py")), path};
    if (!option.isEmpty()) arguments << option;
    python.start(QStringLiteral("/usr/bin/python3"), arguments);
    python.write(QJsonDocument(parts).toJson());
    // Marks the end of the JSON; a reader that waits for the end of its input would otherwise hang
    // until the timeout below.
    python.closeWriteChannel();
    EXPECT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return path;
}

// Runs convert() with the temporary folder pointed at a fresh directory, and checks that
// the work folder is gone afterwards whatever happened.
class XLSXConvertTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldTemp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", temp_.path().toUtf8());
    }
    void TearDown() override {
        // Hidden entries count too. The test archives live in files_, a separate directory, so
        // they are not mistaken for leftovers.
        EXPECT_TRUE(QDir(temp_.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            << "a work folder was left behind";
        qputenv("TMPDIR", oldTemp_);
    }
    QString file(const QString& name) { return files_.filePath(name); }

    QTemporaryDir files_;

private:
    QTemporaryDir temp_;
    QByteArray oldTemp_;
};

// The letters form a base-26 number without a zero digit, returned counting from 0: AA is 1 * 26 +
// 1 - 1 = 26 and XFD is 24 * 676 + 6 * 26 + 4 - 1 = 16383. Reading stops at the first character
// that is not a capital letter, so Ab1 is column A, and a reference that starts with none gives
// -1. Past the last column the result stays at kColumnLimit, however long the run of letters.
TEST(XLSXParts, ColumnIndex) {
    struct Case {
        const char* reference;
        qint64 index;
    };
    const Case cases[] = {{"A1", 0},     {"Z9", 25},   {"AA10", 26},    {"AZ1", 51},   {"XFD1048576", 16383},
                          {"a1", -1},    {"1", -1},    {"", -1},        {"Ab1", 0},    {"XFE1", XLSXConverter::kColumnLimit},
                          {"ZZZZZZZZZZZZZZZZZZZZ1", XLSXConverter::kColumnLimit}};
    for (const Case& c : cases) {
        EXPECT_EQ(XLSXConverter::columnIndex(QString::fromLatin1(c.reference)), c.index) << c.reference;
    }
}

TEST(XLSXParts, CellRules) {
    struct Case {
        const char* name;
        const char* cells;  // the cells of one row
        const char* csv;
    };
    const QStringList shared{QStringLiteral("zero"), QStringLiteral("one")};
    // With two shared strings, 0 and 1 are the valid indexes. A plain number is rewritten only
    // when it is whole and fits 64 bits: 3.0 gives 3 and 1E3 gives 1000, while 2.50 and 1e19 keep
    // their text. String cells are not treated as numbers, so 007 survives there but becomes 7 in
    // an untyped cell. A cell placed on a column already filled replaces it: 1 and 2 in A and B,
    // then 3 at A1, give 3,2.
    const Case cases[] = {
        {"shared string", R"(<c r="A1" t="s"><v>1</v></c>)", "one"},
        {"shared index with a sign", R"(<c r="A1" t="s"><v>+0</v></c>)", "zero"},
        {"shared index out of range keeps its text", R"(<c r="A1" t="s"><v>05</v></c>)", "05"},
        {"negative shared index", R"(<c r="A1" t="s"><v>-1</v></c>)", "-1"},
        {"boolean true", R"(<c r="A1" t="b"><v>1</v></c>)", "TRUE"},
        {"boolean false", R"(<c r="A1" t="b"><v>0</v></c>)", "FALSE"},
        {"boolean other", R"(<c r="A1" t="b"><v>true</v></c>)", "FALSE"},
        {"whole float", R"(<c r="A1"><v>3.0</v></c>)", "3"},
        {"exponent", R"(<c r="A1" t="n"><v>1E3</v></c>)", "1000"},
        {"fraction", R"(<c r="A1"><v>0.1</v></c>)", "0.1"},
        {"trailing zero fraction", R"(<c r="A1"><v>2.50</v></c>)", "2.50"},
        {"leading zeros of a number", R"(<c r="A1"><v>007</v></c>)", "7"},
        {"negative zero", R"(<c r="A1"><v>-0</v></c>)", "0"},
        {"plus sign", R"(<c r="A1"><v>+5</v></c>)", "5"},
        {"hexadecimal", R"(<c r="A1"><v>0x10</v></c>)", "16"},
        {"beyond 64 bits", R"(<c r="A1"><v>1e19</v></c>)", "1e19"},
        {"smallest 64-bit integer", R"(<c r="A1"><v>-9223372036854775808</v></c>)", "-9223372036854775808"},
        {"infinity", R"(<c r="A1"><v>inf</v></c>)", "inf"},
        {"space around a number", R"(<c r="A1"><v> 5</v></c>)", " 5"},
        {"error value", R"(<c r="A1" t="e"><v>#N/A</v></c>)", "#N/A"},
        {"empty value", R"(<c r="A1"><v></v></c>)", ""},
        {"inline string keeps leading zeros", R"(<c r="A1" t="inlineStr"><is><t>007</t></is></c>)", "007"},
        {"formula string keeps leading zeros", R"(<c r="A1" t="str"><f>"0"&amp;"07"</f><v>007</v></c>)", "007"},
        {"formula text is not gathered", R"(<c r="A1"><f>1+1</f><v>2</v></c>)", "2"},
        {"entities", R"(<c r="A1" t="inlineStr"><is><t>a&amp;b&lt;</t></is></c>)", "a&b<"},
        {"comma and quotes are quoted", R"(<c r="A1" t="inlineStr"><is><t>a, "b"</t></is></c>)", "\"a, \"\"b\"\"\""},
        {"line feed is quoted", "<c r=\"A1\" t=\"inlineStr\"><is><t>a\nb</t></is></c>", "\"a\nb\""},
        {"carriage return alone is not", "<c r=\"A1\" t=\"inlineStr\"><is><t>a&#13;b</t></is></c>", "a\rb"},
        {"gap between cells", R"(<c r="A1"><v>1</v></c><c r="C1" t="s"><v>0</v></c>)", "1,,zero"},
        // The reference is optional: a cell without a usable one follows the cell before it.
        {"cells without a reference", R"(<c><v>1</v></c><c><v>2</v></c><c><v>3</v></c>)", "1,2,3"},
        {"after a referenced cell", R"(<c r="C1"><v>1</v></c><c><v>2</v></c>)", ",,1,2"},
        {"an empty reference", R"(<c r="B1"><v>1</v></c><c r=""><v>2</v></c>)", ",1,2"},
        {"a reference without letters", R"(<c r="7"><v>1</v></c><c r="B1"><v>2</v></c>)", "1,2"},
        {"a reference in lower case", R"(<c r="B1"><v>1</v></c><c r="c1"><v>2</v></c>)", ",1,2"},
        {"a reference goes back", R"(<c><v>1</v></c><c><v>2</v></c><c r="A1"><v>3</v></c>)", "3,2"},
        {"prefixed names are other elements", R"(<x:c r="A1"><x:v>1</x:v></x:c>)", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sheetCSV(QStringLiteral("<row r=\"1\">") + QString::fromUtf8(c.cells) + QStringLiteral("</row>"), shared),
                  QString::fromUtf8(c.csv))
            << c.name;
    }
}

// Short rows are padded with commas to the width of the widest row: B2 alone gives ",2.50,"
// because the other row reaches column C.
TEST(XLSXParts, RowsAndWidth) {
    EXPECT_EQ(sheetCSV(QString()), QString());
    // A1 = 1, C1 = x, B2 = 2.50: three fields on both lines.
    EXPECT_EQ(sheetCSV(R"(<row r="1"><c r="A1"><v>1</v></c><c r="C1" t="s"><v>0</v></c></row>)"
                       R"(<row r="2"><c r="B2"><v>2.50</v></c></row>)",
                       {QStringLiteral("x")}),
              QStringLiteral("1,,x\n,2.50,"));
    // An empty row gives width - 1 commas; a gap in row numbers gives no line; no final
    // line feed.
    EXPECT_EQ(sheetCSV(R"(<row r="1"><c r="C1"><v>1</v></c></row><row r="2"/><row r="9"><c r="A9"><v>9</v></c></row>)"),
              QStringLiteral(",,1\n,,\n9,,"));
    // With no cell in the sheet the width is zero, so the row adds no commas.
    EXPECT_EQ(sheetCSV(R"(<row r="1"/>)"), QString());
    // Each row counts its unreferenced cells from column A.
    EXPECT_EQ(sheetCSV(R"(<row><c><v>1</v></c><c><v>2</v></c></row><row><c><v>3</v></c></row>)"),
              QStringLiteral("1,2\n3,"));
}

// Cells refer to shared strings by position, so each si element must give exactly one entry, empty
// ones included; dropping an empty one would shift the strings after it. The runs of one item are
// joined with their spaces kept, and the phonetic text in rPh is joined on as well.
TEST(XLSXParts, SharedStringItems) {
    QXmlStreamReader xml(sharedXML(
        R"(<si><t>plain</t></si><si><r><t>rich </t></r><r><rPr><b/></rPr><t xml:space="preserve">runs </t></r></si>)"
        R"(<si><t>日本</t><rPh><t>ニホン</t></rPh></si><si/><si><t></t></si><si><t>last</t></si>)"));
    xml.setNamespaceProcessing(false);
    SharedStringsParser parser;
    ASSERT_TRUE(parser.parse(xml));
    EXPECT_EQ(parser.strings, (QStringList{"plain", "rich runs ", "日本ニホン", "", "", "last"}));
}

// Runs the whole path from archive to CSV. The worksheet is taken by its part name: sheet1.xml is
// converted although the workbook lists a sheet with id 2 and sheet2.xml is there too.
TEST_F(XLSXConvertTest, ConvertsThroughUnzip) {
    const QString path = makeArchive(
        file(QStringLiteral("book.xlsx")),
        {{"[Content_Types].xml", "<Types/>"},
         {"xl/workbook.xml", "<workbook><sheets><sheet name=\"Second\" sheetId=\"2\"/></sheets></workbook>"},
         {"xl/sharedStrings.xml", sharedXML(R"(<si><t>x</t></si><si><t>a,"b"</t></si>)")},
         {"xl/worksheets/sheet1.xml",
          sheetXML(R"(<row r="1"><c r="A1"><v>1</v></c><c r="C1" t="s"><v>0</v></c></row>)"
                   R"(<row r="2"><c r="B2" t="s"><v>1</v></c><c r="C2" t="b"><v>1</v></c></row>)")},
         {"xl/worksheets/sheet2.xml", sheetXML(R"(<row r="1"><c r="A1"><v>other</v></c></row>)")}});
    EXPECT_EQ(XLSXConverter::convert(path), QStringLiteral("1,,x\n,\"a,\"\"b\"\"\",TRUE"));
}

// The shared strings part is optional. Without it there is no string to look up, each index is out
// of range and the cell keeps the index as its text.
TEST_F(XLSXConvertTest, WorkbookWithoutSharedStringsShowsTheIndexes) {
    const QString path = makeArchive(
        file(QStringLiteral("plain.xlsx")),
        {{"xl/worksheets/sheet1.xml", sheetXML(R"(<row><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>3</v></c></row>)")}});
    EXPECT_EQ(XLSXConverter::convert(path), QStringLiteral("0,3"));
}

TEST_F(XLSXConvertTest, FileNamesUnzipWouldMisread) {
    // Wildcard characters and a leading dash in the name are the user's, not unzip's.
    QDir().mkpath(file(QStringLiteral("-d")));
    for (const QString& name : {QStringLiteral("[ab]*?.xlsx"), QStringLiteral("-d/-q x.xlsx")}) {
        const QString path = makeArchive(file(name), {{"xl/worksheets/sheet1.xml", sheetXML(R"(<row><c><v>5</v></c></row>)")}});
        EXPECT_EQ(XLSXConverter::convert(path), QStringLiteral("5")) << name.toStdString();
    }
}

TEST_F(XLSXConvertTest, Failures) {
    // Returns the kind of the ConvertError, or nullopt when the conversion succeeds, which equals
    // no Kind and so fails the comparison. message is written only when an error is caught; after
    // a success it still holds the text of an earlier call.
    const auto kindOf = [](const QString& path, QString* message = nullptr) -> std::optional<Kind> {
        try {
            XLSXConverter::convert(path);
        } catch (const XLSXConverter::ConvertError& e) {
            if (message) *message = e.message();
            return e.kind();
        }
        return std::nullopt;
    };

    QFile text(file(QStringLiteral("notes.xlsx")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("just some text, not an archive\n");
    text.close();
    QString message;
    EXPECT_EQ(kindOf(text.fileName(), &message), Kind::UnzipFailed);
    EXPECT_EQ(message, QString::fromUtf8("notes.xlsx cannot be read — it is damaged or not a spreadsheet"));
    // Converted a second time because kindOf does not hand back unzipOutput(). What unzip printed
    // is kept there and stays out of the message checked above.
    try {
        XLSXConverter::convert(text.fileName());
    } catch (const XLSXConverter::ConvertError& e) {
        EXPECT_TRUE(e.unzipOutput().contains(QStringLiteral("End-of-central-directory"))) << "kept for callers";
    }

    EXPECT_EQ(kindOf(file(QStringLiteral("missing.xlsx")), &message), Kind::FileSystem);
    EXPECT_EQ(message, QStringLiteral("Couldn't read missing.xlsx: No such file or directory"));

    const QString noSheet = makeArchive(file(QStringLiteral("nosheet.xlsx")),
                                        {{"xl/worksheets/sheet2.xml", sheetXML(QString())}, {"xl/sharedStrings.xml", sharedXML(QString())}});
    EXPECT_EQ(kindOf(noSheet, &message), Kind::MissingWorksheet);
    EXPECT_EQ(message, QStringLiteral("The workbook has no first worksheet"));

    // A damaged part fails the conversion; no partial CSV.
    const QString badSheet = makeArchive(file(QStringLiteral("badsheet.xlsx")),
                                         {{"xl/worksheets/sheet1.xml", "<worksheet><sheetData>\n<row><c><v>1</v></c></row>\n<row>"}});
    // The text ends on its third line with a row still open, after one complete row that must not
    // come back as a result.
    EXPECT_EQ(kindOf(badSheet, &message), Kind::XmlParseFailed);
    EXPECT_EQ(message, QStringLiteral("The worksheet is damaged (XML error at line 3)"));
    const QString badShared = makeArchive(file(QStringLiteral("badshared.xlsx")),
                                          {{"xl/sharedStrings.xml", "<sst><si><t>a</si></sst>"},
                                           {"xl/worksheets/sheet1.xml", sheetXML(QString())}});
    // The worksheet here is well formed, so the error can come only from the shared strings, where
    // the end tag of si arrives with t still open.
    EXPECT_EQ(kindOf(badShared, &message), Kind::XmlParseFailed);
    EXPECT_TRUE(message.startsWith(QStringLiteral("The shared strings of the workbook are damaged")));
    const QString wide = makeArchive(file(QStringLiteral("wide.xlsx")),
                                     {{"xl/worksheets/sheet1.xml", sheetXML(R"(<row><c r="AAAA1"><v>1</v></c></row>)")}});
    // Well-formed XML, but AAAA is column 18278 counting from 0, past XFD at 16383. Such a cell
    // fails the conversion; it is not dropped or moved.
    EXPECT_EQ(kindOf(wide), Kind::XmlParseFailed);
}

// Shared strings that unpack far past the limit from a small file: refused from the
// archive's directory before anything is unpacked, with the limit in the message.
TEST_F(XLSXConvertTest, ASpreadsheetThatUnpacksPastTheLimitIsRefused) {
    // Each repeated item is longer than 40 bytes, so a fortieth of the limit, and 1000 more, is
    // enough to pass it.
    const qint64 times = qint64(XLSXConverter::kXmlByteLimit / 40) + 1000;
    const QString bomb = makeArchive(
        file(QStringLiteral("bomb.xlsx")),
        {{"xl/sharedStrings.xml",
          QJsonObject{{"head", "<sst>"}, {"repeat", "<si><t>aaaaaaaaaaaaaaaaaaaaaaaaaaa</t></si>"}, {"times", times}, {"tail", "</sst>"}}},
         {"xl/worksheets/sheet1.xml", sheetXML(R"(<row><c r="A1" t="s"><v>0</v></c></row>)")}});
    // Repeated text compresses very well, so a limit on the size of the archive itself would not
    // catch this one.
    EXPECT_LT(QFileInfo(bomb).size(), qint64(XLSXConverter::kXmlByteLimit / 50)) << "the file itself is small";
    try {
        XLSXConverter::convert(bomb);
        FAIL() << "converted";
    } catch (const XLSXConverter::ConvertError& e) {
        EXPECT_EQ(e.kind(), Kind::TooLarge);
        EXPECT_TRUE(e.message().startsWith("The spreadsheet is too large to import")) << e.message().toStdString();
        EXPECT_EQ(e.message(), "The spreadsheet is too large to import: its worksheet and shared strings unpack to "
                               "more than the 64 MB an import takes")
            << e.message().toStdString();
    }

    // Below the limit the parts stream through the parsers whole.
    const QString fine = makeArchive(
        file(QStringLiteral("fine.xlsx")),
        {{"xl/sharedStrings.xml",
          QJsonObject{{"head", "<sst>"}, {"repeat", "<si><t>word</t></si>"}, {"times", 200000}, {"tail", "<si><t>last</t></si></sst>"}}},
         {"xl/worksheets/sheet1.xml", sheetXML(R"(<row><c r="A1" t="s"><v>200000</v></c><c r="B1" t="s"><v>5</v></c></row>)")}});
    // Items 0 to 199999 are "word" and the tail adds "last" as item 200000, so A1 finds it only if
    // no item was lost on the way. At 20 bytes an item the part is about 4 MB.
    EXPECT_EQ(XLSXConverter::convert(fine), "last,word");
}

// An archive whose directory says its worksheet is small, while it unpacks to more than
// the limit: unpacking stops at the limit, and the message says what happened.
TEST_F(XLSXConvertTest, AWorksheetLargerThanItsDirectorySaysIsStoppedAtTheLimit) {
    // 44 bytes for each 40 of the limit comes to about 1.1 times the limit. The filler is XML
    // comments, so the size grows without adding cells.
    const qint64 times = qint64(XLSXConverter::kXmlByteLimit / 40);  // of 44 bytes
    const QString path = makeArchive(
        file(QStringLiteral("understated.xlsx")),
        {{"xl/worksheets/sheet1.xml",
          QJsonObject{{"head", "<worksheet><sheetData><row><c><v>1</v></c></row>"},
                      {"repeat", "<!-- a comment that no cell is read from -->"},
                      {"times", times},
                      {"tail", "</sheetData></worksheet>"}}}},
        QStringLiteral("--understate"));
    // Checks the archive first: unzip -l prints the sizes recorded in the directory. With the true
    // size there, the conversion could be refused early and the test would pass without the limit
    // being met during unpacking.
    QProcess listing;
    listing.start(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-l"), path});
    ASSERT_TRUE(listing.waitForFinished(30000));
    ASSERT_TRUE(listing.readAllStandardOutput().contains("    1000  ")) << "the directory says 1000 bytes";
    try {
        XLSXConverter::convert(path);
        FAIL() << "converted";
    } catch (const XLSXConverter::ConvertError& e) {
        EXPECT_EQ(e.kind(), Kind::TooLarge);
        EXPECT_EQ(e.message(), "The spreadsheet is too large to import: its worksheet and shared strings unpack to "
                               "more than the 64 MB an import takes")
            << e.message().toStdString();
    }
}

// The temporary folder's disk too full for the work copy: said so, and nothing is left.
TEST(XLSXConvertOnAFullDisk, ATemporaryFolderWithoutRoomSaysTheDiskIsFull) {
    // disk holds the path of the small file system. This test has no fixture, so it sets and
    // restores TMPDIR by itself.
    QN_ON_SMALL_TMPFS(disk);
    // Larger than the whole disk; whether it is a spreadsheet never comes to be asked.
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("doc.xlsx"));
    QFile big(path);
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // 2 << 20 is 2097152 bytes, or 2 MiB. The count is checked so that a short write here is not
    // taken for the failure under test.
    ASSERT_EQ(big.write(QByteArray(2 << 20, 'x')), 2 << 20);
    big.close();
    const QByteArray temp = qgetenv("TMPDIR");
    qputenv("TMPDIR", disk.toUtf8());
    try {
        XLSXConverter::convert(path);
        // ADD_FAILURE records the failure and goes on. FAIL would return here, with TMPDIR still
        // pointing at the small disk for the tests that follow.
        ADD_FAILURE() << "converted";
    } catch (const XLSXConverter::ConvertError& e) {
        EXPECT_EQ(e.kind(), Kind::FileSystem);
        EXPECT_EQ(e.message(), "Could not copy doc.xlsx to the temporary folder for unpacking: the disk is full")
            << e.message().toStdString();
    }
    qputenv("TMPDIR", temp);
    // A copy that runs out of room must take its work folder with it, or the full disk would stay
    // full.
    EXPECT_TRUE(QDir(disk).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) << "the work folder is left";
}

}  // namespace
}  // namespace qn::test
