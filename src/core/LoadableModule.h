#pragma once

#include <QFunctionPointer>
#include <QString>
#include <QStringList>

#include "core/Error.h"
#include "core/TestSeams.h"

namespace qn {

// A feature whose private module (a shared object of ours, loaded on first use) cannot
// be loaded. The message names the feature and why, fit to show a user.
class ModuleUnavailableError : public Error {
public:
    using Error::Error;
};

// The program's private modules ("libqn-pdf.so", …): libraries that only one feature
// needs, kept out of the process until that feature is first used. A module is looked
// up in "<executable dir>/modules", then in the installed modules folder as seen from
// the executable ("<executable dir>/../lib/orvex-note/modules"); a developer or test
// build then also looks in the build tree that built it (so test binaries find theirs),
// the program users run never. A loaded module
// stays loaded. Callable from any thread; loading waits on the disk, so callers load
// from worker threads.
namespace modules {

// The folders searched, in order.
QStringList searchPath();

// The function `symbol` of module `name` ("qn-pdf"), loading the module on first use.
// Throws ModuleUnavailableError ("<feature> is unavailable: …") when the module cannot
// be found or loaded, or lacks the function.
QFunctionPointer resolve(const QString& name, const char* symbol, const QString& feature);

template <class Function>
Function function(const QString& name, const char* symbol, const QString& feature) {
    return reinterpret_cast<Function>(resolve(name, symbol, feature));
}

#ifdef QN_TEST_SEAMS
// Tests: look for modules in `folder` only (empty: the normal search path again).
void setDirectoryForTesting(const QString& folder);
#endif

}  // namespace modules
}  // namespace qn
