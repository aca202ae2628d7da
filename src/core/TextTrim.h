#pragma once

#include <QString>
#include <QStringView>

// The two trims the program's texts use; neither removes line breaks.
namespace qn::text {

// `text` without the spaces (U+0020) and tabs at either end.
QString trimSpacesAndTabs(QStringView text);

// `text` without the tabs and Unicode space separators (the no-break space among them)
// at either end.
QString trimBlanks(QStringView text);

}  // namespace qn::text
