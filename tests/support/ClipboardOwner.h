#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "support/TestEnv.h"

namespace qn::test {

// Another program owning the clipboard or the selection (of the X server `display` names;
// none: DISPLAY's): the tests' X client (tests/support/x-client.cpp, named by QN_X_CLIENT),
// started with `qn-x-client own WHICH ARGS`. It prints "owned" once it owns it and
// "request TARGET" for each request.
class ClipboardOwner {
public:
    ClipboardOwner(const char* which, const QStringList& args, const QString& display = QString()) {
        if (!display.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), display);
            process_.setProcessEnvironment(env);
        }
        process_.setProgram(qEnvironmentVariable("QN_X_CLIENT"));
        process_.setArguments(QStringList{QStringLiteral("own"), QLatin1String(which)} + args);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        started_ =
            process_.waitForStarted(10000) && waitUntil([&] { return output().contains("owned\n"); }, 10000);
    }
    ~ClipboardOwner() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    bool started() const { return started_; }
    // Tells an owner started with --trickle-until-input to send the rest.
    void goOn() {
        process_.write("\n");
        process_.waitForBytesWritten(10000);
    }
    bool running() const { return process_.state() == QProcess::Running; }
    // Ends the owner; then requests() holds every request it had.
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(10000);
    }
    // The targets of the requests it had so far (read so far), in their order.
    QStringList requests() {
        QStringList targets;
        for (const QByteArray& line : output().split('\n')) {
            if (line.startsWith("request ")) targets.append(QString::fromLatin1(line.mid(8)));
        }
        return targets;
    }
    // The requests for data (all but the list of formats).
    int dataRequests() {
        int n = 0;
        for (const QByteArray& line : output().split('\n')) {
            if (line.startsWith("request ") && line != "request TARGETS") ++n;
        }
        return n;
    }

private:
    const QByteArray& output() {
        out_ += process_.readAllStandardOutput();
        return out_;
    }
    QProcess process_;
    QByteArray out_;
    bool started_ = false;
};

}  // namespace qn::test
