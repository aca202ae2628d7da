#pragma once

// Another program writing to the notebook: the program itself in its headless MCP server
// mode ("--mcp-serve") as a child process over the test's data directory, the way an MCP
// client drives it. Each call waits for the process's own answer, within a bound, never
// for a time.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace qn::test {

class McpServeProcess {
public:
    // A sanitizer build on a busy machine starts slowly.
    static constexpr int kBoundMs = 60000;

    McpServeProcess(QString program, QString dataDir) : program_(std::move(program)), dataDir_(std::move(dataDir)) {}
    ~McpServeProcess() { stop(); }
    McpServeProcess(const McpServeProcess&) = delete;
    McpServeProcess& operator=(const McpServeProcess&) = delete;

    // Starts the process (the test's home and settings, the notebook in `dataDir`).
    bool start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QN_DATA_DIR"), dataDir_);
        env.remove(QStringLiteral("QN_DEV_DATA"));
        process_.setProcessEnvironment(env);
        process_.start(program_, {QStringLiteral("--mcp-serve")});
        return process_.waitForStarted(kBoundMs);
    }

    // Calls a tool and returns its text; a failure (and the empty text) when the call
    // reports an error or no answer comes.
    QString call(const QString& tool, const QJsonObject& args) {
        const int id = ++lastID_;
        const QJsonObject request{{"jsonrpc", "2.0"},
                                  {"id", id},
                                  {"method", "tools/call"},
                                  {"params", QJsonObject{{"name", tool}, {"arguments", args}}}};
        process_.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(kBoundMs)) {
                ADD_FAILURE() << "no answer to " << tool.toStdString()
                              << "; stderr: " << process_.readAllStandardError().toStdString();
                return {};
            }
        }
        const QJsonObject reply = QJsonDocument::fromJson(process_.readLine()).object();
        const QJsonObject result = reply.value("result").toObject();
        const QString text = result.value("content").toArray().at(0).toObject().value("text").toString();
        EXPECT_FALSE(result.value("isError").toBool()) << tool.toStdString() << ": " << text.toStdString();
        return text;
    }

    // Ends the input and waits for the process to end.
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(kBoundMs)) process_.kill();
        process_.waitForFinished(kBoundMs);
    }

private:
    QString program_;
    QString dataDir_;
    QProcess process_;
    int lastID_ = 0;
};

}  // namespace qn::test
