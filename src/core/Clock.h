#pragma once

#include <QDateTime>
#include <functional>

namespace qn {

// The one source of "now" for the whole program. Tests may replace it.
class Clock {
public:
    using Source = std::function<QDateTime()>;

    // Current UTC time (millisecond precision).
    static QDateTime now();
    // Milliseconds since 1970-01-01 UTC.
    static qint64 nowMs();
    // Replace the source; pass an empty function to restore the system clock.
    static void setSource(Source source);
};

}  // namespace qn
