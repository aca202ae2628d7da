#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace qn::icuregex {

// Every match of an ICU regular expression (case-insensitive when asked) in `text`, in
// document order: `visit` gets the captured groups (index 0 the whole match; a group
// that took no part is a null QString). A pattern that does not compile visits nothing.
void forEachMatch(const QString& pattern, bool caseInsensitive, const QString& text,
                  const std::function<bool(const QStringList& groups)>& visit);

}  // namespace qn::icuregex
