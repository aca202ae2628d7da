#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "core/Unwritten.h"

namespace qn {

// The writes the user asked for that are still under way: a photo or a file being
// stored, an export being written, the settings, keys or a spell tier being saved. Each
// has a name in the user's words ("the photo beach.jpg", "the import of notes.md", "the
// export of Trip.html", "the settings"). The service that starts such a write enters it
// here before its first wait and holds the entry until the write has landed or failed;
// every end of the program waits for the entries (the central state counts them among
// its unwritten writes, which QuitFlush waits for) and names those it could not wait
// for. Thread-safe.
class UserWrites : public QObject {
    Q_OBJECT
public:
    // One write under way, from enter() until it is destroyed or left. Move-only.
    class Entry {
    public:
        Entry() = default;
        ~Entry() { leave(); }
        Entry(Entry&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
        Entry& operator=(Entry&& other) noexcept;
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        // The write has landed (or ended as the user wanted: nothing to write).
        void leave();
        // The write ended without landing, for good, for `why` (the fetch's words, say): it
        // leaves as leave() does and is kept among the failures (failuresSince), so that an
        // end that was waiting for it says so instead of ending as if it had landed.
        void fail(const QString& why);
        // Its last try failed for `why` ("database is locked") and it is kept to be tried
        // again: the end names it with that reason.
        void setFailure(const QString& why) const;

    private:
        friend class UserWrites;
        explicit Entry(quint64 id) : id_(id) {}
        quint64 id_ = 0;
    };

    // `plural` for a name that takes "are" ("the API keys", "the backup settings").
    [[nodiscard]] static Entry enter(const QString& name, bool plural = false);
    // The names of the writes under way, in the order they began.
    static QStringList underWay();
    // Those writes as what an end would leave unfinished; nothing when none is under way.
    static std::optional<Unwritten> unwritten();
    // A write that failed for good (Entry::fail): its name and why.
    struct Failure {
        QString name;
        bool plural = false;
        QString why;
        friend bool operator==(const Failure&, const Failure&) = default;
    };
    // A mark in the failures: failuresSince(mark) gives those after it.
    static quint64 failureMark();
    // The writes that failed for good after `mark`, in the order they failed (the last
    // kKeptFailures at most).
    static QList<Failure> failuresSince(quint64 mark);
    static constexpr int kKeptFailures = 16;
    // The failures in a sentence: "The ingest of https://a.example/ couldn't be finished:
    // Network error: timed out."; several, one sentence each.
    static QString failedText(const QList<Failure>& failures);
    // Emits changed() whenever a write begins or ends, on the thread that began or ended
    // it (a receiver on another thread hears it queued).
    static UserWrites& notifier();

Q_SIGNALS:
    void changed();

private:
    UserWrites() = default;
};

}  // namespace qn
