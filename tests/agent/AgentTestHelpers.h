#pragma once

// Helpers the agent tests share: the recorded service replies, a task's expected
// failure, and a set of stored credentials.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QCoro/QCoroTask>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "config/Creds.h"
#include "support/AwaitTask.h"
#include "support/ReplayServer.h"

namespace qn::test {

// A recorded reply under tests/agent/data/services.
inline QByteArray serviceData(const char* name) {
    return ReplayServer::dataFile(QStringLiteral("tests/agent/data/services/") + name);
}

// The error of type E that `task` fails with; a test failure when it succeeds or fails
// another way.
template <typename E, typename T>
E failureOf(QCoro::Task<T> task) {
    try {
        if constexpr (std::is_same_v<T, QString>) {
            const QString text = awaitTask(std::move(task));
            ADD_FAILURE() << "the call did not fail but returned: " << text.toStdString();
        } else {
            awaitTask(std::move(task));
            ADD_FAILURE() << "the call did not fail";
        }
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected error: " << e.what();
        throw;
    }
    throw std::runtime_error("no failure");
}

// A key for every model provider and the custom endpoint on 127.0.0.1.
inline Creds providerKeys() {
    Creds c;
    c.anthropicAPIKey = "k-anthropic";
    c.grokAPIKey = "k-grok";
    c.openaiAPIKey = "k-openai";
    c.googleAPIKey = "k-google";
    c.openrouterAPIKey = "k-openrouter";
    c.customBaseURL = "http://127.0.0.1:4000/v1";
    c.customAPIKey = "k-custom";
    return c;
}

}  // namespace qn::test
