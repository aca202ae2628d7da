#include <gtest/gtest.h>

#include <QStringList>

#include "agent/turns/SseLineReader.h"
#include "agent/turns/StreamBounds.h"

namespace qn {
namespace {

// Feeds `bytes` cut at the given positions and returns every line, decoded as UTF-8.
QStringList linesOf(const QByteArray& bytes, const QList<qsizetype>& cuts, bool finish = true) {
    SseLineReader reader;
    QStringList lines;
    auto drain = [&] {
        while (auto line = reader.nextLine()) lines.append(QString::fromUtf8(*line));
    };
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        reader.append(QByteArrayView(bytes).sliced(from, cut - from));
        drain();
        from = cut;
    }
    reader.append(QByteArrayView(bytes).sliced(from));
    drain();
    if (finish) {
        reader.finish();
        drain();
    }
    return lines;
}

QStringList linesInChunksOf(const QByteArray& bytes, qsizetype size) {
    QList<qsizetype> cuts;
    for (qsizetype at = size; at < bytes.size(); at += size) cuts.append(at);
    return linesOf(bytes, cuts);
}

TEST(SseLineReader, SplitsAtEveryKindOfLineEnd) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QStringList lines;
    };
    const QList<Case> cases = {
        {"lf", "a\nb\n", {"a", "b"}},
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"lone cr", "a\rb\r", {"a", "b"}},
        {"mixed", "a\r\n\nb\rc\n", {"a", "", "b", "c"}},
        {"blank lines kept", "\n\n", {"", ""}},
        {"cr cr lf", "a\r\r\nb", {"a", "", "b"}},
        {"last line without end", "a\nlast", {"a", "last"}},
        {"empty input", "", {}},
    };
    for (const Case& c : cases) {
        // Every chunk size gives the same lines as the whole input at once.
        for (qsizetype size = 1; size <= std::max<qsizetype>(c.bytes.size(), 1); ++size) {
            EXPECT_EQ(linesInChunksOf(c.bytes, size), c.lines) << c.name << " in chunks of " << size;
        }
    }
}

TEST(SseLineReader, ChunksAppendedBeforeTheLinesAreTaken) {
    const QByteArray bytes = "data: one\r\ndata: t" + QByteArray("wo\rdata: three\n") + "tail";
    for (qsizetype size = 1; size <= bytes.size(); ++size) {
        // Everything appended first, or one line taken between appends.
        for (bool takeBetween : {false, true}) {
            SseLineReader reader;
            QStringList lines;
            for (qsizetype at = 0; at < bytes.size(); at += size) {
                reader.append(bytes.mid(at, size));
                if (takeBetween) {
                    if (auto line = reader.nextLine()) lines.append(QString::fromUtf8(*line));
                }
            }
            reader.finish();
            while (auto line = reader.nextLine()) lines.append(QString::fromUtf8(*line));
            EXPECT_EQ(lines, QStringList({"data: one", "data: two", "data: three", "tail"}))
                << "chunks of " << size << (takeBetween ? ", taking lines between" : "");
        }
    }
}

TEST(SseLineReader, CrLfSplitBetweenChunksIsOneLineEnd) {
    SseLineReader reader;
    reader.append("data: a\r");
    auto first = reader.nextLine();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "data: a");
    EXPECT_FALSE(reader.nextLine());
    reader.append("\ndata: b\n");
    auto second = reader.nextLine();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "data: b");
    EXPECT_FALSE(reader.nextLine());
}

TEST(SseLineReader, IncompleteLineWaitsForMoreBytesOrTheEnd) {
    SseLineReader reader;
    reader.append("data: {\"a\":");
    EXPECT_FALSE(reader.nextLine());
    EXPECT_EQ(reader.pendingBytes(), 11);
    reader.append("1}");
    EXPECT_FALSE(reader.nextLine());
    reader.finish();
    auto line = reader.nextLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "data: {\"a\":1}");
    EXPECT_FALSE(reader.nextLine());
}

TEST(SseLineReader, Utf8SequencesCutAtAnyByteComeOutWhole) {
    const QString text = QStringLiteral("data: café — naïve ✓ 日本語 🎉");
    const QByteArray bytes = (text + QStringLiteral("\ndata: x\n")).toUtf8();
    for (qsizetype cut = 1; cut < bytes.size(); ++cut) {
        EXPECT_EQ(linesOf(bytes, {cut}), QStringList({text, QStringLiteral("data: x")})) << "cut at " << cut;
    }
    EXPECT_EQ(linesInChunksOf(bytes, 1), QStringList({text, QStringLiteral("data: x")}));
}

TEST(SseLineReader, LongLineArrivingInTinyChunks) {
    const QByteArray payload(200000, 'x');
    const QByteArray bytes = "data: " + payload + "\n";
    SseLineReader reader;
    int lines = 0;
    for (qsizetype at = 0; at < bytes.size(); at += 3) {
        reader.append(QByteArrayView(bytes).sliced(at, std::min<qsizetype>(3, bytes.size() - at)));
        while (auto p = reader.nextDataPayload()) {
            EXPECT_EQ(p->size(), payload.size());
            ++lines;
        }
    }
    EXPECT_EQ(lines, 1);
}

TEST(SseLineReader, DataPayloadNeedsTheExactPrefix) {
    struct Case {
        QByteArray line;
        std::optional<QByteArray> payload;
    };
    const QList<Case> cases = {
        {"data: {\"type\":\"ping\"}", QByteArray("{\"type\":\"ping\"}")},
        {"data: [DONE]", QByteArray("[DONE]")},
        {"data: ", QByteArray("")},
        {"data:  two spaces", QByteArray(" two spaces")},
        {"data:{}", std::nullopt},
        {"Data: {}", std::nullopt},
        {"event: message_start", std::nullopt},
        {": comment", std::nullopt},
        {"id: 7", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto payload = sseDataPayload(c.line);
        ASSERT_EQ(payload.has_value(), c.payload.has_value()) << c.line.constData();
        if (payload) {
            EXPECT_EQ(payload->toByteArray(), *c.payload) << c.line.constData();
        }
    }
}

TEST(SseLineReader, NextDataPayloadSkipsOtherLines) {
    SseLineReader reader;
    reader.append("event: a\n: keep-alive\ndata: 1\nid: 3\n\ndata: 2\r\nretry: 10\n");
    QList<QByteArray> payloads;
    while (auto p = reader.nextDataPayload()) payloads.append(p->toByteArray());
    EXPECT_EQ(payloads, QList<QByteArray>({"1", "2"}));
}

}  // namespace
}  // namespace qn

namespace qn {
namespace {

// A line of the bound passes; one byte more is refused, whether it arrives whole, in
// pieces, or never ends, and whatever line end follows it.
TEST(SseLineReader, ALineLongerThanTheBoundIsRefused) {
    const qsizetype bound = 64;
    struct Case {
        const char* name;
        QByteArray bytes;
        qsizetype chunk;
        bool refused;
    };
    const QByteArray at = QByteArray(bound, 'a');
    const QByteArray over = QByteArray(bound + 1, 'a');
    const QList<Case> cases{
        {"at the bound, whole", "x\n" + at + "\r\ny\n", 0, false},
        {"at the bound, in pieces", "x\n" + at + "\ny\n", 7, false},
        {"at the bound, last line without end", "x\n" + at, 5, false},
        {"over, whole", "x\n" + over + "\ny\n", 0, true},
        {"over, ending at a lone CR", "x\n" + over + "\ry\n", 0, true},
        {"over, in pieces", "x\n" + over + "\ny\n", 9, true},
        {"over, never ending", "x\n" + QByteArray(10 * bound, 'a'), 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SseLineReader reader(bound);
        QList<QByteArray> lines;
        bool refused = false;
        try {
            const qsizetype step = c.chunk > 0 ? c.chunk : c.bytes.size();
            for (qsizetype from = 0; from < c.bytes.size(); from += step) {
                reader.append(QByteArrayView(c.bytes).sliced(from, std::min(step, c.bytes.size() - from)));
                while (auto line = reader.nextLine()) lines.append(line->toByteArray());
            }
            reader.finish();
            while (auto line = reader.nextLine()) lines.append(line->toByteArray());
        } catch (const StreamBoundError& e) {
            refused = true;
            EXPECT_EQ(e.message(), "a line of the model's answer is longer than 64 bytes");
        }
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(lines.value(0), "x");
        if (!c.refused) {
            EXPECT_EQ(lines.value(1), at);
        }
    }
}

}  // namespace
}  // namespace qn
