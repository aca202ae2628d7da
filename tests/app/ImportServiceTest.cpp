// Importing documents into a card, on the import service built on its own: the dispatch
// by extension, the converters on real documents, log imports, spreadsheets, and the
// Markdown reformatting by the card's model.

#include <fcntl.h>
#include <plist/plist.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QStringEncoder>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "ServiceFixture.h"
#include "app/store/DocumentConverter.h"
#include "app/store/ImportFormatter.h"
#include "app/store/ImportService.h"
#include "config/Config.h"
#include "core/Files.h"
#include "core/LoadableModule.h"
#include "export/XLSXConverter.h"
#include "support/HostileFiles.h"

namespace qn {
namespace {

using test::anthropicReply;
using test::awaitTask;
using test::ReplayResponse;
using test::ServiceMediaFixture;

// A PDF with one page per text, each set in Helvetica; an empty text gives a blank page.
QByteArray makePDF(const QStringList& pages) {
    QList<QByteArray> objects;
    const int n = pages.size();
    const int fontObj = 3 + 2 * n;
    QByteArray kids;
    for (int i = 0; i < n; ++i) kids += QByteArray::number(3 + 2 * i) + " 0 R ";
    objects << "<< /Type /Catalog /Pages 2 0 R >>";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(n) + " >>";
    for (int i = 0; i < n; ++i) {
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + QByteArray::number(4 + 2 * i) +
                       " 0 R /Resources << /Font << /F1 " + QByteArray::number(fontObj) + " 0 R >> >> >>";
        const QByteArray content =
            pages[i].isEmpty() ? QByteArray() : "BT /F1 18 Tf 72 700 Td (" + pages[i].toLatin1() + ") Tj ET";
        objects << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
    }
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype o : offsets) out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// A binary web archive whose main resource is `html` in `encoding`, with `images`
// subresources of 20 kB each.
QByteArray makeWebArchive(const QByteArray& html, const char* encoding, int images = 0) {
    plist_t root = plist_new_dict();
    if (images > 0) {
        plist_t subresources = plist_new_array();
        QByteArray image(20'000, '\x89');
        for (int i = 0; i < images; ++i) {
            image[0] = char(i);
            plist_t resource = plist_new_dict();
            plist_dict_set_item(resource, "WebResourceData",
                                plist_new_data(image.constData(), uint64_t(image.size())));
            plist_dict_set_item(resource, "WebResourceMIMEType", plist_new_string("image/png"));
            plist_dict_set_item(
                resource, "WebResourceURL",
                plist_new_string(qPrintable(QString("https://example.invalid/%1.png?w=20&h=20").arg(i))));
            plist_array_append_item(subresources, resource);
        }
        plist_dict_set_item(root, "WebSubresources", subresources);
    }
    plist_t main = plist_new_dict();
    plist_dict_set_item(main, "WebResourceData", plist_new_data(html.constData(), uint64_t(html.size())));
    plist_dict_set_item(main, "WebResourceMIMEType", plist_new_string("text/html"));
    plist_dict_set_item(main, "WebResourceTextEncodingName", plist_new_string(encoding));
    plist_dict_set_item(main, "WebResourceURL", plist_new_string("https://example.invalid/page"));
    plist_dict_set_item(root, "WebMainResource", main);
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    const QByteArray out(bin, qsizetype(length));
    plist_to_bin_free(bin);
    plist_free(root);
    return out;
}

// The same web archive as the XML property list some browsers save.
QByteArray asXmlList(const QByteArray& binary) {
    plist_t root = nullptr;
    plist_from_bin(binary.constData(), uint32_t(binary.size()), &root);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    const QByteArray out(xml, qsizetype(length));
    plist_to_xml_free(xml);
    plist_free(root);
    return out;
}

// An XML web archive whose page address holds `escapes` ampersands, each written "&amp;".
QByteArray escapedXmlArchive(int escapes) {
    plist_t root = plist_new_dict();
    plist_t main = plist_new_dict();
    const QByteArray html = "<p>kept</p>";
    plist_dict_set_item(main, "WebResourceData", plist_new_data(html.constData(), uint64_t(html.size())));
    plist_dict_set_item(main, "WebResourceMIMEType", plist_new_string("text/html"));
    plist_dict_set_item(main, "WebResourceURL", plist_new_string(QByteArray(escapes, '&').constData()));
    plist_dict_set_item(root, "WebMainResource", main);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    const QByteArray out(xml, qsizetype(length));
    plist_to_xml_free(xml);
    plist_free(root);
    return out;
}

class ImportServiceTest : public ServiceMediaFixture {
protected:
    static QString systemText(const QJsonObject& request) {
        const QJsonValue system = request.value("system");
        if (system.isString()) return system.toString();
        QString out;
        for (const QJsonValue& part : system.toArray()) out += part.toObject().value("text").toString();
        return out;
    }
    void import(const QString& path) {
        auto task = imports().importFile(path);
        awaitTask(std::move(task), 60000);
    }

    // The pandoc-made document `name` holding `markdown`.
    QString pandocDocument(const QString& name, const QByteArray& markdown) {
        const QString path = files_.filePath(name);
        const QString format = QFileInfo(name).suffix() == "htm" ? "html" : QFileInfo(name).suffix();
        run("pandoc", {"--standalone", "--from=markdown", "--to=" + format, "-o", path}, markdown);
        return path;
    }
};

TEST_F(ImportServiceTest, LogLikeFilesBecomeDraftLogsAndOtherTextBecomesDocuments) {
    startWithCard();
    server_.setHandler([](const test::RecordedRequest&) { return ReplayResponse::eventStream(anthropicReply("")); });
    struct Case {
        const char* name;
        BlockType type;
    } cases[] = {{"notes.txt", BlockType::DraftLog},   {"data.csv", BlockType::DraftLog},
                 {"server.LOG", BlockType::DraftLog},  {"trace.syslog", BlockType::DraftLog},
                 {"notes.md", BlockType::FileImport},  {"data.json", BlockType::FileImport},
                 {"README", BlockType::FileImport}};
    for (const Case& c : cases) {
        const QString path = write(c.name, "\n\n  first line\nsecond\n\n");
        toasts_.clear();
        import(path);
        const Block b = stored().last();
        EXPECT_EQ(b.type, c.type) << c.name;
        EXPECT_EQ(b.data.textValue(), "first line\nsecond") << c.name;
        EXPECT_EQ(b.metadata->value("filename"), c.name);
        if (c.type == BlockType::DraftLog) {
            EXPECT_EQ(*b.metadata, (BlockMetadata{{"filename", c.name}, {"line_count", "2"}, {"locked", "false"}}));
            EXPECT_EQ(toasts_.last(), QString(c.name) + " opened as log (2 lines)");
        } else {
            EXPECT_EQ(b.metadata->value("extension"), QFileInfo(c.name).suffix().toLower());
            EXPECT_EQ(b.metadata->value("word_count"), "3");
            EXPECT_EQ(toasts_.last(), QString(c.name) + QString::fromUtf8(" imported — formatting…"));
        }
    }

    // Latin-1 text that is no UTF-8; blank files; no card selected.
    import(write("latin.md", "caf\xe9 cr\xe8me"));
    EXPECT_EQ(stored().last().data.textValue(), QString::fromUtf8("café crème"));
    // Every import that stores nothing says why: empty, no text, unreadable.
    const int count = stored().size();
    const struct {
        QString path;
        QString toast;
    } nothing[] = {
        {write("empty.txt", ""), QString::fromUtf8("empty.txt is empty — nothing was imported.")},
        {write("empty.md", ""), QString::fromUtf8("empty.md is empty — nothing was imported.")},
        {write("empty.pdf", ""), QString::fromUtf8("empty.pdf is empty — nothing was imported.")},
        {write("blank.txt", " \n\t\n "), QString::fromUtf8("No text found in blank.txt — nothing was imported.")},
        {write("blank.md", "\n\n"), QString::fromUtf8("No text found in blank.md — nothing was imported.")},
        {files_.filePath("missing.md"), "Import failed: Couldn't read missing.md."},
        {files_.filePath("missing.log"), "Import failed: Couldn't read missing.log: No such file or directory"},
    };
    for (const auto& c : nothing) {
        toasts_.clear();
        import(c.path);
        EXPECT_EQ(toasts_.last(), c.toast) << c.path.toStdString();
    }
    EXPECT_EQ(stored().size(), count);
    // Without a card nothing happens.
    toasts_.clear();
    selection_.cardID.reset();
    import(write("other.md", "words"));
    EXPECT_EQ(stored().size(), count);
    EXPECT_FALSE(toasts_.last());
}

// Text files as other programs write them: a byte-order mark (Notepad's and the
// spreadsheet programs' "Unicode text") decides how they are read, and files that hold no
// text (an archive or a picture picked with "All files") are refused, never stored as
// Latin-1.
TEST_F(ImportServiceTest, TextFilesInTheirEncodingsAndFilesThatAreNoText) {
    startWithCard();
    server_.setHandler([](const test::RecordedRequest&) { return ReplayResponse::eventStream(anthropicReply("")); });
    const QString words = QStringLiteral("MARK caf\u00e9\nZ\u00fcrich");
    const auto marked = [&words](QStringConverter::Encoding encoding) {
        QStringEncoder encoder(encoding, QStringEncoder::Flag::WriteBom);
        return QByteArray(encoder.encode(words));
    };
    run("/usr/bin/python3",
        {"-c",
         "import sys, zipfile\n"
         "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
         "    z.writestr('mimetype', 'application/epub+zip')\n"
         "    z.writestr('OEBPS/chapter.xhtml', '<html><body><p>Chapter one</p></body></html>' * 50,"
         " zipfile.ZIP_DEFLATED)\n",
         files_.filePath("book.epub")});
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    struct Case {
        QString path;
        std::optional<QString> text;  // nothing: refused
        QString toast;
    };
    const Case cases[] = {
        {write("notepad.txt", marked(QStringConverter::Utf16LE)), words, "notepad.txt opened as log (2 lines)"},
        {write("unicode.csv", marked(QStringConverter::Utf16BE)), words, "unicode.csv opened as log (2 lines)"},
        {write("marked.txt", marked(QStringConverter::Utf8)), words, "marked.txt opened as log (2 lines)"},
        {write("wide.log", marked(QStringConverter::Utf32LE)), words, "wide.log opened as log (2 lines)"},
        {write("plain.txt", words.toUtf8()), words, "plain.txt opened as log (2 lines)"},
        {write("latin.txt", words.toLatin1()), words, "latin.txt opened as log (2 lines)"},
        {write("notes.md", marked(QStringConverter::Utf16LE)), words,
         QString::fromUtf8("notes.md imported — formatting…")},
        {files_.filePath("book.epub"), std::nullopt, "Import failed: book.epub is not a text document"},
        {write("photo.txt", png), std::nullopt,
         "Import failed: photo.txt is not a text document"},
        {write("dump.log", QByteArray("words\0\0\0more", 12)), std::nullopt,
         "Import failed: dump.log is not a text document"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const qsizetype before = stored().size();
        toasts_.clear();
        import(c.path);
        EXPECT_EQ(toasts_.last(), c.toast);
        if (!c.text) {
            EXPECT_EQ(stored().size(), before) << "stored";
            continue;
        }
        ASSERT_EQ(stored().size(), before + 1);
        EXPECT_EQ(stored().last().data.textValue(), *c.text);
    }
}

TEST_F(ImportServiceTest, ConvertedDocumentsGiveTheirPlainText) {
    startWithCard();
    server_.setHandler([](const test::RecordedRequest&) { return ReplayResponse::eventStream(anthropicReply("")); });
    const QByteArray markdown = "# Quarterly plan\n\nShip the **ledger** on time, a sentence long enough to stay on "
                                "one line whatever the usual width of the converter would have been.\n";
    QStringList paths;
    for (const char* name : {"plan.docx", "plan.odt", "plan.rtf", "plan.html", "plan.htm"}) {
        paths << pandocDocument(name, markdown);
    }
    // A rich-text bundle is a folder holding TXT.rtf.
    QDir().mkpath(files_.filePath("plan.rtfd"));
    QFile::copy(files_.filePath("plan.rtf"), files_.filePath("plan.rtfd/TXT.rtf"));
    paths << files_.filePath("plan.rtfd");
    paths << write("plan.webarchive", makeWebArchive(read(files_.filePath("plan.html")), "UTF-8"));
    for (const QString& path : paths) {
        import(path);
        const Block b = stored().last();
        EXPECT_EQ(b.type, BlockType::FileImport) << path.toStdString();
        EXPECT_TRUE(b.data.textValue().contains("Quarterly plan")) << b.data.textValue().toStdString();
        EXPECT_TRUE(b.data.textValue().contains(
            "Ship the ledger on time, a sentence long enough to stay on one line whatever the usual width of the "
            "converter would have been."))
            << path.toStdString() << ": " << b.data.textValue().toStdString();
        EXPECT_EQ(b.metadata->value("extension"), QFileInfo(path).suffix());
    }

    // A web archive in another encoding.
    import(write("latin.webarchive", makeWebArchive("<p>caf\xe9</p>", "ISO-8859-1")));
    EXPECT_EQ(stored().last().data.textValue(), QString::fromUtf8("café"));

    // A .doc file that antiword refuses (abiword writes rich text under that name) is read by catdoc.
    const QString doc = files_.filePath("letter.doc");
    run("abiword", {"--to=doc", "--to-name=" + doc, write("letter.txt", "Dear reader\n\nKind regards\n")});
    import(doc);
    EXPECT_TRUE(stored().last().data.textValue().contains("Dear reader")) << stored().last().data.textValue().toStdString();
    EXPECT_EQ(stored().last().metadata->value("extension"), "doc");
}

TEST_F(ImportServiceTest, PDFsByTheirTextLayer) {
    startWithCard();
    server_.setHandler([](const test::RecordedRequest&) { return ReplayResponse::eventStream(anthropicReply("")); });
    import(write("report.pdf", makePDF({"First page words", "", "Third page words"})));
    const Block b = stored().last();
    EXPECT_EQ(b.type, BlockType::FileImport);
    EXPECT_EQ(b.data.textValue(), "First page words\n\nThird page words");
    EXPECT_EQ(b.metadata->value("word_count"), "6");

    // No text layer, or no PDF at all: nothing stored, and the toast says so.
    const int count = stored().size();
    for (const auto& [name, bytes] : {std::pair{"scan.pdf", makePDF({"", ""})}, std::pair{"fake.pdf", QByteArray("not a pdf")}}) {
        toasts_.clear();
        import(write(name, bytes));
        EXPECT_EQ(toasts_.last(), QString::fromUtf8("No text found in %1 — nothing was imported.").arg(name));
    }
    EXPECT_EQ(stored().size(), count);
}

// Without its module PDF import says it is unavailable and why; nothing is stored, and
// the other imports work on.
TEST_F(ImportServiceTest, PDFImportWithoutItsModuleSaysSo) {
    startWithCard();
    server_.setHandler([](const test::RecordedRequest&) { return ReplayResponse::eventStream(anthropicReply("")); });
    const int count = stored().size();
    const QString missing = files_.filePath("no-modules");
    modules::setDirectoryForTesting(missing);
    import(write("report.pdf", makePDF({"First page words"})));
    modules::setDirectoryForTesting(QString());
    EXPECT_EQ(toasts_.last(),
              "Import failed: PDF import is unavailable: its module libqn-pdf.so was not found in " + missing + ".");
    EXPECT_EQ(stored().size(), count);
    import(write("notes.md", "still imported"));
    EXPECT_EQ(stored().last().data.textValue(), "still imported");
}

TEST_F(ImportServiceTest, ConverterFailuresAreReportedNeverImportedAsComplete) {
    startWithCard();
    const int count = stored().size();
    // A damaged document whose archive directory is sound (an empty one): the converter
    // refuses it.
    import(write("broken.docx", "PK\x03\x04 this is not a document" + test::hostile::endRecord(0, 0, 0)));
    ASSERT_TRUE(toasts_.last());
    EXPECT_TRUE(toasts_.last()->startsWith("Import failed: pandoc failed")) << toasts_.last()->toStdString();

    EXPECT_EQ(stored().size(), count);
}

TEST_F(ImportServiceTest, MissingConverterAndStalledConverter) {
    startWithCard();
    const QString odt = pandocDocument("x.odt", "words");
    const QByteArray path = qgetenv("PATH");
    QDir().mkpath(files_.filePath("bin"));
    qputenv("PATH", files_.filePath("bin").toUtf8());
    import(odt);
    qputenv("PATH", path);
    EXPECT_EQ(toasts_.last(), "Import failed: pandoc is not installed");
    EXPECT_EQ(stored().size(), 2);

    // A converter that outlives its time is stopped.
    try {
        DocumentConverter::run("sleep", {"30"}, 200);
        FAIL() << "no time-out";
    } catch (const DocumentConverter::Error& e) {
        EXPECT_EQ(e.message(), "sleep took too long and was stopped");
    }
    // One that writes much to both pipes neither stalls nor loses its output.
    const QByteArray out = DocumentConverter::run(
        "sh", {"-c", "i=0; while [ $i -lt 4000 ]; do echo 'line of chatter on the error pipe' >&2; i=$((i+1)); done; "
                     "head -c 3000000 /dev/zero | tr '\\0' x"},
        30000);
    EXPECT_EQ(out.size(), 3000000);
    // A non-zero exit gives its first line of error output.
    try {
        DocumentConverter::run("sh", {"-c", "echo partial; echo 'bad input' >&2; exit 3"}, 10000);
        FAIL() << "a failed run was taken as a result";
    } catch (const DocumentConverter::Error& e) {
        EXPECT_EQ(e.message(), "sh failed: bad input");
    }
}

// Every kind of import reads the user's file only when it is a regular file within its
// kind's bound, and keeps only as much text as a card takes, on a worker: a FIFO with no writer, a link to a device or a huge file
// is refused with a message and never holds the window's thread.
TEST_F(ImportServiceTest, FilesThatAreNoRegularFileOrTooLargeAreRefusedOffTheWindowThread) {
    startWithCard();
    server_.setHandler(
        [](const test::RecordedRequest&) { return ReplayResponse::eventStream(anthropicReply("")); });
    const QString fifo = files_.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        QString path;
        QString toast;
    };
    QList<Case> cases;
    int n = 0;
    for (const char* extension : {"md", "txt", "docx", "html", "doc", "pdf", "xlsx"}) {
        for (const QString& target : {fifo, QStringLiteral("/dev/zero")}) {
            const QString name = QStringLiteral("picked%1.%2").arg(++n).arg(extension);
            ASSERT_TRUE(QFile::link(target, files_.filePath(name)));
            const QString failed = QString(extension) == "xlsx" ? "XLSX import failed: " : "Import failed: ";
            cases.append({files_.filePath(name), failed + name + " is not a regular file"});
        }
    }
    QDir().mkpath(files_.filePath("bundle.rtfd"));
    ASSERT_TRUE(QFile::link(fifo, files_.filePath("bundle.rtfd/TXT.rtf")));
    cases.append({files_.filePath("bundle.rtfd"), "Import failed: TXT.rtf is not a regular file"});
    for (const char* name : {"huge.md", "huge.log"}) {
        QFile huge(files_.filePath(name));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(kTextFile.maxBytes + 1));  // sparse
        cases.append({huge.fileName(),
                      QString("Import failed: %1 is too large: a text file may be at most 32 MB").arg(name)});
    }
    // Within the file's bound, but its text is more than a card takes: bytes that are no
    // UTF-8 are read as Latin-1, each one two bytes of UTF-8 on the card.
    for (const char* name : {"latin.md", "latin.log"}) {
        QFile latin(files_.filePath(name));
        ASSERT_TRUE(latin.open(QIODevice::WriteOnly));
        ASSERT_EQ(latin.write(QByteArray(kTextFile.maxBytes / 2 + 1, char(0xE9))), kTextFile.maxBytes / 2 + 1);
        latin.close();
        cases.append({latin.fileName(),
                      QString("Import failed: %1 is too large: a card takes at most 32 MB of imported text").arg(name)});
    }

    const int count = stored().size();
    for (const Case& c : cases) {
        toasts_.clear();
        import(c.path);
        EXPECT_EQ(toasts_.last(), c.toast) << c.path.toStdString();
    }
    EXPECT_EQ(stored().size(), count);

    // A link to a document is that document.
    ASSERT_TRUE(QFile::link(write("real.md", "linked words"), files_.filePath("link.md")));
    import(files_.filePath("link.md"));
    EXPECT_EQ(stored().last().data.textValue(), "linked words");

    // Audio the same way: the error the editor shows.
    for (const auto& [name, message] : {std::pair{"picked1.md", "picked1.md is not a regular file"},
                                        std::pair{"picked2.md", "picked2.md is not a regular file"}}) {
        const QString audio = files_.filePath(QString(name) + ".wav");
        ASSERT_TRUE(QFile::link(files_.filePath(name), audio));
        try {
            awaitTask(imports().importAudioFile(audio, std::nullopt), 60000);
            ADD_FAILURE() << name << " was imported as audio";
        } catch (const std::exception& e) {
            EXPECT_EQ(errorText(e), QString(name) + ".wav is not a regular file");
        }
    }
}

// A zipped document whose members declare more than a conversion takes (a small file
// that unpacks to gigabytes) is refused before any converter runs; a converter runs
// with a memory bound, and when it stops at that bound the user is told.
TEST_F(ImportServiceTest, ZipBombsAreRefusedAndConvertersRunWithAMemoryBound) {
    startWithCard();
    const QString odt = pandocDocument("plain.odt", "words");
    // Here "pandoc" leaves a mark when it runs, then takes more memory than its bound.
    const QString bin = files_.filePath("bin");
    QDir().mkpath(bin);
    const QString marker = files_.filePath("converter-ran");
    write("bin/pandoc", QString("#!/bin/sh\ntouch '%1'\nexec /usr/bin/python3 -c \"import sys\n"
                                "try: bytearray(3 << 30)\nexcept MemoryError: sys.exit('out of memory')\"\n")
                            .arg(marker)
                            .toUtf8());
    QFile::setPermissions(files_.filePath("bin/pandoc"), QFile::ReadOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8() + ":" + path);

    // 2,000 MiB of zeros in a file of about 2 MB, made here with zlib through Python.
    const QString bomb = files_.filePath("bomb.docx");
    run("/usr/bin/python3",
        {"-c",
         "import sys, zipfile\n"
         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
         "    with z.open('word/document.xml', 'w', force_zip64=True) as m:\n"
         "        block = bytes(1 << 20)\n"
         "        for _ in range(2000): m.write(block)\n",
         bomb});
    ASSERT_LT(QFileInfo(bomb).size(), 16 << 20);
    const int count = stored().size();
    import(bomb);
    EXPECT_EQ(toasts_.last(),
              "Import failed: bomb.docx is too large to convert: it would unpack to more than 256 MB");
    EXPECT_FALSE(QFileInfo::exists(marker)) << "the converter ran on the bomb";

    // A document within the bounds reaches the converter, whose failure at its memory
    // bound is said.
    import(odt);
    EXPECT_TRUE(QFileInfo::exists(marker));
    EXPECT_EQ(toasts_.last(), "Import failed: pandoc failed: out of memory");
    qputenv("PATH", path);
    EXPECT_EQ(stored().size(), count);

    // The bound is the converter's address space.
    EXPECT_EQ(DocumentConverter::run("sh", {"-c", "ulimit -v"}, 10000).trimmed(),
              QByteArray::number(quint64(DocumentConverter::kMemoryLimitBytes) / 1024));
}

TEST_F(ImportServiceTest, SpreadsheetsImportAsCSVLogs) {
    startWithCard();
    const QJsonObject parts{
        {"xl/sharedStrings.xml",
         R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>Item</t></si><si><t>Cost</t></si></sst>)"},
        {"xl/worksheets/sheet1.xml",
         R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
         R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>)"
         R"(<row r="2"><c r="A2" t="inlineStr"><is><t>Tea</t></is></c><c r="B2"><v>3.5</v></c></row>)"
         R"(</sheetData></worksheet>)"}};
    const QByteArray json = QJsonDocument(parts).toJson();
    for (const char* name : {"Q3.xlsx", "Budget.XLSX"}) {
        run("/usr/bin/python3", {test::sourcePath("tests/export/make_xlsx.py"), files_.filePath(name)}, json);
    }
    import(files_.filePath("Q3.xlsx"));
    Block b = stored().last();
    EXPECT_EQ(b.type, BlockType::DraftLog);
    EXPECT_EQ(b.data.textValue(), "Item,Cost\nTea,3.5");
    EXPECT_EQ(*b.metadata, (BlockMetadata{{"filename", "Q3.csv"}, {"line_count", "2"}, {"locked", "false"}}));
    EXPECT_EQ(toasts_.last(), "Q3.csv opened as log (2 lines)");

    import(files_.filePath("Budget.XLSX"));
    EXPECT_EQ(stored().last().metadata->value("filename"), "Budget.XLSX") << "the name keeps its capitals";
    EXPECT_EQ(toasts_.last(), "Budget.XLSX opened as log (2 lines)");

    // Cells may leave out their reference (some writers do): each follows the cell before
    // it in its row, as does one whose reference is empty.
    const QJsonObject unreferenced{
        {"xl/worksheets/sheet1.xml",
         R"(<worksheet><sheetData><row><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c></row>)"
         R"(<row><c r="B2"><v>4</v></c><c r=""><v>5</v></c></row></sheetData></worksheet>)"}};
    run("/usr/bin/python3", {test::sourcePath("tests/export/make_xlsx.py"), files_.filePath("Counts.xlsx")},
        QJsonDocument(unreferenced).toJson());
    import(files_.filePath("Counts.xlsx"));
    EXPECT_EQ(stored().last().data.textValue(), "1,2,3\n,4,5");

    // An empty spreadsheet is said to be empty like every other kind; a damaged one
    // cannot be read, in the program's words rather than unzip's.
    const int count = stored().size();
    import(write("bad.xlsx", "not a zip"));
    EXPECT_EQ(toasts_.last(),
              QString::fromUtf8("XLSX import failed: bad.xlsx cannot be read — it is damaged or not a spreadsheet"));
    import(write("Empty.xlsx", ""));
    EXPECT_EQ(toasts_.last(), QString::fromUtf8("Empty.xlsx is empty — nothing was imported."));
    EXPECT_EQ(stored().size(), count);
}

// Damaged and hostile documents are refused with a message before any parser or
// converter that would follow them past their bytes or their nesting; sound ones of the
// same kinds still import.
TEST_F(ImportServiceTest, DamagedAndHostileDocumentsAreRefusedWithAMessage) {
    using namespace test::hostile;
    startWithCard();
    const QJsonObject sheet{
        {"xl/worksheets/sheet1.xml",
         R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>)"}};
    const QJsonObject word{{"word/document.xml", "<w:document/>"}};
    for (const auto& [name, parts] : {std::pair{"locked.xlsx", sheet}, std::pair{"locked.docx", word}}) {
        run("/usr/bin/python3",
            {test::sourcePath("tests/export/make_xlsx.py"), files_.filePath(name), "--password", "secret"},
            QJsonDocument(parts).toJson());
    }
    // Saved with a password by an office suite: a compound file holding the encrypted
    // package, and an OpenDocument whose manifest gives its content's encryption.
    const QByteArray protectedFile = compoundFile({"EncryptionInfo", "EncryptedPackage"});
    const QJsonObject encryptedText{
        {"mimetype", "application/vnd.oasis.opendocument.text"},
        {"META-INF/manifest.xml",
         R"(<?xml version="1.0" encoding="UTF-8"?>)"
         R"(<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0">)"
         R"(<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>)"
         R"(<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml" manifest:size="900">)"
         R"(<manifest:encryption-data manifest:checksum-type="SHA1/1K" manifest:checksum="aGVsbG8=">)"
         R"(<manifest:algorithm manifest:algorithm-name="Blowfish CFB" manifest:initialisation-vector="aGVsbG8="/>)"
         R"(<manifest:key-derivation manifest:key-derivation-name="PBKDF2" manifest:iteration-count="1024" )"
         R"(manifest:salt="aGVsbG8="/></manifest:encryption-data></manifest:file-entry></manifest:manifest>)"},
        {"content.xml", QString::fromLatin1("\x97\x03\xe4 sealed")}};
    run("/usr/bin/python3", {test::sourcePath("tests/export/make_xlsx.py"), files_.filePath("locked.odt")},
        QJsonDocument(encryptedText).toJson());
    const QString locked =
        QString::fromUtf8("Import failed: %1 is encrypted — save it without a password to import it");
    const QString damaged = QString::fromUtf8("Import failed: %1 cannot be read — it is damaged or not %2");
    const QString deep = "Import failed: the web archive can't be read: it nests more than 128 levels deep";
    const QString expands = "Import failed: the web archive can't be read: it expands to more than %1";
    struct Case {
        QString path;
        QString toast;
    };
    const QList<Case> refused{
        {write("short22.docx", endRecord(5, 230, 0)), damaged.arg("short22.docx", "a Word document")},
        {write("zip64_42.docx", zip64End(0xFFFFFFFFFFFFFF00ull)),
         damaged.arg("zip64_42.docx", "a Word document")},
        {write("short30.odt", QByteArray("PK\x03\x04\0\0\0\0", 8) + endRecord(1, 46, 20)),
         damaged.arg("short30.odt", "an OpenDocument text")},
        {write("deep.webarchive", nestedBinaryList(100'000)), deep},
        {write("deepxml.webarchive", nestedXmlList(100'000)), deep},
        // 2^40 values from a few hundred bytes, and 300 MB from 125 kB.
        {write("chain.webarchive", sharedChain(40)), expands.arg("250000 values")},
        {write("dictchain.webarchive", sharedChain(40, 'd')), expands.arg("250000 values")},
        {write("fanout.webarchive", binaryList({ListObject{'a', QList<int>(60'000, 1), {}},
                                                ListObject{'b', {}, QByteArray(5000, 'x')}})),
         expands.arg("256 MB")},
        // 5 MB that libplist's XML reader would take minutes on (it moves the rest of the
        // text for each escape), refused before it runs.
        {write("escapes.webarchive", escapedXmlArchive(1'000'000)),
         "Import failed: the web archive can't be read: its text holds too many escaped characters"},
        {files_.filePath("locked.docx"),
         QString::fromUtf8(
             "Import failed: locked.docx is encrypted — save it without a password to import it")},
        {files_.filePath("locked.xlsx"),
         QString::fromUtf8(
             "XLSX import failed: locked.xlsx is encrypted — save it without a password to import it")},
        {write("protected.docx", protectedFile), locked.arg("protected.docx")},
        {write("protected.xlsx", protectedFile),
         QString::fromUtf8(
             "XLSX import failed: protected.xlsx is encrypted — save it without a password to import it")},
        {files_.filePath("locked.odt"), locked.arg("locked.odt")},
        // An old Word document is a compound file too, but not a password-protected one.
        {write("old.docx", compoundFile({"WordDocument", "1Table"})),
         damaged.arg("old.docx", "a Word document")},
    };
    const int count = stored().size();
    for (const Case& c : refused) {
        SCOPED_TRACE(c.path.toStdString());
        toasts_.clear();
        import(c.path);
        EXPECT_EQ(toasts_.last(), c.toast);
    }
    EXPECT_EQ(stored().size(), count);

    // An empty archive has a sound directory: it reaches the converter, which says what
    // it lacks. A tiny real document and web archives within the bounds import, one with
    // 200 images (libplist's writer stores each repeated key and type once and names it
    // from every resource).
    import(write("empty.docx", endRecord(0, 0, 0)));
    ASSERT_TRUE(toasts_.last());
    EXPECT_TRUE(toasts_.last()->startsWith("Import failed: pandoc failed")) << toasts_.last()->toStdString();
    import(pandocDocument("tiny.docx", "tiny"));
    EXPECT_EQ(stored().last().data.textValue(), "tiny");
    import(pandocDocument("tiny.odt", "tiny text"));
    EXPECT_EQ(stored().last().data.textValue(), "tiny text");
    import(write("page.webarchive", makeWebArchive("<p>kept</p>", "UTF-8")));
    EXPECT_EQ(stored().last().data.textValue(), "kept");
    import(write("gallery.webarchive", makeWebArchive("<p>gallery</p>", "UTF-8", 200)));
    EXPECT_EQ(stored().last().data.textValue(), "gallery");
    // XML web archives, with the few escapes of a real one (its addresses) and with a
    // thousand of them.
    import(write("xml.webarchive", asXmlList(makeWebArchive("<p>in XML &amp; escaped</p>", "UTF-8", 3))));
    EXPECT_EQ(stored().last().data.textValue(), "in XML & escaped");
    import(write("someescapes.webarchive", escapedXmlArchive(1000)));
    EXPECT_EQ(stored().last().data.textValue(), "kept");
    EXPECT_EQ(stored().size(), count + 6);
}

// Run by AConverterEndsWithTheProgramThatStartedIt in a process of its own, which that
// test kills: starts a converter that writes its process id into the FIFO named, then
// waits far longer than the test runs.
TEST(KilledProgram, Child) {
    const QString fifo = qEnvironmentVariable("QN_KILLED_PROGRAM_FIFO");
    if (fifo.isEmpty()) GTEST_SKIP() << "run by AConverterEndsWithTheProgramThatStartedIt";
    (void)DocumentConverter::run("sh", {"-c", "echo $$ > \"$1\"; exec sleep 3600", "sh", fifo}, 3'600'000);
}

// A converter's time bound lives in the program: killed with SIGKILL while a conversion
// runs, the program takes its converter with it.
TEST(KilledProgram, AConverterEndsWithTheProgramThatStartedIt) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString fifo = folder.filePath("converter-pid");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opened before any writer, without waiting for one; read once the converter wrote.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QN_KILLED_PROGRAM_FIFO", fifo);
    program.setProcessEnvironment(env);
    program.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=KilledProgram.Child"});
    QByteArray said;
    while (!said.endsWith('\n')) {
        // A bound on a hang (a program that never starts its converter), not on speed.
        pollfd ready{reader, POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 60'000), 1)
            << "no converter started: " << program.readAllStandardError().data();
        char buffer[32];
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        said += QByteArray(buffer, n);
    }
    ::close(reader);
    const pid_t converter = pid_t(said.trimmed().toLongLong());
    const int watch = int(::syscall(SYS_pidfd_open, converter, 0));
    ASSERT_GE(watch, 0);
    QFile status(QString("/proc/%1/stat").arg(converter));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    // "pid (comm) state ppid ...": the converter is the program's child.
    const QList<QByteArray> fields = status.readAll().split(')').last().split(' ');
    ASSERT_GE(fields.size(), 3);
    EXPECT_EQ(fields[2].toLongLong(), program.processId());

    program.kill();
    ASSERT_TRUE(program.waitForFinished(60'000));
    pollfd ended{watch, POLLIN, 0};
    const bool gone = ::poll(&ended, 1, 60'000) == 1;
    if (!gone) ::syscall(SYS_pidfd_send_signal, watch, SIGKILL, nullptr, 0);
    ::close(watch);
    EXPECT_TRUE(gone) << "the converter outlived the program that started it";
}

// Run by ConvertersStartedUnderATerminalNeverAskOnIt in a process whose controlling
// terminal is a pseudo-terminal no one types on: says what the spreadsheet gave and
// whether a converter could open the terminal.
TEST(UnderATerminal, Child) {
    const QString path = qEnvironmentVariable("QN_UNDER_TERMINAL_XLSX");
    if (path.isEmpty()) GTEST_SKIP() << "run by ConvertersStartedUnderATerminalNeverAskOnIt";
    const int tty = ::open("/dev/tty", O_RDWR);
    std::printf("own terminal: %s\n", tty >= 0 ? "yes" : "no");
    if (tty >= 0) ::close(tty);
    try {
        std::printf("spreadsheet: %s\n", qUtf8Printable(XLSXConverter::convert(path)));
    } catch (const Error& e) {
        std::printf("spreadsheet: %s\n", qUtf8Printable(e.message()));
    }
    const QByteArray converter = DocumentConverter::run(
        "sh", {"-c", "if (: </dev/tty) 2>/dev/null; then echo terminal; else echo none; fi"}, 30000);
    std::printf("converter: %s", converter.constData());
    std::fflush(stdout);
}

// Started from a terminal, an import never waits for someone to type on it: unzip and
// the converters start in a session of their own with nothing on their standard input,
// and an encrypted spreadsheet is said to be encrypted.
TEST_F(ImportServiceTest, ConvertersStartedUnderATerminalNeverAskOnIt) {
    const QJsonObject parts{
        {"xl/worksheets/sheet1.xml",
         R"(<worksheet><sheetData><row r="1"><c r="A1"><v>7</v></c></row></sheetData></worksheet>)"}};
    const QByteArray json = QJsonDocument(parts).toJson();
    run("/usr/bin/python3",
        {test::sourcePath("tests/export/make_xlsx.py"), files_.filePath("locked.xlsx"), "--password",
         "secret"},
        json);
    run("/usr/bin/python3", {test::sourcePath("tests/export/make_xlsx.py"), files_.filePath("open.xlsx")},
        json);
    const QList<std::pair<QString, QString>> cases{
        {"locked.xlsx",
         QString::fromUtf8("locked.xlsx is encrypted — save it without a password to import it")},
        {"open.xlsx", "7"},
    };
    for (const auto& [name, spreadsheet] : cases) {
        SCOPED_TRACE(name.toStdString());
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        const QByteArray terminal = ::ptsname(master);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QN_UNDER_TERMINAL_XLSX", files_.filePath(name));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.setChildProcessModifier([terminal] {
            ::setsid();
            const int fd = ::open(terminal.constData(), O_RDWR);
            if (fd >= 0) ::ioctl(fd, TIOCSCTTY, 0);
        });
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=UnderATerminal.Child"});
        // A bound on a hang, not a measure of speed: a converter asking on the terminal
        // never ends.
        const bool ended = child.waitForFinished(60'000);
        if (!ended) {
            child.kill();
            child.waitForFinished(10'000);
        }
        ::close(master);
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        EXPECT_TRUE(ended) << "still waiting for the terminal:\n" << output.toStdString();
        EXPECT_TRUE(output.contains("own terminal: yes\n")) << output.toStdString();
        EXPECT_TRUE(output.contains("spreadsheet: " + spreadsheet + "\n")) << output.toStdString();
        EXPECT_TRUE(output.contains("converter: none\n")) << output.toStdString();
    }
}

TEST_F(ImportServiceTest, TheCardsModelReformatsTheDocumentInTheBackground) {
    startWithCard();
    server_.enqueue(ReplayResponse::eventStream(anthropicReply("## 📋 Overview\n\n- **two** words"), 40));
    import(write("memo.md", "\n two\nwords \n"));
    const Block b = stored().last();
    EXPECT_EQ(b.metadata->value("format_status"), "pending");
    EXPECT_EQ(b.metadata->value("word_count"), "2");
    EXPECT_EQ(toasts_.last(), QString::fromUtf8("memo.md imported — formatting…"));

    EXPECT_EQ(settledFormatStatus(b.id), "done");
    const Block done = *blockWithID(b.id);
    EXPECT_EQ(done.metadata->value("formatted_md"), QString::fromUtf8("## 📋 Overview\n\n- **two** words"));
    EXPECT_EQ(done.data, b.data);
    // Said once the worker's write is reported back.
    EXPECT_TRUE(test::waitUntil([&] { return toasts_.last() == "Document formatted"; }));

    // One user message, the card's model, the seeded spell's prompt.
    ASSERT_EQ(server_.requests().size(), 1);
    const QJsonObject request = server_.requests().first().json();
    EXPECT_EQ(request.value("model").toString(), "claude-haiku-4-5");
    const QJsonArray messages = request.value("messages").toArray();
    ASSERT_EQ(messages.size(), 1);
    const QJsonValue content = messages[0].toObject().value("content");
    const QString sent = content.isString() ? content.toString() : content.toArray()[0].toObject().value("text").toString();
    EXPECT_EQ(sent, "Reformat the following document as rich Markdown:\n\ntwo\nwords");

    // The seeded spell file, byte for byte.
    const QByteArray seeded = read(Config::configDir() + "/spells/import_formatter.toml");
    const QByteArray expected =
        "name = \"import_formatter\"\nmodel = \"claude-haiku-4-5-20251001\"\nsystem_prompt = \"\"\"\n"
        "You are a document formatter. Reformat the given document as rich, scannable Markdown.\nRules:\n"
        "- Use ## and ### headings to create clear sections.\n"
        "- Use emoji icons at the start of each major heading to make sections instantly recognizable (e.g. "
        "\xf0\x9f\x93\x8b Overview, \xf0\x9f\x94\x91 Key Points, \xf0\x9f\x93\x85 Dates, \xe2\x9a\xa0\xef\xb8\x8f "
        "Warnings, \xe2\x9c\x85 Action Items, \xf0\x9f\x92\xa1 Insights).\n"
        "- Use bullet lists and numbered lists liberally. Short paragraphs. No walls of text.\n"
        "- Bold the single most important phrase in each section.\n"
        "- Preserve all factual content \xe2\x80\x94 do not summarize or omit anything.\n"
        "- Output only the formatted Markdown. No preamble, no explanation.\n\"\"\"\ntool_allowlist = []";
    EXPECT_EQ(seeded, expected);
    // The backend puts its identity lines before the spell's prompt.
    EXPECT_TRUE(systemText(request).endsWith("\n\nYou are a document formatter. Reformat the given document as rich, "
                                             "scannable Markdown.\nRules:\n- Use ## and ### headings to create clear "
                                             "sections.\n- Use emoji icons at the start of each major heading to make "
                                             "sections instantly recognizable (e.g. \xf0\x9f\x93\x8b Overview, "
                                             "\xf0\x9f\x94\x91 Key Points, \xf0\x9f\x93\x85 Dates, "
                                             "\xe2\x9a\xa0\xef\xb8\x8f Warnings, \xe2\x9c\x85 Action Items, "
                                             "\xf0\x9f\x92\xa1 Insights).\n- Use bullet lists and numbered lists "
                                             "liberally. Short paragraphs. No walls of text.\n- Bold the single most "
                                             "important phrase in each section.\n- Preserve all factual content "
                                             "\xe2\x80\x94 do not summarize or omit anything.\n- Output only the "
                                             "formatted Markdown. No preamble, no explanation.\n"))
        << systemText(request).toStdString();

    // A user's edit of the spell survives the next import.
    QFile spell(Config::configDir() + "/spells/import_formatter.toml");
    ASSERT_TRUE(spell.open(QIODevice::WriteOnly));
    spell.write("name = \"import_formatter\"\nsystem_prompt = \"Mine.\"\n");
    spell.close();
    server_.enqueue(ReplayResponse::eventStream(anthropicReply("ok")));
    import(write("again.md", "text"));
    EXPECT_EQ(settledFormatStatus(stored().last().id), "done");
    EXPECT_TRUE(systemText(server_.requests().last().json()).endsWith("\n\nMine."));
}

TEST_F(ImportServiceTest, FormattingOutcomes) {
    startWithCard();
    // The model fails.
    server_.enqueue(ReplayResponse::withStatus(500, R"({"type":"error","error":{"type":"api_error","message":"boom"}})"));
    import(write("a.md", "alpha"));
    EXPECT_EQ(settledFormatStatus(stored().last().id), "error");
    EXPECT_EQ(toasts_.last(), QString::fromUtf8("a.md imported — formatting…"));

    // An empty answer: "error", so the row shows the text as imported; no formatted version.
    server_.enqueue(ReplayResponse::eventStream(anthropicReply("")));
    import(write("b.md", "bravo"));
    const QString emptyID = stored().last().id;
    EXPECT_EQ(settledFormatStatus(emptyID), "error");
    EXPECT_FALSE(blockWithID(emptyID)->metadata->contains("formatted_md"));
    EXPECT_EQ(server_.requests().size(), 2);

    // Deleted before the answer arrives: the card is left as it is.
    server_.enqueue(ReplayResponse::eventStream(anthropicReply("late answer"), 200, 50));
    import(write("c.md", "charlie"));
    const QString gone = stored().last().id;
    removeBlock(gone);
    ASSERT_TRUE(server_.waitForRequests(3));
    const QList<Block> before = stored();
    settle(800);
    EXPECT_EQ(stored(), before);

    // No credential for the card's model: "no_key", no second toast, no request.
    models_.creds = Creds::empty();
    import(write("d.md", "delta"));
    EXPECT_EQ(settledFormatStatus(stored().last().id), "no_key");
    EXPECT_EQ(toasts_.last(), QString::fromUtf8("d.md imported — formatting…"));
    EXPECT_EQ(server_.requests().size(), 3);

    // More text than any model takes in one request: "error", and no request is made.
    models_.creds.anthropicAPIKey = QStringLiteral("sk-ant-api03-TESTKEY-abcdefghijklmnopqrstuvwxyz012345");
    QByteArray words;
    while (words.size() <= 8 * kMiB) words += "word word word word word word word word\n";
    import(write("e.md", words));
    // Writing and reading back an 8 MB card under the sanitizers on a busy machine may take
    // longer than the usual wait.
    EXPECT_EQ(settledFormatStatus(stored().last().id, 60000), "error");
    EXPECT_EQ(stored().last().data.textValue().size(), words.trimmed().size()) << "imported whole";
    EXPECT_EQ(server_.requests().size(), 3);
}

// Blocks an earlier run left "pending" (its end cut their formatting) are formatted again
// when their card is looked at: imported documents and transcripts only, each once while its
// formatting runs, never one whose formatting ended.
TEST_F(ImportServiceTest, BlocksLeftPendingAreFormattedAgain) {
    startWithCard();
    const auto block = [](const QString& id, BlockType type, const QString& text, const QString& status) {
        return Block{id, type, BlockData::text(text), std::nullopt,
                     BlockMetadata{{QStringLiteral("format_status"), status}}};
    };
    const QList<Block> left{block("doc", BlockType::FileImport, "left document", "pending"),
                            block("said", BlockType::Transcript, "left transcript", "pending"),
                            block("done", BlockType::FileImport, "formatted", "done"),
                            block("failed", BlockType::FileImport, "failed", "error"),
                            block("text", BlockType::Text, "a text block", "pending")};
    db_->editCard(cardID_, [&](QList<Block>& list) { list += left; });
    // The document's answer never ends: its formatting is still under way when the card is
    // looked at again.
    server_.setHandler([](const test::RecordedRequest& r) {
        if (r.body.contains("left document"))
            return ReplayResponse::eventStream("event: ping\ndata: {}\n\n").holdOpen();
        return ReplayResponse::eventStream(anthropicReply("# Transcript"));
    });
    imports().formatLeftPending(cardID_, stored());
    ASSERT_TRUE(server_.waitForRequests(2));
    EXPECT_EQ(settledFormatStatus("said"), "done");
    EXPECT_EQ(blockWithID("said")->metadata->value("formatted_md"), "# Transcript");
    imports().formatLeftPending(cardID_, stored());
    settle(200);
    QStringList sent;
    for (const auto& r : server_.requests()) sent << QString::fromUtf8(r.body);
    ASSERT_EQ(sent.size(), 2) << "one request each; none for the others";
    EXPECT_EQ(sent.filter("left document").size(), 1);
    EXPECT_EQ(sent.filter("left transcript").size(), 1);
    EXPECT_EQ(blockWithID("doc")->metadata->value("format_status"), "pending") << "still under way";
}

TEST(ImportFormatterSpell, BuiltInFallback) {
    const Spell s = importformatter::builtInSpell();
    EXPECT_EQ(s.id, "fmt");
    EXPECT_EQ(s.name, "formatter");
    EXPECT_EQ(s.model, "claude-haiku-4-5-20251001");
    EXPECT_TRUE(s.toolAllowlist.isEmpty());
    EXPECT_TRUE(s.systemPrompt.contains("recognizable   (e.g."));
    EXPECT_FALSE(s.systemPrompt.endsWith("\n"));
    EXPECT_EQ(s.systemPrompt.count('\n'), 7);
}

}  // namespace
}  // namespace qn
