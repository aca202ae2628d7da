/*
 * Runs the HTTP client against a server that replays scripted raw answers, to pin down how bodies
 * are decoded, buffered and bounded. The tests share one path: a table row or a literal becomes
 * the bytes on the wire, a call to that server gets its limits, and the body is drained through
 * read() or readAll() and compared, or the error's type or text is checked. Each table row gets a
 * server of its own, so no state passes between rows. A transfer is started first and read
 * afterwards, and one test depends on the gap between the two.
 */
#include <gtest/gtest.h>

#include "net/HttpClient.h"
#include "support/AwaitTask.h"
#include "support/HostileServer.h"
#include "support/Thrown.h"

namespace qn {
namespace {

using test::HostileServer;

constexpr qint64 kOneMiB = 1024 * 1024;

// The whole body of `call`, read as it comes.
QCoro::Task<QByteArray> fetchAll(HttpCall call, CancelToken cancel = CancelToken()) {
    auto transfer = co_await HttpTransfer::start(std::move(call), cancel);
    QByteArray all;
    // An empty chunk marks the end of the body. A failure is thrown out of the co_await instead,
    // so a partial body is never returned as if it were whole.
    for (QByteArray chunk; !(chunk = co_await transfer->read()).isEmpty();) all += chunk;
    co_return all;
}

// Sets no limits; a test that needs a cap or a silence bound puts it on the returned call before
// starting it.
HttpCall engineCallTo(const HostileServer& server) {
    HttpCall call;
    call.url = QUrl(server.url(QStringLiteral("/x")));
    return call;
}

// The size is in hexadecimal, as chunked coding wants: 16 bytes of data become "10\r\n", the data
// and "\r\n". Empty data would give "0\r\n\r\n", which is the end of the whole body, so callers
// must not pass it for a piece in the middle.
QByteArray chunk(const QByteArray& data) { return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n"; }

// A body coded as several gzip members, sent as two chunks (the library hands each chunk
// to the client in a call of its own): the cut falls at `cutAt` bytes into the coded
// member `cutMember` (its decoded size one of `members`, each member's bytes a letter of
// its own).
struct MemberLayout {
    const char* name;
    QList<qint64> members;
    int cutMember;
    int cutAt;
};

TEST(HttpEngine, GzipMembersAroundTheReadBufferAreAllRead) {
    // Member sizes are given relative to the reader's buffer, so the edges under test stay at its
    // end if its size changes.
    const qint64 R = HttpTransfer::kReadBufferBytes;
    const MemberLayout layouts[] = {
        {"a member one byte short of the buffer, the next one's header cut", {R - 1, 1000}, 1, 5},
        {"a member that fills the buffer, the next one's header cut", {R, 1000}, 1, 5},
        {"a member one byte past the buffer, the next one's header cut", {R + 1, 1000}, 1, 5},
        {"a member that fills the buffer, the next one whole in the other write", {R, 1000}, 1, 0},
        {"a member that fills the buffer, the next one's first byte", {R, 1000}, 1, 1},
        {"a member that fills the buffer, the next one's header whole", {R, 1000}, 1, 10},
        {"an empty member after a full buffer", {R, 0, 1000}, 2, 4},
        {"empty members only after a full buffer", {R, 0, 0}, 2, 3},
        {"members that fill the buffer twice", {R, R, 1000}, 2, 5},
        {"a member twice the buffer", {2 * R, 1000}, 1, 5},
        {"the cut inside the member that fills the buffer", {R, 1000}, 0, 10},
    };
    for (const MemberLayout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        QByteArray expected;
        QByteArray first;
        QByteArray second;
        // Shares the coded members out between the two writes. For {R, 0, 1000} cut at member 2,
        // byte 4, the first write holds members 0 and 1 whole and 4 bytes of member 2, and the
        // second holds the rest. The empty member adds nothing to `expected`, yet still has coded
        // bytes the decoder must get past.
        for (qsizetype i = 0; i < layout.members.size(); ++i) {
            const QByteArray text(layout.members[i], char('a' + i));
            expected += text;
            const QByteArray coded = HostileServer::compressed(text, 31);
            if (i < layout.cutMember) {
                first += coded;
            } else if (i == layout.cutMember) {
                first += coded.left(layout.cutAt);
                second += coded.mid(layout.cutAt);
            } else {
                second += coded;
            }
        }
        // An empty first part is left out, because a chunk of size zero would end the body before
        // the second part.
        const QByteArray body = (first.isEmpty() ? QByteArray() : chunk(first)) + chunk(second) + "0\r\n\r\n";
        HostileServer server({{"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                   body,
                               {}, 0, true}});
        QByteArray got;
        try {
            got = test::awaitTask(fetchAll(engineCallTo(server)), 30'000);
        } catch (const std::exception& e) {
            // Recorded without leaving the loop, so the remaining layouts still run; `got` stays
            // empty and the size check below fails too.
            ADD_FAILURE() << e.what();
        }
        EXPECT_EQ(got.size(), expected.size());
        // Compared as a bool so that a mismatch doesn't print both bodies; the size check above
        // gives the useful detail.
        EXPECT_TRUE(got == expected);
    }
}

// A body read whole (readAll) comes in one buffer, past the reader's buffer, with every
// bound of a read in pieces: the cap and its text, a body or a coded stream cut short.
struct WholeBodyCase {
    const char* name;
    QByteArray response;
    // Counts decoded bytes: the gzip rows pass with a cap of body.size() and fail with one byte
    // less, whatever the coded size is.
    qint64 cap;          // -1: none
    qint64 expected;     // readAll's reservation
    int piecesFirst;     // read() calls before readAll
    const char* failure; // nullptr: the body arrives whole
};

TEST(HttpEngine, AWholeBodyComesInOneBufferWithinTheBounds) {
    QByteArray body(3 * kOneMiB + 17, '\0');
    // The letter changes every 1000 bytes, so pieces joined in the wrong order are likely to show
    // even where the total size is right.
    for (qsizetype i = 0; i < body.size(); ++i) body[i] = char('a' + (i / 1000) % 26);
    const QByteArray length = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    const QByteArray gzip = HostileServer::compressed(body, 31);
    // Two rows are short in different ways. "cut short" promises one byte more than it sends, so
    // HTTP itself sees the loss. "a coded stream cut short" states the length it really sends, so
    // the transfer is complete and only the decoder can notice the 9 missing bytes, which are
    // gzip's 8-byte trailer and one byte before it.
    const WholeBodyCase cases[] = {
        {"with a length", length + body, -1, body.size(), 0, nullptr},
        {"with a length, nothing reserved", length + body, body.size(), -1, 0, nullptr},
        {"a length larger than the cap reserved no further", length + body, body.size(), 64 * kOneMiB, 0, nullptr},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(body.left(kOneMiB)) +
                        chunk(body.mid(kOneMiB)) + "0\r\n\r\n", -1, -1, 0, nullptr},
        {"gzip coded", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                           QByteArray::number(gzip.size()) + "\r\n\r\n" + gzip, body.size(), -1, 0, nullptr},
        {"the rest after pieces were read", length + body, -1, body.size(), 2, nullptr},
        {"gzip coded, the rest after pieces were read", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n" + chunk(gzip) + "0\r\n\r\n", -1, -1, 1, nullptr},
        {"one byte past the cap", length + body, body.size() - 1, body.size(), 0, "too large for the test"},
        {"coded, one byte past the cap", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                           QByteArray::number(gzip.size()) + "\r\n\r\n" + gzip, body.size() - 1, -1, 0,
         "too large for the test"},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size() + 1) + "\r\n\r\n" + body,
         -1, -1, 0, "before the whole reply"},
        {"a coded stream cut short", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                           QByteArray::number(gzip.size() - 9) + "\r\n\r\n" + gzip.left(gzip.size() - 9), -1, -1, 0,
         "the response's body arrived whole, but its gzip coding was cut short"},
    };
    for (const WholeBodyCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server({{c.response, {}, 0, true}});
        HttpCall call = engineCallTo(server);
        call.maxBodyBytes = c.cap;
        call.tooLargeText = QStringLiteral("too large for the test");
        // Captures nothing and takes its state by value, so the coroutine's frame owns what it
        // needs across suspensions.
        auto whole = [](HttpCall http, int pieces, qint64 expected) -> QCoro::Task<QByteArray> {
            auto transfer = co_await HttpTransfer::start(std::move(http), CancelToken());
            QByteArray got;
            for (int i = 0; i < pieces; ++i) got += co_await transfer->read();
            // readAll gives only what the earlier read() calls have not taken, so the pieces have
            // to be joined in front of it.
            got += co_await transfer->readAll(expected);
            co_return got;
        };
        if (c.failure) {
            const auto error = test::thrownBy<TransportError>(
                [&] { test::awaitTask(whole(std::move(call), c.piecesFirst, c.expected), 30'000); });
            EXPECT_TRUE(error.message().contains(QLatin1String(c.failure))) << error.what();
            continue;
        }
        QByteArray got;
        try {
            got = test::awaitTask(whole(std::move(call), c.piecesFirst, c.expected), 30'000);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_EQ(got.size(), body.size());
        EXPECT_TRUE(got == body);
        // Checked only when `got` was empty before readAll; otherwise the appending sets the
        // capacity. The body is 3,145,745 bytes, so the limit is 3,932,181, which a kept
        // reservation of 64 MiB would far exceed.
        if (c.piecesFirst == 0) {
            EXPECT_LE(got.capacity(), body.size() + body.size() / 4) << "room left over was kept";
        }
    }
}

// The silence bound counts bytes from the server: a transfer paused for a reader that
// takes nothing is silent, and ends (the server sees it go); what came is read first.
TEST(HttpEngine, APausedTransferIsSilentToo) {
    const qint64 bodyBytes = 4 * kOneMiB;
    // The promised length is one byte more than is sent, so the transfer cannot complete normally
    // and has to end by the silence bound.
    HostileServer server({{"HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(bodyBytes + 1) + "\r\n\r\n",
                           QByteArray(64 * 1024, 'x'), bodyBytes}});
    HttpCall call = engineCallTo(server);
    call.noProgressMs = 300;
    std::unique_ptr<HttpTransfer> transfer = test::awaitTask(HttpTransfer::start(std::move(call), CancelToken()));
    // This wait must come before the first read(), since reading would make room and let the
    // paused transfer go on.
    EXPECT_TRUE(test::waitUntil([&] { return server.clientWentAway(); }, 20'000)) << "the paused transfer went on";
    qint64 got = 0;
    const auto error = test::thrownBy<TransportError>([&] {
        // Bytes already buffered are handed out first and the timeout is thrown after them, which
        // is why `got` must end above zero.
        for (QByteArray c; !(c = test::awaitTask(transfer->read())).isEmpty();) got += c.size();
    });
    EXPECT_TRUE(error.message().contains(QLatin1String("timed out"))) << error.what();
    EXPECT_GT(got, 0);
}

// Framing around a body counts against the call's bounds: the body's cap and a slack for
// the whole answer, and framing no larger than the body and that slack for a call
// without a cap. Controls: small chunks, a head with many lines.
struct FramingCase {
    const char* name;
    HostileServer::Answer answer;
    qint64 cap;  // -1: none
    bool answered;
};

TEST(HttpEngine, FramingCountsAgainstTheBounds) {
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 247 bytes on the wire carry one byte of body. Under a cap of 8 MiB, a check of the body
    // alone would let nearly 2 GiB through before it acted.
    const QByteArray extensionLines = "1;" + QByteArray(240, 'x') + "\r\nA\r\n";
    // Each chunk takes 22 bytes for 16 of body, so 1,320,000 bytes arrive in all. That is more
    // than the 1 MiB cap of its row, though the body is within it: the slack for framing has to
    // let this pass.
    const QByteArray smallChunks = chunk("0123456789abcdef").repeated(60'000) + "0\r\n\r\n";  // 960 000 body bytes
    const FramingCase cases[] = {
        {"an endless chunk extension, capped", {chunked + "1;", QByteArray(64 * 1024, 'x'), test::kEndless}, 64 * 1024,
         false},
        {"an endless chunk extension, no cap", {chunked + "1;", QByteArray(64 * 1024, 'x'), test::kEndless}, -1,
         false},
        {"a data byte per extension line, capped", {chunked, extensionLines, test::kEndless}, 8 * kOneMiB, false},
        {"a data byte per extension line, no cap", {chunked, extensionLines, test::kEndless}, -1, false},
        {"chunks of 16 bytes, capped", {chunked + smallChunks, {}, 0, true}, kOneMiB, true},
        {"chunks of 16 bytes, no cap", {chunked + smallChunks, {}, 0, true}, -1, true},
        {"a head of 230 KiB, an empty body",
         {"HTTP/1.1 200 OK\r\n" + QByteArray("X-Filler: " + QByteArray(250, 'f') + "\r\n").repeated(900) +
              "Content-Length: 0\r\n\r\n",
          {}, 0, true},
         0, true},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server({c.answer});
        HttpCall call = engineCallTo(server);
        call.maxBodyBytes = c.cap;
        call.noProgressMs = 20'000;
        if (c.answered) {
            EXPECT_NO_THROW(test::awaitTask(fetchAll(std::move(call)), 60'000));
            continue;
        }
        const auto error = test::thrownBy<ResponseBoundError>(
            [&] { test::awaitTask(fetchAll(std::move(call)), 120'000); });
        // Tells this bound apart from the body's cap, which the capped rows also set.
        EXPECT_EQ(error.bound(), ResponseBoundError::Bound::framing) << error.what();
        EXPECT_EQ(error.message(),
                  QStringLiteral("Network error: the response's head and framing are too large for its body"));
        EXPECT_TRUE(test::waitUntil([&] { return server.clientWentAway(); }, 20'000));
        // Counts what the server sent, which can include bytes the client never read from its
        // socket, so the limit is loose but still far below what an endless answer would reach.
        EXPECT_LT(server.sent(), 64 * kOneMiB) << "the framing was read on";
    }
}

}  // namespace
}  // namespace qn
