#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "store/CardRecord.h"

namespace qn {

// How the in-app tools tell the application about their work. Every callback must be
// callable from any thread and return at once, without waiting for the user interface.
// An empty callback does nothing (questions: no answer; currentBackendIsLocal: false,
// so private cards stay withheld).
struct AppMCPCallbacks {
    // Stored folders or spell tiers changed, or cards when onCardWritten is empty (called
    // once per successful write).
    std::function<void()> onMutation;
    // A spell tier file was written (called once per successful write, after onMutation):
    // the models the tiers resolve to may have changed.
    std::function<void()> onSpellTierWritten;
    // A tool committed a write of a card: the record as written (trashed or not) and the
    // card list's revision of it (AppDatabase::revisionOfLastWrite on the writing thread),
    // so that a list holding the card from a later revision keeps what it has. Called once
    // per written card, on the thread that wrote, after the commit.
    std::function<void(const CardRecord& card, std::uint64_t revision)> onCardWritten;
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
