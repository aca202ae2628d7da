#pragma once

#include <QDeadlineTimer>

namespace qn {

// When the writes of this process end: set by an end that must say what it left unwritten
// (a signal's), so that its words are given only once every try of the writes has ended.
// From that time on no new try of a kept write starts (the card save queue leaves it
// waiting), no write transaction begins and one that waits for another program's lock
// gives up (ConnectionPool): what still runs then is a transaction's own writing, which
// the end waits for (writing()) before it speaks. Unset, the writes go on as long as the
// program runs. Thread-safe.
class WritesEnd {
public:
    // The writes end at `deadline` (a Forever timer: never).
    static void set(const QDeadlineTimer& deadline);
    // The writes go on again as long as the program runs (a test's next end; the program
    // itself never takes an end back).
    static void clear();
    // Whether the time has come: no new try starts.
    static bool passed();
    // What is left of the time, in milliseconds (negative: unset).
    static qint64 remainingMs();

    // Write transactions under way in this process, counted by the database layer from
    // their start to their commit or rollback.
    static void beginWriting();
    static void endWriting();
    static int writing();
};

}  // namespace qn
