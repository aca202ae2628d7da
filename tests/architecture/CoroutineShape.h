#pragma once

#include <QString>
#include <QStringList>

namespace qn::test {

// GCC 12 destroys the temporary of a conditional expression (`a ? b : c`) and a lambda
// expression twice when it is part of a full-expression that holds a co_await or
// co_yield: a shared object's count then drops once too often and its data is freed
// under whoever still holds it. The source keeps those shapes out: the value is named
// first.

// The lines (1-based) of `code` where a statement holding co_await or co_yield also holds
// a conditional expression or a lambda. Comments, string and character literals are
// skipped; a statement ends at ';', '{' or '}'.
QList<int> doubleDestroyedInAwaits(const QString& code);

// The same for every .cpp and .h file under `srcRoot`, one line each ("mcp/X.cpp:12").
QStringList doubleDestroyedInAwaitsUnder(const QString& srcRoot);

}  // namespace qn::test
