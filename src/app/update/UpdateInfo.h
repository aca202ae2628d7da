#pragma once

#include <QString>
#include <QUrl>

namespace qn {

// A newer version offered by the version endpoint.
struct UpdateInfo {
    QString version;
    QUrl downloadURL;     // always http or https
    QString releaseNotes; // may be empty

    friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

}  // namespace qn
