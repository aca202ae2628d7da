#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "config/Creds.h"
#include "spells/ModelID.h"

namespace qn {

// What an agent runner needs of the application's central state: the model that applies
// to a card or folder, and word when the user chooses another model. The central state
// implements it; runners hold it weakly (QPointer) and fall back to the default model
// for the stored credentials when it is gone. Lives on the main thread.
class RunnerHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~RunnerHost() override = default;

    // The model of the card's spell tier when a card is given, else of the folder's tier
    // (the stored card's folder, else `folderID`), else of the root tier, else the
    // default model for the stored credentials. Never fails.
    // Reads no credentials itself: the default model is the one for the keys the host
    // knows (see noteLoadedCreds).
    virtual ModelID resolveModel(const std::optional<QString>& cardID,
                                 const std::optional<QString>& folderID) = 0;

    // A runner is about to read the credentials afresh (in the background) for a run:
    // the number its read goes by. Reads may end out of order.
    virtual quint64 startCredsRead() { return 0; }
    // The read numbered `read` (startCredsRead) found `creds`: kept unless a read started
    // later has ended already. Returns whether resolveModel may now answer differently.
    // The default knows no keys.
    virtual bool noteLoadedCreds(const Creds& creds, quint64 read) {
        (void)creds;
        (void)read;
        return false;
    }

Q_SIGNALS:
    // A model choice changed; resolveModel may now answer differently.
    void modelRevisionChanged();
};

}  // namespace qn
