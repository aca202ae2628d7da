#include <gtest/gtest.h>

#include <functional>

#include "net/HttpClient.h"
#include "support/AwaitTask.h"
#include "support/HostileServer.h"

namespace qn {
namespace {

using test::HostileServer;

HttpCall callTo(const HostileServer& server) {
    HttpCall call;
    call.url = QUrl(server.url(QStringLiteral("/x")));
    return call;
}

HostileServer::Answer largeBody() {
    const qint64 size = 8 * 1024 * 1024;
    return {"HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n", QByteArray(64 * 1024, 'x'),
            size + 100};
}

// What a caller does with a transfer from code the engine resumes: when the head came
// (the header function), a body piece (the write function), a bound the progress
// function ends, the deadline (the engine's timer), a connection the server closed (the
// socket), a cancel, a lookup still running.
struct Moment {
    const char* name;
    QList<HostileServer::Answer> answers;
    std::function<QCoro::Task<void>(const HostileServer& server)> act;
};

// Reads until the transfer throws or ends; the transfer is freed right after.
QCoro::Task<void> readToTheEnd(std::unique_ptr<HttpTransfer> transfer) {
    try {
        while (!(co_await transfer->read()).isEmpty()) {
        }
    } catch (const Error&) {
    }
    transfer.reset();
}

TEST(EngineLifetime, TransfersFreedStartedOrCancelledFromWhatTheEngineResumes) {
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const Moment moments[] = {
        {"freed once the head is in", {largeBody()},
         [](const HostileServer& server) -> QCoro::Task<void> {
             auto transfer = co_await HttpTransfer::start(callTo(server), CancelToken());
             transfer.reset();
         }},
        {"freed after a body piece", {largeBody()},
         [](const HostileServer& server) -> QCoro::Task<void> {
             auto transfer = co_await HttpTransfer::start(callTo(server), CancelToken());
             co_await transfer->read();
             transfer.reset();
         }},
        {"cancelled after a body piece", {largeBody()},
         [](const HostileServer& server) -> QCoro::Task<void> {
             CancelToken cancel;
             auto transfer = co_await HttpTransfer::start(callTo(server), cancel);
             co_await transfer->read();
             cancel.cancel();
             co_await readToTheEnd(std::move(transfer));
         }},
        {"freed at the deadline", {{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", "x", 1000, false, 50}},
         [](const HostileServer& server) -> QCoro::Task<void> {
             HttpCall call = callTo(server);
             call.deadlineMs = 300;
             co_await readToTheEnd(co_await HttpTransfer::start(std::move(call), CancelToken()));
         }},
        {"freed when the framing bound ends it", {{chunked + "1;", QByteArray(64 * 1024, 'x'), test::kEndless}},
         [](const HostileServer& server) -> QCoro::Task<void> {
             co_await readToTheEnd(co_await HttpTransfer::start(callTo(server), CancelToken()));
         }},
        {"freed when the server closes early",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nonly this", {}, 0, true}},
         [](const HostileServer& server) -> QCoro::Task<void> {
             co_await readToTheEnd(co_await HttpTransfer::start(callTo(server), CancelToken()));
         }},
        {"another started from a read, the first freed", {largeBody(), test::plainAnswer("second")},
         [](const HostileServer& server) -> QCoro::Task<void> {
             auto first = co_await HttpTransfer::start(callTo(server), CancelToken());
             co_await first->read();
             auto starting = HttpTransfer::start(callTo(server), CancelToken());
             first.reset();  // the server answers the next connection once this one is gone
             auto second = co_await std::move(starting);
             EXPECT_EQ(co_await second->read(), "second");
         }},
        {"cancelled while the host is looked up", {test::plainAnswer()},
         [](const HostileServer& server) -> QCoro::Task<void> {
             CancelToken cancel;
             HttpCall call;
             call.url = QUrl(QStringLiteral("http://localhost:%1/").arg(server.port()));
             auto task = HttpTransfer::start(std::move(call), cancel);
             cancel.cancel();
             try {
                 co_await std::move(task);
                 ADD_FAILURE() << "not cancelled";
             } catch (const CancelledError&) {
             }
         }},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        {
            HostileServer server(moment.answers);
            EXPECT_NO_THROW(test::awaitTask(moment.act(server), 60'000));
        }
        // The engine serves the next call.
        HostileServer next({test::plainAnswer("next")});
        EXPECT_EQ(test::awaitTask([](HttpCall call) -> QCoro::Task<QByteArray> {
                      auto transfer = co_await HttpTransfer::start(std::move(call), CancelToken());
                      co_return co_await transfer->read();
                  }(callTo(next)), 60'000),
                  "next");
    }
}

}  // namespace
}  // namespace qn
