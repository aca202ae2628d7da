#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "core/LoadableModule.h"

namespace qn {
namespace {

// Restores the normal search path, however the test ends.
struct ModuleFolder {
    explicit ModuleFolder(const QString& folder) { modules::setDirectoryForTesting(folder); }
    ~ModuleFolder() { modules::setDirectoryForTesting(QString()); }
};

QString unavailableText(const QString& name, const char* symbol) {
    try {
        modules::resolve(name, symbol, QStringLiteral("Reading tea leaves"));
    } catch (const ModuleUnavailableError& e) {
        return e.message();
    }
    return QStringLiteral("(loaded)");
}

// The program's own modules are found beside it, else where an install under the same
// prefix puts them, else in the build tree that built it (where test binaries find theirs).
TEST(LoadableModule, SearchesBesideTheProgramThenTheInstalledAndBuildFolders) {
    const QStringList path = modules::searchPath();
    ASSERT_EQ(path.size(), 3);
    const QString programFolder = QCoreApplication::applicationDirPath();
    EXPECT_EQ(path[0], programFolder + "/modules");
    // Installed: <prefix>/bin/orvex-note with <prefix>/<libdir>/orvex-note/modules.
    EXPECT_TRUE(path[1].startsWith(QDir::cleanPath(programFolder + "/..") + "/lib")) << path[1].toStdString();
    EXPECT_TRUE(path[1].endsWith("/orvex-note/modules")) << path[1].toStdString();
    EXPECT_EQ(QDir::cleanPath(path.last()), QDir::cleanPath(qEnvironmentVariable("QN_BUILD_DIR") + "/modules"));
}

// A module that is missing or is no shared object is an error that names the feature
// and why; nothing crashes.
TEST(LoadableModule, AModuleThatCannotBeLoadedNamesTheFeatureAndWhy) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ModuleFolder folder(dir.path());
    EXPECT_EQ(modules::searchPath(), QStringList{dir.path()});

    EXPECT_EQ(unavailableText("qn-absent", "f"),
              QStringLiteral("Reading tea leaves is unavailable: its module libqn-absent.so was not found in %1.")
                  .arg(dir.path()));

    QFile bogus(dir.filePath("libqn-bogus.so"));
    ASSERT_TRUE(bogus.open(QIODevice::WriteOnly));
    bogus.write("not a shared object");
    bogus.close();
    const QString notLoadable = unavailableText("qn-bogus", "f");
    EXPECT_TRUE(notLoadable.startsWith("Reading tea leaves is unavailable: ")) << notLoadable.toStdString();
    EXPECT_TRUE(notLoadable.contains("libqn-bogus.so")) << notLoadable.toStdString();
}

}  // namespace
}  // namespace qn
