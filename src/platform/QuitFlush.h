#pragma once

#include <QObject>
#include <functional>

namespace qn {

// Views that hold edits not yet written (the card editor's half-second save delay)
// register a flush here. Quitting, closing the main window and relaunching run every
// registered flush first, so the last typing is stored before the process ends.
// Main thread only.
class QuitFlush {
public:
    // Runs `flush` at the next flushAll() while `owner` lives; forgotten with `owner`.
    static void add(QObject* owner, std::function<void()> flush);
    // Runs every live flush in registration order. A flush that throws is skipped.
    static void flushAll();
    // Makes QCoreApplication::aboutToQuit run flushAll() (once per application object).
    static void installOnAboutToQuit();
    // Number of live registrations.
    static int count();
};

}  // namespace qn
