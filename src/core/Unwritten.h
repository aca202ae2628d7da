#pragma once

#include <QString>
#include <optional>

namespace qn {

// What is still waiting to be written when the program is asked to end: the user's card
// edits, the agent's conversation records (its turns and runs), a recording not yet on its
// card, or several of them, and why the last try failed (empty while a write is under
// way). Quitting asks with these words, and an end that goes on without them says so on
// standard error.
struct Unwritten {
    bool edits = false;
    bool records = false;
    QString why;
    bool recording = false;

    static Unwritten ofEdits(QString why) { return Unwritten{true, false, std::move(why)}; }
    static Unwritten ofRecords(QString why) { return Unwritten{false, true, std::move(why)}; }
    static Unwritten ofRecording(QString why) { return Unwritten{false, false, std::move(why), true}; }

    // Adds what `more` leaves to `into`; the first reason given stands.
    static void join(std::optional<Unwritten>& into, const std::optional<Unwritten>& more);

    // The quit question: "Some of your edits aren't saved yet." and the like.
    QString question() const;
    // Why they are not written, and what quitting now does to them.
    QString explanation() const;
    // The line on standard error when the program ends without them.
    QString lostLine() const;

    friend bool operator==(const Unwritten&, const Unwritten&) = default;
};

}  // namespace qn
