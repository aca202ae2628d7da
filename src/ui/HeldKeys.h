#pragma once

class QEvent;
class QObject;
class QWidget;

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

// A text field that holds back, for a while, every input to it (the card text while a long
// text goes in): the guard hands it the input it would act on itself (a paste key, a
// middle-click) first, and leaves that input alone when the field holds it.
class HoldsInput {
public:
    // Takes `event`, sent to `watched` (the field or its viewport), to act later: true when
    // it is held (the guard then does nothing with it).
    virtual bool holdInput(QWidget* watched, QEvent* event) = 0;

protected:
    ~HoldsInput() = default;
};

}  // namespace qn::ui
