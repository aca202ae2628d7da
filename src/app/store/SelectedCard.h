#pragma once

#include <QString>
#include <optional>

namespace qn {

// The card the user has open, for the services that act on "the current card" when they
// are given none. Read on the main thread.
class SelectedCard {
public:
    virtual ~SelectedCard() = default;
    // The selected card's id; none while a folder or nothing is selected.
    virtual std::optional<QString> selectedCardID() const = 0;
    // `cardID`, else the selected card; none without either.
    std::optional<QString> resolve(const std::optional<QString>& cardID) const {
        return cardID ? cardID : selectedCardID();
    }
};

}  // namespace qn
