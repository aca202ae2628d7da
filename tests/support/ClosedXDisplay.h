#pragma once

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QString>
#include <optional>

#include "ui/DisplayCheck.h"

namespace qn::test {

// An X display number with no server, from `from` up to :199: no socket and no lock file
// for it, and no connection taken there.
inline std::optional<QString> closedXDisplay(int from = 90) {
    for (int n = from; n < 200; ++n) {
        if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
            QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) {
            continue;
        }
        const QString name = QStringLiteral(":%1").arg(n);
        if (!ui::connectDisplay(ui::DisplayServer::x11, name, QProcessEnvironment())) return name;
    }
    return std::nullopt;
}

}  // namespace qn::test
