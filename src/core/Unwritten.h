#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace qn {

// What is still waiting to be written when the program is asked to end: the user's card
// edits, the agent's conversation records (its turns and runs), a recording not yet on its
// card, the other writes the user asked for that are still under way (UserWrites: "the
// photo beach.jpg", "the export of Trip.html"), or several of them, and why the last try
// of the edits, records or recording failed (empty while a write is under way). Each of
// the user's writes carries its own reason. Quitting asks with these words, and an end
// that goes on without them says so on standard error.
struct Unwritten {
    // One of the user's writes under way, by its name ("the photo beach.jpg", "the API
    // keys": `plural` for a name that takes "are"), which write it is (UserWrites' number;
    // 0 when it has none: two writes of one name are two), and why its last try failed
    // (empty while it is simply under way).
    struct Write {
        QString name;
        bool plural = false;
        quint64 id = 0;
        QString why = {};
        friend bool operator==(const Write&, const Write&) = default;
        // The same write, whatever its reason says now.
        bool sameAs(const Write& other) const {
            return id == other.id && name == other.name && plural == other.plural;
        }
    };

    bool edits = false;
    bool records = false;
    QString why;
    bool recording = false;
    // The user's writes still under way, in the order they began, each with its reason.
    QList<Write> writes = {};
    // A try of these writes is running now (on its way to the notebook or in it): what it
    // leaves is not known yet, and an end's words wait for it.
    bool trying = false;

    static Unwritten ofEdits(QString why) { return Unwritten{true, false, std::move(why), false, {}}; }
    static Unwritten ofRecords(QString why) { return Unwritten{false, true, std::move(why), false, {}}; }
    static Unwritten ofRecording(QString why) { return Unwritten{false, false, std::move(why), true, {}}; }
    // The writes, `why` given to each that has no reason of its own.
    static Unwritten ofWrites(QList<Write> writes, const QString& why = QString()) {
        for (Write& write : writes) {
            if (write.why.isEmpty()) write.why = why;
        }
        return Unwritten{false, false, QString(), false, std::move(writes)};
    }

    // Adds what `more` leaves to `into`; the first reason given stands (for a write too),
    // each write is counted once (two holders may name one write), a try running in
    // either runs in the whole.
    static void join(std::optional<Unwritten>& into, const std::optional<Unwritten>& more);

    // The quit question: "Some of your edits aren't saved yet.", "The photo beach.jpg
    // isn't finished yet." and the like.
    QString question() const;
    // Why they are not written, and what quitting now does to them.
    QString explanation() const;
    // The line on standard error when the program ends without them.
    QString lostLine() const;

    friend bool operator==(const Unwritten&, const Unwritten&) = default;
};

}  // namespace qn
