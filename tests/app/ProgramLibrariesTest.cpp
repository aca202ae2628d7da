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

// What a command prints on standard output; the test fails when it does not end well.
QString output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(30000)) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The NEEDED entries of an ELF file's dynamic section, as readelf lists them.
QStringList neededLibraries(const QString& file) {
    static const QRegularExpression needed(QStringLiteral(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])"));
    QStringList out;
    for (auto it = needed.globalMatch(output(QStringLiteral("readelf"), {QStringLiteral("-d"), file}));
         it.hasNext();) {
        out << it.next().captured(1);
    }
    return out;
}

// The binary and the libraries of ours it loads (a test tree links the modules shared),
// each by its path: whatever links a feature's library directly is among them.
QStringList binaryAndOurLibraries(const QString& binary) {
    static const QRegularExpression ours(QStringLiteral(R"(^\s*libqn_\S+\.so\S*\s+=>\s+(\S+))"),
                                         QRegularExpression::MultilineOption);
    QStringList out{binary};
    for (auto it = ours.globalMatch(output(QStringLiteral("ldd"), {binary})); it.hasNext();) {
        out << it.next().captured(1);
    }
    return out;
}

TEST(ProgramLibraries, NoFeatureLibraryIsLinkedAtStart) {
    static const QRegularExpression featureLibrary(QStringLiteral(R"(^lib(poppler|pocketsphinx|sphinx|pulse))"));
    for (const QString& binary : {QStringLiteral(QN_ORVEX_NOTE_BIN), QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()}) {
        EXPECT_TRUE(neededLibraries(binary).contains(QStringLiteral("libQt6Core.so.6")))
            << binary.toStdString();
        for (const QString& file : binaryAndOurLibraries(binary)) {
            for (const QString& library : neededLibraries(file)) {
                EXPECT_FALSE(featureLibrary.match(library).hasMatch())
                    << file.toStdString() << " links " << library.toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace qn
