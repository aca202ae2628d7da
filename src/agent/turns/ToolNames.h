#pragma once

#include <QString>

namespace qn {

// Tools are known inside the program under dotted names ("card.append_text"); some
// providers refuse dots. Outgoing names have every "." replaced by "__", incoming
// names every "__" by ".". A registered name that itself holds "__" therefore comes
// back with a dot in its place.
QString providerToolName(const QString& dottedName);
QString dottedToolName(const QString& providerName);

}  // namespace qn
