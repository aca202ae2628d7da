#include "agent/turns/ToolNames.h"

namespace qn {

QString providerToolName(const QString& dottedName) {
    QString out = dottedName;
    out.replace(QLatin1Char('.'), QLatin1String("__"));
    return out;
}

QString dottedToolName(const QString& providerName) {
    QString out = providerName;
    out.replace(QLatin1String("__"), QLatin1String("."));
    return out;
}

}  // namespace qn
