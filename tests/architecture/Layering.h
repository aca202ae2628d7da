#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace qn::test {

// The module table of docs/architecture.md: module folder (relative to src/, e.g.
// "app/store") -> the modules its files may include. A module may always include itself.
using ModuleTable = QMap<QString, QStringList>;

// Reads the rows of the first Markdown table whose header starts with "| module": the
// first cell's backticked name is the module, the backticked names of the last cell are
// what it may include.
ModuleTable parseModuleTable(const QString& markdown);

// Every quoted include under `srcRoot` that names a file of another module the table does
// not allow, and every folder holding code that belongs to no module, one line each
// ("agent/turns/X.cpp:3: includes app/store/AppStore.h (app/store)"). Files directly in
// `srcRoot` (the program's main) may include anything.
QStringList layeringViolations(const QString& srcRoot, const ModuleTable& table);

// Every include ("…" or <…>) of the files under `srcRoot`/`folder` (e.g. "ui") that names a
// path matching `pattern` (a regular expression on the included path), one line each
// ("ui/blocks/X.cpp:3: store/AppDatabase.h").
QStringList includesUnderMatching(const QString& srcRoot, const QString& folder, const QString& pattern);

// Every quoted include of `header` that names a header of `servicePattern` (a regular
// expression on the included path), one line each ("AppStore.h:20: app/store/X.h").
QStringList includesMatching(const QString& header, const QString& servicePattern);

// Every file of `files` (paths relative to `srcRoot`) that includes `header` (relative to
// `srcRoot`), itself or through the headers it includes in turn (quoted includes of files
// under `srcRoot`), one line each with the way it gets there
// ("app/store/XService.cpp: app/store/Helper.h -> app/store/AppStore.h").
QStringList filesReaching(const QString& srcRoot, const QStringList& files, const QString& header);

// Every line of code under `srcRoot` (comments left out) that names Qt's thread pools or
// QtConcurrent outside the program's own pool (core/ProgramPool), one line each
// ("net/X.cpp:12: QThreadPool::globalInstance()->start(job);"): Qt paints with its global
// pool, so nothing of ours that blocks may wait there, and the program's pools are made in
// one place.
QStringList threadPoolsOutsideProgramPool(const QString& srcRoot);

}  // namespace qn::test
