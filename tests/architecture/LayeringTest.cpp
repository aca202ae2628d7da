#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "Layering.h"
#include "support/TestEnv.h"

namespace qn::test {
namespace {

// Writes `text` to `relative` in `dir`, making its folders.
void writeFile(const QTemporaryDir& dir, const QString& relative, const QByteArray& text) {
    const QString path = dir.filePath(relative);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// The real tree: no module includes one its row does not list, and every folder with
// code has a row. A failure names the file, the line and the module it reached.
TEST(Layering, SourceTreeFollowsTheModuleTable) {
    const ModuleTable table = parseModuleTable(readText(sourcePath(QStringLiteral("docs/architecture.md"))));
    // The table must have been found, or the check below would pass on nothing.
    ASSERT_TRUE(table.contains(QStringLiteral("core")));
    ASSERT_TRUE(table.contains(QStringLiteral("app/store")));
    EXPECT_TRUE(table.value(QStringLiteral("core")).isEmpty());

    const QStringList violations = layeringViolations(sourcePath(QStringLiteral("src")), table);
    EXPECT_TRUE(violations.isEmpty()) << violations.join(u'\n').toStdString();
}

// The checker itself, on a small made-up tree.
TEST(Layering, CheckerFindsWhatBreaksTheTable) {
    const QString markdown = QStringLiteral(
        "Intro text.\n\n"
        "| module | holds | may include |\n"
        "|---|---|---|\n"
        "| `core` | basics | Qt Core |\n"
        "| `agent/turns` | turns | `core` |\n"
        "| `app/store` | state | `core`, `agent/turns` |\n"
        "\nAfter the table: | `ignored` | x | `core` |\n");
    const ModuleTable table = parseModuleTable(markdown);
    ASSERT_EQ(table.keys(), (QStringList{"agent/turns", "app/store", "core"}));
    EXPECT_EQ(table.value(QStringLiteral("app/store")), (QStringList{"core", "agent/turns"}));

    struct Case {
        const char* file;
        const char* text;
        const char* expected;  // empty: no violation
    };
    const Case cases[] = {
        {"core/A.h", "#include \"core/B.h\"\n#include <QString>\n", ""},
        {"app/store/S.cpp", "#include \"agent/turns/T.h\"\n#include \"core/A.h\"\n", ""},
        {"agent/turns/T.cpp", "// first\n#include \"app/store/S.h\"\n",
         "agent/turns/T.cpp:2: includes app/store/S.h (app/store)"},
        {"core/C.cpp", "  #  include \"agent/turns/T.h\"\n", "core/C.cpp:1: includes agent/turns/T.h (agent/turns)"},
        {"core/D.cpp", "#include \"moc_D.cpp\"\n#include \"Local.h\"\n", ""},
        {"main.cpp", "#include \"app/store/S.h\"\n", ""},
        {"ui/View.cpp", "#include \"core/A.h\"\n", "ui: holds code but has no row in the module table"},
        {"app/other/X.cpp", "", "app/other: holds code but has no row in the module table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QString::fromUtf8(c.file));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.text);
        file.close();
        const QStringList violations = layeringViolations(dir.path(), table);
        if (*c.expected == '\0') {
            EXPECT_TRUE(violations.isEmpty()) << violations.join(u'\n').toStdString();
        } else {
            EXPECT_EQ(violations, QStringList{QString::fromUtf8(c.expected)});
        }
    }
}

// The headers of the database itself and of the SQLite layer under it. Views include none:
// they reach the notebook only through the operations of the central state and its
// services, whose headers do not include these either (tests/ui/ViewBoundaryTest.cpp
// checks that with the compiler).
const QString kDatabaseHeaders = QStringLiteral(
    R"(^store/(AppDatabase|CardChangeLog|CardSummaryRows|ConnectionPool|FtsIndex|Migrations|Migrator|)"
    R"(RecordMapping|RecordRows|RowReader|SearchPlan|Sqlite)\.h$)");

TEST(Layering, ViewsIncludeNoDatabaseHeader) {
    const QStringList found =
        includesUnderMatching(sourcePath(QStringLiteral("src")), QStringLiteral("ui"), kDatabaseHeaders);
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

TEST(Layering, DatabaseHeaderInAViewIsReported) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const QString& relative, const QByteArray& text) {
        writeFile(dir, relative, text);
    };
    write(QStringLiteral("ui/blocks/Row.cpp"), "#include \"ui/blocks/Row.h\"\n#include \"store/AppDatabase.h\"\n");
    write(QStringLiteral("ui/blocks/Row.h"),
          "#pragma once\n#include \"store/CardRecord.h\"\n  #  include \"store/Sqlite.h\"\n");
    write(QStringLiteral("ui/sidebar/List.h"),
          "#include \"store/CardSummary.h\"\n#include \"store/OrderedCards.h\"\n#include <store/ConnectionPool.h>\n");
    write(QStringLiteral("ui/Old.cpp"), "#include \"store/MyAppDatabase.h\"\n#include \"store/SqliteText.h\"\n");
    write(QStringLiteral("app/store/Store.cpp"), "#include \"store/AppDatabase.h\"\n");  // not a view
    EXPECT_EQ(includesUnderMatching(dir.path(), QStringLiteral("ui"), kDatabaseHeaders),
              (QStringList{"ui/blocks/Row.cpp:2: store/AppDatabase.h", "ui/blocks/Row.h:3: store/Sqlite.h",
                           "ui/sidebar/List.h:3: store/ConnectionPool.h"}));
}

// On Qt 6.4, QSaveFile::commit() reports success after a write that failed (a full disk)
// and puts the empty file in the old one's place. The program's files are written through
// writeFileAtomically and AtomicFileSet (core/Files.h), which check every write and the
// sync themselves: no source includes QSaveFile, the one way a file would bypass them.
TEST(Layering, NoFileIsWrittenThroughQSaveFile) {
    const QStringList found = includesUnderMatching(sourcePath(QStringLiteral("src")), QStringLiteral("."),
                                                    QStringLiteral("^QSaveFile$"));
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

// AppStore makes the services and wires them together: its header names them, so a view
// that includes it does not include every concern's header with it.
TEST(Layering, AppStoreHeaderIncludesNoService) {
    const QString pattern = QStringLiteral(R"(^app/store/\w+Service\.h$)");
    const QStringList found = includesMatching(sourcePath(QStringLiteral("src/app/store/AppStore.h")), pattern);
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
    // The check itself finds such an include.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile header(dir.filePath(QStringLiteral("AppStore.h")));
    ASSERT_TRUE(header.open(QIODevice::WriteOnly));
    header.write("#pragma once\n#include \"app/store/MapBlockService.h\"\n#include \"app/store/CardSaveQueue.h\"\n");
    header.close();
    EXPECT_EQ(includesMatching(header.fileName(), pattern), QStringList{"AppStore.h:2: app/store/MapBlockService.h"});
}

// The services and the card writer are given what they need (the writer, the toasts, the
// selection, the database) and are built without the central state: none of them reaches
// back into it, by its own include or through a header it includes.
TEST(Layering, ServicesDoNotIncludeTheCentralState) {
    const QDir store(sourcePath(QStringLiteral("src/app/store")));
    static const QRegularExpression service(QStringLiteral(R"(^(\w+Service|CardWriter)\.(h|cpp)$)"));
    QStringList files;
    for (const QString& name : store.entryList({QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files)) {
        if (service.match(name).hasMatch()) files << QStringLiteral("app/store/") + name;
    }
    // The check must look at the files it is about, or it would pass on nothing.
    ASSERT_TRUE(files.contains(QStringLiteral("app/store/CardWriter.cpp")));
    ASSERT_TRUE(files.contains(QStringLiteral("app/store/ImportService.h")));
    const QStringList found =
        filesReaching(sourcePath(QStringLiteral("src")), files, QStringLiteral("app/store/AppStore.h"));
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

// The check itself, on a small made-up tree: a direct include, one through a helper header,
// an include cycle, and files that are not asked about.
TEST(Layering, ReachingAHeaderIsFound) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const QString& relative, const QByteArray& text) {
        writeFile(dir, relative, text);
    };
    write(QStringLiteral("s/Store.h"), "#pragma once\n#include \"s/Cycle.h\"\n");
    write(QStringLiteral("s/Cycle.h"), "#include \"s/Other.h\"\n#include \"s/Cycle.h\"\n");
    write(QStringLiteral("s/Other.h"), "#include \"s/Cycle.h\"\n#include <QString>\n");
    write(QStringLiteral("s/Helper.h"), "#include \"s/Other.h\"\n#include \"s/Store.h\"\n");
    write(QStringLiteral("s/DirectService.cpp"), "#include \"s/DirectService.h\"\n  #  include \"s/Store.h\"\n");
    write(QStringLiteral("s/HelperService.h"), "#include \"missing/Gone.h\"\n#include \"s/Helper.h\"\n");
    write(QStringLiteral("s/CleanService.cpp"), "#include \"s/Cycle.h\"\n#include \"s/Other.h\"\n");
    write(QStringLiteral("s/Store.cpp"), "#include \"s/Store.h\"\n");  // not asked about
    const QStringList files{"s/DirectService.cpp", "s/HelperService.h", "s/CleanService.cpp", "s/Cycle.h"};
    EXPECT_EQ(filesReaching(dir.path(), files, QStringLiteral("s/Store.h")),
              (QStringList{"s/DirectService.cpp: s/Store.h", "s/HelperService.h: s/Helper.h -> s/Store.h"}));
}

// Nothing of ours runs on Qt's global pool (Qt's painting waits for it) or makes a pool
// of its own outside core/ProgramPool.
TEST(Layering, NoThreadPoolOutsideTheProgramsOwn) {
    const QString src = sourcePath(QStringLiteral("src"));
    ASSERT_TRUE(QFileInfo::exists(src + QStringLiteral("/core/ProgramPool.h"))) << "no source tree to check";
    const QStringList found = threadPoolsOutsideProgramPool(src);
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

// The check itself, on a small made-up tree.
TEST(Layering, AThreadPoolOutsideTheProgramsOwnIsFound) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const QString& relative, const QByteArray& text) {
        writeFile(dir, relative, text);
    };
    write(QStringLiteral("core/ProgramPool.cpp"), "auto* pool = new QThreadPool;\n");
    write(QStringLiteral("net/Read.cpp"),
          "// not QThreadPool::globalInstance()\nauto f = QtConcurrent::run(read);\n");
    write(QStringLiteral("ui/View.h"),
          "#include <QThreadPool>\n  QThreadPool::globalInstance()->start(job); // paints\n");
    write(QStringLiteral("ui/Fine.cpp"), "backgroundPool().start(job);  // not Qt's QThreadPool\n");
    EXPECT_EQ(threadPoolsOutsideProgramPool(dir.path()),
              (QStringList{"net/Read.cpp:2: auto f = QtConcurrent::run(read);",
                           "ui/View.h:1: #include <QThreadPool>",
                           "ui/View.h:2: QThreadPool::globalInstance()->start(job);"}));
}

}  // namespace
}  // namespace qn::test
