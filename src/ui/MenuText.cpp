/*
 * Escapes text for menus: "R&D" becomes "R&&D".
 */
#include "ui/MenuText.h"

namespace qn::ui {

QString menuText(const QString& userText) {
    QString out = userText;
    out.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return out;
}

}  // namespace qn::ui
