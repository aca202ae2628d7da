#pragma once

// Another program holding a notebook's write lock: the sqlite3 command-line shell in a
// process of its own, inside BEGIN IMMEDIATE until release() (what the headless MCP
// server does for each write, held as long as a test needs). Each step waits for the
// shell's own answer on its output, never for a time.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

namespace qn::test {

class NotebookLock {
public:
    explicit NotebookLock(QString dbPath) : path_(std::move(dbPath)) {}
    ~NotebookLock() {
        if (shell_.state() == QProcess::NotRunning) return;
        shell_.closeWriteChannel();  // the shell ends, rolling back what it holds
        if (!shell_.waitForFinished(10000)) shell_.kill();
        shell_.waitForFinished(10000);
    }
    NotebookLock(const NotebookLock&) = delete;
    NotebookLock& operator=(const NotebookLock&) = delete;

    // Takes the write lock; true once the shell holds it.
    bool acquire() {
        if (shell_.state() == QProcess::NotRunning) {
            const QString sqlite = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
            if (sqlite.isEmpty()) {
                ADD_FAILURE() << "sqlite3 is not installed (scripts/deps-apt.txt)";
                return false;
            }
            shell_.setProgram(sqlite);
            shell_.setArguments({path_});
            shell_.start();
            if (!shell_.waitForStarted(10000)) return false;
        }
        // The shell itself waits for a write of ours that is under way.
        return say(".timeout 10000\nBEGIN IMMEDIATE;\n.print locked\n", "locked");
    }
    // Ends the transaction (nothing was written in it); true once the lock is gone.
    bool release() { return say("ROLLBACK;\n.print released\n", "released"); }
    // Runs the statements inside the transaction and commits them (another program's
    // change landing while the lock was held); true once the lock is gone.
    bool commit(const QByteArray& statements) {
        return say(statements + "\nCOMMIT;\n.print committed\n", "committed");
    }

private:
    bool say(const QByteArray& commands, const QByteArray& answer) {
        shell_.write(commands);
        while (!output_.contains(answer + '\n')) {
            if (!shell_.waitForReadyRead(10000)) {
                ADD_FAILURE() << "sqlite3 did not answer: " << shell_.readAllStandardError().toStdString();
                return false;
            }
            output_ += shell_.readAllStandardOutput();
        }
        output_.remove(0, output_.indexOf(answer + '\n') + answer.size() + 1);
        return true;
    }

    QString path_;
    QProcess shell_;
    QByteArray output_;
};

}  // namespace qn::test
