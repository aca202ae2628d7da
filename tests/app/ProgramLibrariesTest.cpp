// The program and the test binaries do not link the libraries that only one feature
// needs (PDF import, speech recognition, the sound server): those are loaded with their
// module on the feature's first use, so they cost nothing at start.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace qn {
namespace {

// The NEEDED entries of an ELF file's dynamic section, as readelf lists them.
QStringList neededLibraries(const QString& file) {
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), file});
    EXPECT_TRUE(readelf.waitForFinished(30000)) << file.toStdString();
    EXPECT_EQ(readelf.exitCode(), 0) << readelf.readAllStandardError().toStdString();
    static const QRegularExpression needed(QStringLiteral(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])"));
    QStringList out;
    for (auto it = needed.globalMatch(QString::fromUtf8(readelf.readAllStandardOutput())); it.hasNext();) {
        out << it.next().captured(1);
    }
    return out;
}

TEST(ProgramLibraries, NoFeatureLibraryIsLinkedAtStart) {
    static const QRegularExpression featureLibrary(QStringLiteral(R"(^lib(poppler|pocketsphinx|sphinx|pulse))"));
    for (const QString& binary : {QStringLiteral(QN_ORVEX_NOTE_BIN), QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()}) {
        const QStringList libraries = neededLibraries(binary);
        EXPECT_TRUE(libraries.contains(QStringLiteral("libQt6Core.so.6"))) << binary.toStdString();
        for (const QString& library : libraries) {
            EXPECT_FALSE(featureLibrary.match(library).hasMatch()) << binary.toStdString() << " links " << library.toStdString();
        }
    }
}

}  // namespace
}  // namespace qn
