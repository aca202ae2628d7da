#pragma once

// A runner bound to a card in a real database, talking to a replay server in one of the
// two wire formats.

#include <gtest/gtest.h>

#include <QSettings>
#include <memory>

#include "RunnerReplay.h"
#include "RunnerTestSupport.h"
#include "app/runner/AgentRunner.h"
#include "config/QNKeychain.h"
#include "core/ProgramPool.h"
#include "support/TestEnv.h"

namespace qn::test {

inline const QString kAnthropicKey = QStringLiteral("sk-ant-api03-TESTKEY-abcdefghijklmnopqrstuvwxyz012345");
inline const QString kOpenAIKey = QStringLiteral("sk-proj-TESTKEY-openai-0123456789abcdef");

class RunnerFixture {
public:
    DataDirFixture data;
    ReplayServer server;
    FakeRunnerHost host;
    Creds creds;
    // When set, loading the credentials fails as an unreadable keychain does.
    std::optional<QString> keychainFailure;
    // When set, loading the credentials fails with this read of one item.
    std::optional<QNKeychain::Error> keychainReadFailure;
    // Runs first in every credential load (on the loader's thread): a keychain that is slow to answer.
    std::function<void()> keychainWait;
    std::function<std::shared_ptr<InferenceBackend>(const ModelID&, const Creds&)> makeBackend;
    int runsEnded = 0;

    explicit RunnerFixture(Wire wire = Wire::anthropic) : wire_(wire) {
        qputenv("ANTHROPIC_BASE_URL", server.baseUrl().toString().toUtf8());
        qputenv("OPENAI_BASE_URL", (server.baseUrl().toString() + QStringLiteral("/v1")).toUtf8());
        creds.anthropicAPIKey = kAnthropicKey;
        creds.openaiAPIKey = kOpenAIKey;
        host.model = wire == Wire::anthropic ? ModelID("anthropic", "claude-sonnet-4-6")
                     : wire == Wire::openai  ? ModelID("openai", "gpt-4o")
                                             : ModelID("openai", "gpt-5");
        data.db->insertFolder(folderRecord("F1", "Inbox"));
        data.db->insertCard(cardRecord("C1", "F1", "Trip"));
    }

    ~RunnerFixture() {
        // Credential loads run on the background pool and call this fixture's seam.
        backgroundPool().waitForDone();
        qunsetenv("ANTHROPIC_BASE_URL");
        qunsetenv("OPENAI_BASE_URL");
        QSettings settings;
        settings.remove("sanitize_before_send");
        settings.remove("custom_endpoint_model");
        settings.sync();
    }

    Wire wire() const { return wire_; }
    QString logPath() const { return data.path("logs/agent.log"); }
    QString log() const { return readText(logPath()); }

    std::unique_ptr<AgentRunner> makeRunner(bool withHost = true) {
        AgentRunner::Options options;
        options.agentLogPath = logPath();
        options.loadCreds = [this] {
            if (keychainWait) keychainWait();
            if (keychainFailure) throw QNKeychain::Error(-1, *keychainFailure);
            if (keychainReadFailure) throw *keychainReadFailure;
            return creds;
        };
        options.makeBackend = makeBackend;
        auto runner = std::make_unique<AgentRunner>(data.db, data.tiers, options);
        if (withHost) runner->setAppStore(&host);
        QObject::connect(runner.get(), &AgentRunner::runEnded, [this] { ++runsEnded; });
        return runner;
    }

    // A runner bound to card C1.
    std::unique_ptr<AgentRunner> cardRunner(bool withHost = true) {
        auto runner = makeRunner(withHost);
        runner->loadConversation("C1");
        return runner;
    }

    // Sends the prompt and waits until the run (and any run it drains) has ended.
    static void sendAndWait(AgentRunner& runner, const QString& text, int timeoutMs = 20000) {
        runner.send(text);
        EXPECT_TRUE(waitUntil([&] { return !runner.hasActiveRun(); }, timeoutMs)) << "the run did not end";
    }

    void enqueue(const QString& text, const QList<ScriptedCall>& calls = {}, qint64 in = 10, qint64 out = 5) {
        server.enqueue(replyResponse(wire_, text, calls, in, out));
    }

    QList<TurnRecord> turns(const AgentRunner& runner) const {
        return runner.currentThreadID() ? data.db->fetchTurns(*runner.currentThreadID()) : QList<TurnRecord>();
    }
    QList<RunRow> runs() const { return readRuns(data.db->path()); }

    // The request bodies the server received, as text.
    QString requestText(int index) const { return QString::fromUtf8(server.requests().at(index).body); }

private:
    Wire wire_;
};

inline QStringList roles(const QList<TurnRecord>& turns) {
    QStringList out;
    for (const TurnRecord& t : turns) out << t.role;
    return out;
}

}  // namespace qn::test
