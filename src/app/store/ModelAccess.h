#pragma once

#include <QString>
#include <QCoro/QCoroTask>
#include <optional>

#include "config/Creds.h"
#include "spells/ModelID.h"

namespace qn {

// What a service that calls a model needs: which model serves a card or folder, and the
// credentials. Used on the main thread.
class ModelAccess {
public:
    virtual ~ModelAccess() = default;
    // The model the spells choose for the card (or folder).
    virtual ModelID resolveModel(const std::optional<QString>& cardID, const std::optional<QString>& folderID) = 0;
    // The credentials as last loaded (never touches the keychain).
    virtual Creds knownCreds() const = 0;
    // Loads the credentials afresh off the main thread; none when they cannot be read.
    virtual QCoro::Task<std::optional<Creds>> loadCredsInBackground() = 0;
};

}  // namespace qn
