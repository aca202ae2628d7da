#pragma once

#include <QLatin1String>
#include <QUrl>

namespace qn {

// The port a request to `url` goes to: the URL's own, else its scheme's (443 for https,
// 80 for everything else).
inline int portOf(const QUrl& url) {
    return url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80);
}

}  // namespace qn
