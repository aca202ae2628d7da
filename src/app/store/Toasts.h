#pragma once

#include <QString>

namespace qn {

// Where a service tells the user how something went: the short message the main window
// shows over the card. Called on the main thread.
class Toasts {
public:
    virtual ~Toasts() = default;
    virtual void showToast(const QString& message) = 0;
};

}  // namespace qn
