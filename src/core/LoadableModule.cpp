/*
 * Finds a shared library by name in an ordered list of folders, loads it once and hands out its
 * functions. One mutex covers the search, the load and the symbol lookup, so two threads asking
 * for the same module cannot both load it. Loaded libraries stay in a table keyed by file path,
 * and later calls reuse them. Every failure leaves as a ModuleUnavailableError that starts with
 * the feature's name.
 */
#include "core/LoadableModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <memory>
#include <mutex>

namespace qn::modules {
namespace {

std::mutex gLock;
#ifdef QN_TEST_SEAMS
QString gTestDirectory;  // guarded by gLock
#endif

// Loaded modules by file path; never unloaded (their code may still run on threads), so
// the table outlives the program's static objects too.
QHash<QString, QLibrary*>& loaded() {
    static auto* libraries = new QHash<QString, QLibrary*>;
    return *libraries;
}

QString executableDirectory() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    // Without an application object the kernel's link to the running binary is resolved, and
    // section() drops the last part: /opt/app/bin/prog gives /opt/app/bin.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
}

QString fileName(const QString& name) { return QStringLiteral("lib%1.so").arg(name); }

// The caller must hold gLock. resolve() already does, and the mutex is not recursive, so it calls
// this rather than searchPath().
QStringList searchPathLocked() {
#ifdef QN_TEST_SEAMS
    if (!gTestDirectory.isEmpty()) return {gTestDirectory};
#endif
    const QString programFolder = executableDirectory();
    QStringList folders{programFolder + QStringLiteral("/modules")};
#ifdef QN_MODULE_INSTALL_FROM_BINDIR
    folders << QDir::cleanPath(programFolder + QStringLiteral("/" QN_MODULE_INSTALL_FROM_BINDIR));
#endif
#ifdef QN_MODULE_BUILD_DIR
    folders << QStringLiteral(QN_MODULE_BUILD_DIR);
#endif
    folders.removeDuplicates();
    return folders;
}

}  // namespace

QStringList searchPath() {
    std::lock_guard guard(gLock);
    return searchPathLocked();
}

QFunctionPointer resolve(const QString& name, const char* symbol, const QString& feature) {
    std::lock_guard guard(gLock);
    const QStringList folders = searchPathLocked();
    QString path;
    for (const QString& folder : folders) {
        const QString candidate = folder + u'/' + fileName(name);
        // The first folder that has the file decides; if that file then fails to load, later
        // folders are not tried.
        if (QFileInfo(candidate).isFile()) {
            path = candidate;
            break;
        }
    }
    if (path.isEmpty()) {
        throw ModuleUnavailableError(QStringLiteral("%1 is unavailable: its module %2 was not found in %3.")
                                         .arg(feature, fileName(name), folders.join(QStringLiteral(", "))));
    }
    // operator[] inserts a null entry for a new path. The failure branch below removes it again,
    // so a later call makes a fresh attempt; the reference must not be used after that removal.
    QLibrary*& library = loaded()[path];
    if (!library) {
        auto fresh = std::make_unique<QLibrary>(path);
        if (!fresh->load()) {
            const QString why = fresh->errorString();
            loaded().remove(path);
            throw ModuleUnavailableError(QStringLiteral("%1 is unavailable: %2").arg(feature, why));
        }
        // The table takes over the pointer and never deletes it, so function pointers already
        // handed out stay valid.
        library = fresh.release();
    }
    const QFunctionPointer function = library->resolve(symbol);
    if (!function) {
        // The module stays loaded and listed even when it lacks this symbol.
        throw ModuleUnavailableError(QStringLiteral("%1 is unavailable: %2").arg(feature, library->errorString()));
    }
    return function;
}

#ifdef QN_TEST_SEAMS
void setDirectoryForTesting(const QString& folder) {
    std::lock_guard guard(gLock);
    gTestDirectory = folder;
}
#endif

}  // namespace qn::modules
