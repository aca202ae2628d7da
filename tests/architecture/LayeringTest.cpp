#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "Layering.h"
#include "support/TestEnv.h"

namespace qn::test {
namespace {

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

}  // namespace
}  // namespace qn::test
