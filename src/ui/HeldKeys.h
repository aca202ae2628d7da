#pragma once

class QEvent;
class QObject;

namespace qn::ui {

// A text field whose keys belong to more than the field: the prompt field, one for every
// card, whose keys belong to the card shown when they were typed (a Return sends the
// prompt to that card's agent). A key held while a paste into the field is read
// (PasteGuard) keeps what it belonged to when it was typed, and is typed into the field
// through playHeldKey once the paste is in or given up.
class KeysHaveOwners {
public:
    // What a key typed into the field now belongs to (nothing: the field alone).
    virtual QObject* keyOwner() const = 0;
    // Types `key`, held for a paste, into the field: it was typed while keyOwner() was
    // `owner` (nothing: that one is gone since); `pasteDropped`: the paste it waited for
    // did not go in (given up, or its owner did not answer).
    virtual void playHeldKey(QEvent* key, QObject* owner, bool pasteDropped) = 0;
    // A paste was asked for in the field; `refused`: it is not done (another paste was being
    // read), so the keys typed right behind it were typed without it.
    virtual void pasteAskedFor(bool refused) = 0;

protected:
    ~KeysHaveOwners() = default;
};

}  // namespace qn::ui
