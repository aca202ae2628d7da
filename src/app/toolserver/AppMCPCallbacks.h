#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace qn {

// How the in-app tools tell the application about their work. Every callback must be
// callable from any thread and return at once, without waiting for the user interface.
// An empty callback does nothing (questions: no answer; currentBackendIsLocal: false,
// so private cards stay withheld).
struct AppMCPCallbacks {
    // Stored cards, folders or spell tiers changed (called once per successful write).
    std::function<void()> onMutation;
    // The card the application shows, if any.
    std::function<std::optional<QString>()> activeCardID;
    // The folder selected in the application, if any.
    std::function<std::optional<QString>()> activeFolderID;
    // Show the card of that id.
    std::function<void(const QString&)> selectCard;
    // Show the text as a short notification.
    std::function<void(const QString&)> notify;
    // The current turn's model runs on this machine; false withholds private cards.
    std::function<bool()> currentBackendIsLocal;
};

}  // namespace qn
