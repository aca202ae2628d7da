#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "store/TurnRecord.h"

namespace qn {

class AppDatabase;

// The records of the agent's conversations (turns, runs, their ends) on their way to the
// notebook, written one at a time in the order they were added, so a thread's records
// keep their order: nothing added later is written before one still waiting.
//
// A record is written at once when nothing waits before it. One that meets another
// program's lock waits as the tools' writes do (untilUnlocked: on the window's thread, and
// on the prompt run's, each try holds it at most 40 ms and the event loop turns between
// tries); one still not written after that whole wait is kept and tried again every
// kRetryMs, for as long as the program runs. Only a record the notebook refuses for good
// (a constraint it breaks: its thread is gone) is dropped, and it is named among the lost
// ones. Lives on the main thread.
class ConversationRecords : public QObject {
    Q_OBJECT

public:
    struct Record {
        QString threadID;
        // What it is, for the lost ones ("the user turn", "the end of run <id>").
        QString what;
        std::function<void(AppDatabase&)> write;
        // A turn's own record: a conversation read while it waits still shows it.
        std::optional<TurnRecord> turn;
        // The run whose turns this record deletes (a failed stream's).
        std::optional<QString> deletesRun;
    };

    // What a thread has waiting: its turns not written yet (the ones a waiting deletion
    // takes back left out), and the runs whose stored turns a waiting deletion takes back.
    struct Waiting {
        QList<TurnRecord> turns;
        QSet<QString> deletedRuns;
    };

    explicit ConversationRecords(std::shared_ptr<AppDatabase> db, QObject* parent = nullptr);
    ~ConversationRecords() override;

    // What became of a record by the time add() returned.
    enum class Added {
        written,  // it is in the notebook
        waiting,  // it waits its turn or for the notebook
        lost,     // the notebook refused it for good (or there is none)
    };

    // Queues a record; written before this returns when nothing waits before it and the
    // notebook is free.
    Added add(Record record);

    bool hasPending() const;
    // The records of one thread still waiting.
    qsizetype pendingCount(const QString& threadID) const;
    Waiting waiting(const QString& threadID) const;
    // Why the oldest waiting record is not written yet; empty while its first wait goes
    // on; nothing when none waits.
    std::optional<QString> failure() const;
    // The records of one thread that the notebook refused for good, each "<what>: <why>".
    QStringList lost(const QString& threadID) const;

    // How many records were added so far: a mark that tells the records added after it
    // from those added before.
    quint64 addedCount() const;
    // Whether the records of `threadID` added from the mark `from` up to the mark `to` are
    // all in the notebook: nothing when they are, else why not: the lost ones ("<what>:
    // <why>"), else why the oldest still waiting is not written yet (empty while its first
    // wait goes on).
    std::optional<QString> unstored(const QString& threadID, quint64 from, quint64 to) const;

    // Resumes once every record added so far is written (nothing), or, when one waits, once
    // a whole wait for it that began after this call ended without writing it (why not),
    // or when the records go (why not).
    QCoro::Task<std::optional<QString>> settled();

    // Ends the pause before the next try of a record that waits (quitting hurries it).
    void retryNow();

    // Between two whole waits for the same record.
    static constexpr int kRetryMs = 1000;

Q_SIGNALS:
    // A record was written or lost, one was added that waits, or a wait ended without
    // writing one.
    void changed();
    // Asked by retryNow(): the pump's pause ends.
    void retryRequested();

private:
    struct State;
    static QCoro::Task<void> pump(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

}  // namespace qn
