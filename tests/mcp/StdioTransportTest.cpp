#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "McpTestSupport.h"
#include "mcp/JsonObjectCheck.h"
#include "mcp/JsonObjectFramer.h"
#include "mcp/JsonRpc.h"
#include "mcp/MCPError.h"
#include "mcp/MCPLog.h"
#include "mcp/MCPProcessEnvironment.h"
#include "mcp/StdioTransport.h"

using namespace std::chrono_literals;

namespace qn {
namespace {

using test::runTask;

// ---------------------------------------------------------------- framing

std::vector<QByteArray> drain(JsonObjectFramer& framer) {
    std::vector<QByteArray> out;
    while (auto object = framer.takeObject()) out.push_back(*object);
    return out;
}

// The ids of the texts given up since the last call (nothing for those that were no reply).
std::vector<std::optional<qint64>> droppedIDs(JsonObjectFramer& framer) {
    std::vector<std::optional<qint64>> ids;
    for (const JsonObjectFramer::Dropped& d : framer.takeDropped()) ids.push_back(d.id);
    return ids;
}

// The objects the framer gives for `input` appended whole, and appended in every other
// way of cutting it: at each single place into two reads, and byte by byte.
std::vector<QByteArray> framedEveryWay(const QByteArray& input, const char* name) {
    JsonObjectFramer whole;
    whole.append(input);
    const std::vector<QByteArray> expected = drain(whole);
    std::vector<std::vector<qsizetype>> cuts;
    for (qsizetype at = 1; at < input.size(); ++at) cuts.push_back({at});
    std::vector<qsizetype> everyByte;
    for (qsizetype at = 1; at < input.size(); ++at) everyByte.push_back(at);
    cuts.push_back(everyByte);
    for (const auto& points : cuts) {
        JsonObjectFramer framer;
        std::vector<QByteArray> got;
        qsizetype from = 0;
        for (qsizetype i = 0; i <= qsizetype(points.size()); ++i) {
            const qsizetype to = i < qsizetype(points.size()) ? points[i] : input.size();
            framer.append(QByteArrayView(input).sliced(from, to - from));
            for (auto& o : drain(framer)) got.push_back(o);
            from = to;
        }
        EXPECT_EQ(got, expected) << name << ", cut at " << points.front() << (points.size() > 1 ? " and on" : "");
        EXPECT_EQ(framer.bufferedBytes(), whole.bufferedBytes()) << name;
    }
    return expected;
}

TEST(StdioTransportFraming, CutsJsonObjectsAwareOfStringsAndDropsBracesNoObjectCouldContinue) {
    struct Case {
        const char* name;
        QByteArray input;
        std::vector<QByteArray> objects;
    };
    const QByteArray reply = R"({"jsonrpc":"2.0","id":7,"result":{"t":"a { b"}})";
    const Case cases[] = {
        {"log text, a brace in a string, a second object",
         "server starting...\n{\"a\":\"x } y\"}\n{\"b\":2}",
         {"{\"a\":\"x } y\"}", "{\"b\":2}"}},
        {"escaped quote followed by a brace", R"({"s":"say \"}\" now"} {"t":1})",
         {R"({"s":"say \"}\" now"})", R"({"t":1})"}},
        {"escaped backslash ends the escape", R"({"s":"dir\\"}{"u":"}"})", {R"({"s":"dir\\"})", R"({"u":"}"})"}},
        {"nested objects and arrays", R"({"a":{"b":[{"c":{}}]},"d":"{"})", {R"({"a":{"b":[{"c":{}}]},"d":"{"})"}},
        {"no line feed between or after", R"({"a":1}{"b":2}{"c":3})", {R"({"a":1})", R"({"b":2})", R"({"c":3})"}},
        {"multi-byte UTF-8 passes through", "{\"k\":\"K\xC3\xB6ln \xE2\x86\x92 \xF0\x9F\x98\x80 }\"}",
         {"{\"k\":\"K\xC3\xB6ln \xE2\x86\x92 \xF0\x9F\x98\x80 }\"}"}},
        {"pretty-printed", "{\n  \"id\": 1,\r\n\t\"result\": {\n    \"a\": [ 1, -2.5e+3, true, false, null, \"}\" ],\n"
                           "    \"b\": { }\n  }\n}\n",
         {"{\n  \"id\": 1,\r\n\t\"result\": {\n    \"a\": [ 1, -2.5e+3, true, false, null, \"}\" ],\n"
          "    \"b\": { }\n  }\n}"}},
        {"what Qt's reader also takes", "{\"n\":[0, 1., .5, -.5, 0e1, -0.e-1, 1E+5],\"s\":\"\\x \\u00e9 \\uD800 \t\x01\"}",
         {"{\"n\":[0, 1., .5, -.5, 0e1, -0.e-1, 1E+5],\"s\":\"\\x \\u00e9 \\uD800 \t\x01\"}"}},
        {"a stray brace before a reply", "debug: state={ partial\n" + reply, {reply}},
        {"stray braces between and after replies",
         reply + "\nwarn: {{ {\"k\":[1, 2 x\n" + reply + "\ntrace: {\n  \"half\":\n  [true, nul\n" + reply + "\n{ end",
         {reply, reply, reply}},
        {"a stray brace opening the reply's line", "{" + reply, {reply}},
        {"a stray brace, then a brace in a string of the refused text", R"(x {"a":"{}" oops)", {"{}"}},
        {"an object inside refused text is still an object", R"(log {"a": {"id":1} oops)", {R"({"id":1})"}},
        {"a backslash outside strings", R"(\{"a":1\}} {"b":2})", {R"({"b":2})"}},
        {"brace-balanced text that is not JSON", "[info] {ready} done {\"x\":1}", {"{\"x\":1}"}},
        {"what no JSON reader takes",
         R"({"a":01} {"a":NaN} {"a":"\u12zz"} {,"a":1} {"a":[1,]} {"a":1,} {"a" 1} {"a":1e} {"a":-} {"a":.} {'a':1} {"a":tru} {"a":1}x)",
         {R"({"a":1})"}},
        {"no brace at all", "just some log text\nand more\n", {}},
        {"an unfinished object", R"({"a":{"b":1})", {}},
        {"a stray brace that JSON could still continue waits", R"(state={"a": )" + reply, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(framedEveryWay(c.input, c.name), c.objects) << c.name;
        for (const QByteArray& object : c.objects)
            EXPECT_TRUE(QJsonDocument::fromJson(object).isObject()) << c.name << ": " << object.constData();
    }
}

// The framing rule read plainly, as the oracle of the tests below: from each "{" in turn,
// one JSON value by recursive descent; an object that closes is taken and the search goes
// on after it, a "{" whose bytes no object can continue is skipped, an object still open
// at the end stops the search.
class ReferenceFraming {
public:
    static std::vector<QByteArray> objects(const QByteArray& text) {
        std::vector<QByteArray> out;
        qsizetype from = 0;
        for (;;) {
            const qsizetype brace = text.indexOf('{', from);
            if (brace < 0) return out;
            ReferenceFraming r(text, brace);
            switch (r.value()) {
            case Read::closed:
                out.push_back(text.mid(brace, r.at_ - brace));
                from = r.at_;
                break;
            case Read::refused:
                from = brace + 1;
                break;
            case Read::open:
                return out;
            }
        }
    }

private:
    enum class Read { closed, refused, open };

    ReferenceFraming(const QByteArray& text, qsizetype at) : s_(text), at_(at) {}

    bool more() const { return at_ < s_.size(); }
    void space() {
        while (more() && QByteArrayView(" \t\r\n").contains(s_[at_])) ++at_;
    }
    Read value() {
        if (!more()) return Read::open;
        const char c = s_[at_];
        if (c == '{') return container('}', true);
        if (c == '[') return container(']', false);
        if (c == '"') return string();
        if (c == 't') return word("true");
        if (c == 'f') return word("false");
        if (c == 'n') return word("null");
        if (QByteArrayView("-.0123456789").contains(c)) return number();
        return Read::refused;
    }
    Read word(const char* w) {
        for (; *w; ++w, ++at_) {
            if (!more()) return Read::open;
            if (s_[at_] != *w) return Read::refused;
        }
        return Read::closed;
    }
    Read string() {
        ++at_;
        while (more()) {
            const char c = s_[at_++];
            if (c == '"') return Read::closed;
            if (c != '\\') continue;
            if (!more()) return Read::open;
            if (s_[at_++] != 'u') continue;
            for (int k = 0; k < 4; ++k, ++at_) {
                if (!more()) return Read::open;
                if (!std::isxdigit(static_cast<unsigned char>(s_[at_]))) return Read::refused;
            }
        }
        return Read::open;
    }
    Read number() {
        static const QRegularExpression valid(R"(^-?((0|[1-9][0-9]*)(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?$)");
        const qsizetype from = at_;
        while (more() && QByteArrayView("+-.0123456789eE").contains(s_[at_])) ++at_;
        const QString token = QString::fromLatin1(s_.mid(from, at_ - from));
        if (valid.match(token).hasMatch()) return more() ? Read::closed : Read::open;
        // At the end, a token that one more digit makes a number may still become one.
        return !more() && valid.match(token + u'0').hasMatch() ? Read::open : Read::refused;
    }
    Read container(char close, bool object) {
        ++at_;
        space();
        if (!more()) return Read::open;
        if (s_[at_] == close) {
            ++at_;
            return Read::closed;
        }
        for (;;) {
            space();
            if (object) {
                if (!more()) return Read::open;
                if (s_[at_] != '"') return Read::refused;
                if (const Read r = string(); r != Read::closed) return r;
                space();
                if (!more()) return Read::open;
                if (s_[at_++] != ':') return Read::refused;
                space();
            }
            if (const Read r = value(); r != Read::closed) return r;
            space();
            if (!more()) return Read::open;
            const char c = s_[at_++];
            if (c == close) return Read::closed;
            if (c != ',') return Read::refused;
        }
    }

    const QByteArray& s_;
    qsizetype at_;
};

TEST(StdioTransportFraming, FindsWhatTheRuleReadPlainlyFindsInRandomText) {
    const QByteArray pieces[] = {"{", "}", "[", "]", "\"", "\\", ":", ",", " ", "\n", "0", "1", "-", ".", "e",
                                 "x", "u", "t", "true", "null", "{\"a\":", "\"k\"", "{}", "[]", "\"s\\\"}\"", "ab12"};
    QRandomGenerator random(20240611);
    for (int round = 0; round < 20000; ++round) {
        QByteArray text;
        const int count = random.bounded(40);
        for (int i = 0; i < count; ++i) text += pieces[random.bounded(int(std::size(pieces)))];
        const std::vector<QByteArray> expected = ReferenceFraming::objects(text);
        JsonObjectFramer whole;
        whole.append(text);
        ASSERT_EQ(drain(whole), expected) << text.constData();
        JsonObjectFramer inReads;
        std::vector<QByteArray> got;
        for (qsizetype at = 0; at < text.size();) {
            const qsizetype n = std::min<qsizetype>(1 + random.bounded(8), text.size() - at);
            inReads.append(QByteArrayView(text).sliced(at, n));
            for (auto& o : drain(inReads)) got.push_back(o);
            at += n;
        }
        ASSERT_EQ(got, expected) << text.constData();
    }
}

// Hostile output: hundreds of thousands of stray braces before one reply. Each case must
// give the reply alone (a framer that rescans what a refused brace held open would take
// hours here).
TEST(StdioTransportFraming, FindsTheReplyAfterManyStrayBraces) {
    const QByteArray reply = R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"}{"}]}})";
    const int n = 200000;
    struct Case {
        const char* name;
        QByteArray strays;
    };
    const Case cases[] = {
        {"braces", QByteArray("{").repeated(n)},
        {"braces and spaces", QByteArray("{ ").repeated(n) + "x"},
        {"objects opened inside one another", QByteArray(R"({"a":)").repeated(n) + "x"},
        {"arrays of objects", QByteArray(R"({"a":[1,)").repeated(n) + "]"},
        {"braces in a string", R"({"s":")" + QByteArray("{").repeated(n) + R"(" x)"},
        // The text that the string of the first object holds is an object of its own that
        // runs on as long as the first one does.
        {"two readings of the same text", R"({"a":"{ ")" + QByteArray(R"(,":1,":":2,")").repeated(n) + "x"},
    };
    // Under the size limit, and past a limit small enough for the strays to outgrow it
    // (each dropped object then hands its search on as a refused one does).
    for (const qsizetype limit : {JsonObjectFramer::kDefaultMaxObjectBytes, qsizetype(64 * 1024)}) {
        for (const Case& c : cases) {
            JsonObjectFramer framer(limit);
            std::vector<QByteArray> got;
            const QByteArray text = c.strays + "\n" + reply + "\n";
            for (qsizetype at = 0; at < text.size(); at += 4096) {
                framer.append(QByteArrayView(text).sliced(at, std::min<qsizetype>(4096, text.size() - at)));
                for (auto& o : drain(framer)) got.push_back(o);
            }
            EXPECT_EQ(got, std::vector<QByteArray>{reply}) << c.name << ", limit " << limit;
            EXPECT_EQ(framer.bufferedBytes(), 0) << c.name;
            for (const JsonObjectFramer::Dropped& d : framer.takeDropped()) {
                EXPECT_EQ(d.id, std::nullopt) << c.name;
                // Under the default limit only those nested too deep are given up.
                if (limit == JsonObjectFramer::kDefaultMaxObjectBytes) {
                    EXPECT_EQ(d.reason, JsonObjectFramer::Reason::tooDeep) << c.name;
                }
            }

            JsonObjectFramer whole(limit);
            whole.append(text);
            EXPECT_EQ(drain(whole), std::vector<QByteArray>{reply}) << c.name << ", limit " << limit;
        }
    }
}

TEST(StdioTransportFraming, KeepsWhatFollowsAnObjectForTheNextCall) {
    JsonObjectFramer framer;
    framer.append("noise {\"id\":1,\"s\":\"}\"}\n{\"id\":2");
    EXPECT_EQ(framer.takeObject(), QByteArray(R"({"id":1,"s":"}"})"));
    EXPECT_EQ(framer.takeObject(), std::nullopt);
    EXPECT_GT(framer.bufferedBytes(), 0);
    framer.append(",\"x\":\"{\"}");
    EXPECT_EQ(framer.takeObject(), QByteArray(R"({"id":2,"x":"{"})"));
    EXPECT_EQ(framer.bufferedBytes(), 0);
}

TEST(StdioTransportFraming, GivesTheSameObjectsHoweverTheOutputIsSplit) {
    const QByteArray stream =
        "boot {log}\n{\"id\":1,\"result\":{\"t\":\"a \\\" } { \\\\\"}}\n"
        "garbage\n{\"id\":2,\"result\":{\"u\":\"K\xC3\xB6ln {\"}}{\"id\":3,\"result\":{}}";
    JsonObjectFramer whole;
    whole.append(stream);
    const std::vector<QByteArray> expected = drain(whole);
    ASSERT_EQ(expected.size(), 3u);  // "{log}" is no JSON: dropped with the log text
    for (qsizetype chunk = 1; chunk <= stream.size(); ++chunk) {
        JsonObjectFramer framer;
        std::vector<QByteArray> got;
        for (qsizetype at = 0; at < stream.size(); at += chunk) {
            framer.append(QByteArrayView(stream).sliced(at, std::min(chunk, stream.size() - at)));
            for (auto& o : drain(framer)) got.push_back(o);
        }
        EXPECT_EQ(got, expected) << "chunk size " << chunk;
    }
}

TEST(StdioTransportFraming, DropsAnUnterminatedObjectPastTheLimitAndRecovers) {
    JsonObjectFramer framer(64);
    framer.append(R"({"jsonrpc":"2.0","id":1,"result":{"text":")");
    EXPECT_EQ(framer.takeObject(), std::nullopt);
    EXPECT_TRUE(droppedIDs(framer).empty());
    // Keeps growing past the limit: dropped, reported with its id, and not buffered.
    std::vector<std::optional<qint64>> dropped;
    for (int i = 0; i < 100; ++i) {
        framer.append(QByteArray(50, 'x') + "} { \\\" ");
        EXPECT_EQ(framer.takeObject(), std::nullopt);
        EXPECT_LE(framer.bufferedBytes(), 64 + 57);
        for (const auto& id : droppedIDs(framer)) dropped.push_back(id);
    }
    // The reply and the object it holds open ("result"), which outgrew the limit too.
    ASSERT_FALSE(dropped.empty());
    EXPECT_EQ(dropped.front(), 1);
    for (std::size_t i = 1; i < dropped.size(); ++i) EXPECT_EQ(dropped[i], std::nullopt);
    // The braces inside its string are no objects; what follows its end is framed as usual.
    framer.append(R"(end"}} trailing {"id":2,"result":{}})");
    EXPECT_EQ(framer.takeObject(), QByteArray(R"({"id":2,"result":{}})"));
    EXPECT_TRUE(droppedIDs(framer).empty());
}

TEST(StdioTransportFraming, AnOversizedStrayEndsItsSkipAtTheByteThatShowsItIsNoJson) {
    JsonObjectFramer framer(64);
    framer.append(R"(state={")");
    for (int i = 0; i < 10; ++i) {
        framer.append(QByteArray(50, 'k'));
        EXPECT_EQ(framer.takeObject(), std::nullopt);
    }
    EXPECT_EQ(droppedIDs(framer), std::vector<std::optional<qint64>>{std::nullopt});
    EXPECT_EQ(framer.bufferedBytes(), 0);
    // The key ends, and no colon follows: the reply is found.
    framer.append(R"(" = 1 {"id":2,"result":{}})");
    EXPECT_EQ(framer.takeObject(), QByteArray(R"({"id":2,"result":{}})"));
    EXPECT_TRUE(droppedIDs(framer).empty());
}

// A log line that never closes (a string or an array cut off) and outgrows the limit,
// then a reply, on the next line or on the same one: the line was no message, so the
// reply is found whether it stands inside the line's string, inside its array, or half
// in the read where the line passed the limit.
TEST(StdioTransportFraming, FindsTheReplyAfterAnOversizedTextThatNeverCloses) {
    const QByteArray reply =
        R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"ok {"}]}})";
    struct Case {
        const char* name;
        QByteArray line;
    };
    const Case cases[] = {
        {"a string", R"({"dump":")" + QByteArray(300, 'A')},
        {"a string with braces and escapes", R"({"dump":"{ \" {\"a\":)" + QByteArray(300, 'A') + R"(\" })"},
        {"an array of numbers", R"({"dump":[)" + QByteArray("1,").repeated(150)},
        {"an array of strings", R"({"dump":[)" + QByteArray(R"("AAAA",)").repeated(50)},
        {"an array, nested", R"({"dump":{"a":[[)" + QByteArray("true, ").repeated(50)},
        {"a key", R"({"dump)" + QByteArray(300, 'k')},
    };
    for (const Case& c : cases) {
        // The reply on the next line, or written straight after the line, on it.
        for (const char* separator : {"\n", ""}) {
            const QByteArray text = c.line + separator + reply + "\n" + reply;
            for (const qsizetype chunk :
                 {qsizetype(1), qsizetype(7), qsizetype(64), qsizetype(100), text.size()}) {
                JsonObjectFramer framer(128);
                std::vector<QByteArray> got;
                std::vector<std::optional<qint64>> dropped;
                for (qsizetype at = 0; at < text.size(); at += chunk) {
                    framer.append(QByteArrayView(text).sliced(at, std::min(chunk, text.size() - at)));
                    for (auto& o : drain(framer)) got.push_back(o);
                    for (const auto& id : droppedIDs(framer)) dropped.push_back(id);
                }
                EXPECT_EQ(got, (std::vector<QByteArray>{reply, reply})) << c.name << ", reads of " << chunk;
                // Read whole, the line is refused at the reply before it is measured.
                if (chunk < c.line.size()) {
                    EXPECT_FALSE(dropped.empty()) << c.name << ", reads of " << chunk;
                }
                for (const auto& id : dropped)
                    EXPECT_EQ(id, std::nullopt) << c.name << ", reads of " << chunk;
            }
        }
    }
}

// Only a response's own top-level members ("jsonrpc": "2.0", an integer "id", a "result" or
// an object "error", no "method"), read before the limit, name the request that an
// oversized text fails when it is given up.
TEST(StdioTransportFraming, AnOversizedTextNamesTheRequestOnlyWhenItIsItsReply) {
    const QByteArray tail = QByteArray(300, 'x');
    struct Case {
        QByteArray head;
        std::optional<qint64> id;
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":")", 7},
        {R"({"jsonrpc":"2.0", "id" : 7.0 , "result":")", 7},
        {R"({"jsonrpc":"2.0","id":-12,"error":{"message":")", -12},
        // Without "jsonrpc": "2.0", or with an "error" that is text, it is a log line.
        {R"({ "id" : 7.0 , "result":")", std::nullopt},
        {R"({"jsonrpc":"1.0","id":7,"result":")", std::nullopt},
        {R"({"jsonrpc":"2.0 ","id":7,"result":")", std::nullopt},
        {R"({"jsonrpc":"2.0","id":7,"error":"cache miss for key 17 )", std::nullopt},
        {R"({"level":"error","id":7,"error":{"message":")", std::nullopt},
        {R"({"id":"7","result":")", std::nullopt},
        {R"({"id":7.5,"result":")", std::nullopt},
        {R"({"id":null,"result":")", std::nullopt},
        {R"({"jsonrpc":"2.0","id":7,"method":"notifications/message","params":{"data":")", std::nullopt},
        {R"({"method":"x","id":7,"params":")", std::nullopt},
        {R"({"result":{"id":7,"text":")", std::nullopt},
        {R"({"i\u0064":7,"result":")", std::nullopt},
        {R"({"idx":7,"result":")", std::nullopt},
        {R"({"result":")", std::nullopt},
        // A log line's "id" names no request: only a result or an error makes a reply.
        {R"({"level":"debug","id":7,"msg":")", std::nullopt},
        {R"({"id":7,"data":{"result":1,"error":2},"msg":")", std::nullopt},
        {R"({"result":{"ok":true},"id":7,"jsonrpc":"2.0","note":")", 7},
    };
    for (const Case& c : cases) {
        for (const qsizetype chunk : {qsizetype(1), qsizetype(3), qsizetype(1000)}) {
            JsonObjectFramer framer(128);
            const QByteArray text = c.head + tail;
            for (qsizetype at = 0; at < text.size(); at += chunk) {
                framer.append(QByteArrayView(text).sliced(at, std::min(chunk, text.size() - at)));
                EXPECT_TRUE(drain(framer).empty());
            }
            const std::vector<std::optional<qint64>> dropped = droppedIDs(framer);
            ASSERT_FALSE(dropped.empty()) << c.head.constData();
            EXPECT_EQ(dropped.front(), c.id) << c.head.constData() << ", reads of " << chunk;
            for (std::size_t i = 1; i < dropped.size(); ++i)
                EXPECT_EQ(dropped[i], std::nullopt) << c.head.constData();
        }
    }
}

// A reply that outgrows the limit holds objects shaped as replies: one with its own id,
// records with small ids (those of other calls), before the limit and after it. However
// the output is split, none of them is taken; the reply is reported with its id, and
// what follows its end (on its line, or on the next when it never closes) is found.
TEST(StdioTransportFraming, NothingInsideADroppedReplyIsTaken) {
    const qsizetype limit = 256;
    const QByteArray inner =
        R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"inner"}]}})";
    const QByteArray records = R"([{"id":3,"name":"a"},{"id":4,"name":"b"},{"id":5,"result":{}}])";
    const QByteArray head = R"({"jsonrpc":"2.0","id":3,"result":{"inner":)" + inner + R"(,"records":)" +
                            records + R"(,"filler":[)" +
                            QByteArray(R"({"id":4,"v":"xxxxxxxx"},)").repeated(20) + R"({}],)" +
                            R"("late":)" + inner + R"(,"lateRecords":)" + records + "\n";
    const QByteArray next = R"({"jsonrpc":"2.0","id":4,"result":{}})";
    struct Case {
        const char* name;
        QByteArray text;
    };
    const Case cases[] = {
        {"a reply that closes, the next on its line", head.chopped(1) + "}}" + next + "\n"},
        {"a reply that closes, the next on a line of its own", head.chopped(1) + "}}\n" + next + "\n"},
        {"a reply cut off at its line's end", head + next + "\n"},
        {"a reply cut off inside a string", head.chopped(1) + R"(,"text":"{\"id\":4 )" + "\n" + next + "\n"},
    };
    for (const Case& c : cases) {
        ASSERT_GT(c.text.indexOf(next), limit) << c.name;
        for (qsizetype chunk = 1; chunk < limit; chunk += (chunk < 16 ? 1 : 7)) {
            JsonObjectFramer framer(limit);
            std::vector<QByteArray> got;
            std::vector<std::optional<qint64>> dropped;
            for (qsizetype at = 0; at < c.text.size(); at += chunk) {
                framer.append(QByteArrayView(c.text).sliced(at, std::min(chunk, c.text.size() - at)));
                for (auto& o : drain(framer)) got.push_back(o);
                for (const auto& id : droppedIDs(framer)) dropped.push_back(id);
            }
            EXPECT_EQ(got, std::vector<QByteArray>{next}) << c.name << ", reads of " << chunk;
            EXPECT_EQ(dropped, std::vector<std::optional<qint64>>{3}) << c.name << ", reads of " << chunk;
            EXPECT_EQ(framer.bufferedBytes(), 0) << c.name << ", reads of " << chunk;
        }
    }
}

// A reply nested deeper than the check follows in full holds objects shaped as replies
// (its call's own id and another's) inside its deep arrays and after them; a log line does
// the same. However the output is split, none of them is taken: the text is given up and
// skipped to its end (reported with its id when it is a reply), and the reply after it,
// on its line or on the next, is found. A log line cut off by its line's end while still
// open ends there.
TEST(StdioTransportFraming, NothingInsideATextNestedTooDeepIsTaken) {
    const int depth = JsonObjectCheck::kMaxDepth + 904;  // 5,000 levels
    const QByteArray inner =
        R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"inner"}]}})";
    const QByteArray other = R"({"jsonrpc":"2.0","id":4,"result":{}})";
    const QByteArray open = QByteArray("[").repeated(depth);
    const QByteArray close = QByteArray("]").repeated(depth);
    const QByteArray next = R"({"jsonrpc":"2.0","id":5,"result":{}})";
    using Reason = JsonObjectFramer::Reason;
    struct Case {
        const char* name;
        QByteArray text;
        std::optional<qint64> id;
    };
    const Case cases[] = {
        {"replies inside the arrays",
         R"({"jsonrpc":"2.0","id":3,"result":{"deep":)" + open + inner + "," + other + close + "}}", 3},
        {"replies after the arrays",
         R"({"jsonrpc":"2.0","id":3,"result":{"deep":)" + open + close + R"(,"late":)" + inner +
             R"(,"other":)" + other + "}}",
         3},
        {"strings with brackets and quotes in the arrays",
         R"({"jsonrpc":"2.0","id":3,"result":{"deep":)" + open + R"("]]}} \"]\\", {"s":"[[{"},)" + inner + close +
             R"(,"late":)" + inner + "}}",
         3},
        {"objects nested too deep",
         R"({"jsonrpc":"2.0","id":3,"result":)" + QByteArray(R"({"a":)").repeated(depth) + inner +
             QByteArray("}").repeated(depth) + "}",
         3},
        {"an error", R"({"jsonrpc":"2.0","id":3,"error":{"data":)" + open + inner + close + "}}", 3},
        {"a log line with the call's id", R"({"level":"debug","id":3,"data":)" + open + inner + close + "}",
         std::nullopt},
        {"a log line cut off", R"({"level":"debug","id":3,"data":)" + open + inner + ",\n", std::nullopt},
    };
    for (const Case& c : cases) {
        for (const QByteArray& separator : {QByteArray("\n"), QByteArray(" ")}) {
            if (c.text.endsWith('\n') && separator != "\n") continue;
            const QByteArray text = c.text + separator + next + "\n";
            for (const qsizetype chunk :
                 {qsizetype(1), qsizetype(3), qsizetype(64), qsizetype(4093), text.size()}) {
                JsonObjectFramer framer;
                std::vector<QByteArray> got;
                std::vector<JsonObjectFramer::Dropped> dropped;
                for (qsizetype at = 0; at < text.size(); at += chunk) {
                    framer.append(QByteArrayView(text).sliced(at, std::min(chunk, text.size() - at)));
                    for (auto& o : drain(framer)) got.push_back(o);
                    for (const auto& d : framer.takeDropped()) dropped.push_back(d);
                }
                EXPECT_EQ(got, std::vector<QByteArray>{next}) << c.name << ", reads of " << chunk;
                EXPECT_EQ(dropped, (std::vector<JsonObjectFramer::Dropped>{{Reason::tooDeep, c.id}}))
                    << c.name << ", reads of " << chunk;
                EXPECT_EQ(framer.bufferedBytes(), 0) << c.name << ", reads of " << chunk;
            }
        }
    }
}

// A reply given up (nested too deep, or too large) names its call whatever the order of
// its members: when its top-level "jsonrpc", "id" and "result" or "error" object are read
// before the point it was given up at, at once; when they come after it (the official
// SDK writes {"result":...,"jsonrpc":"2.0","id":N}), once the text has ended. An "id"
// inside its result never names a call, nor does a log line's (no "jsonrpc": "2.0", or a
// text "error"), nor a request's. The reply after it is found either way.
TEST(StdioTransportFraming, AGivenUpReplyNamesItsCallWhateverTheOrderOfItsMembers) {
    using Reason = JsonObjectFramer::Reason;
    using Dropped = JsonObjectFramer::Dropped;
    const QByteArray inner = R"({"jsonrpc":"2.0","id":9,"result":{}})";
    const int depth = JsonObjectCheck::kMaxDepth + 904;
    const qsizetype limit = 256;
    // A result past each bound, holding a reply-shaped object and an "id" of its own.
    const QByteArray deep = R"({"deep":)" + QByteArray("[").repeated(depth) + inner +
                            QByteArray("]").repeated(depth) + R"(,"id":9})";
    const QByteArray large = R"({"filler":")" + QByteArray(1000, 'x') + R"(","inner":)" + inner + R"(,"id":9})";
    const QByteArray next = R"({"jsonrpc":"2.0","id":8,"result":{}})";
    struct Case {
        const char* name;
        QByteArray head;  // the members before the result
        QByteArray tail;  // and after it, up to the closing "}"
        std::optional<qint64> atOnce;
        std::optional<qint64> atEnd;
    };
    const Case cases[] = {
        {"id first", R"({"jsonrpc":"2.0","id":7,"result":)", "}", 7, std::nullopt},
        {"id last, as the SDK writes it", R"({"result":)", R"(,"jsonrpc":"2.0","id":7})", std::nullopt, 7},
        {"id in the middle", R"({"jsonrpc":"2.0","result":)", R"(,"id":7})", std::nullopt, 7},
        {"version last", R"({"id":7,"result":)", R"(,"jsonrpc":"2.0"})", std::nullopt, 7},
        {"an error object, id last", R"({"error":{"code":-32000,"message":"x","data":)",
         R"(},"jsonrpc":"2.0","id":7})", std::nullopt, 7},
        {"no top-level id", R"({"result":)", R"(,"jsonrpc":"2.0"})", std::nullopt, std::nullopt},
        {"a log line with an error text", R"({"level":"error","error":"cache miss for key 17","data":)",
         R"(,"id":7})", std::nullopt, std::nullopt},
        {"an error text", R"({"jsonrpc":"2.0","error":"cache miss","data":)", R"(,"id":7})", std::nullopt,
         std::nullopt},
        {"a log line with a result", R"({"level":"info","result":"partial","data":)", R"(,"id":7})",
         std::nullopt, std::nullopt},
        {"a request", R"({"jsonrpc":"2.0","params":)", R"(,"method":"x","id":7})", std::nullopt, std::nullopt},
        {"a method after the id", R"({"result":)", R"(,"jsonrpc":"2.0","id":7,"method":"x"})", std::nullopt,
         std::nullopt},
    };
    for (const Reason reason : {Reason::tooDeep, Reason::tooLarge}) {
        const QByteArray& result = reason == Reason::tooDeep ? deep : large;
        // A large text read whole arrives complete and is taken: only pieces smaller than
        // the limit give it up.
        const std::vector<qsizetype> chunks = reason == Reason::tooDeep
                                                  ? std::vector<qsizetype>{1, 3, 64, 4093, 1 << 20}
                                                  : std::vector<qsizetype>{1, 7, 64, 100};
        for (const Case& c : cases) {
            std::vector<Dropped> expected{{reason, c.atOnce}};
            if (c.atEnd) expected.push_back({reason, c.atEnd, true});
            for (const char* separator : {"\n", " "}) {
                const QByteArray text = c.head + result + c.tail + separator + next + "\n";
                for (const qsizetype chunk : chunks) {
                    JsonObjectFramer framer(reason == Reason::tooDeep ? JsonObjectFramer::kDefaultMaxObjectBytes
                                                                      : limit);
                    std::vector<QByteArray> got;
                    std::vector<Dropped> dropped;
                    for (qsizetype at = 0; at < text.size(); at += chunk) {
                        framer.append(QByteArrayView(text).sliced(at, std::min(chunk, text.size() - at)));
                        for (auto& o : drain(framer)) got.push_back(o);
                        for (const auto& d : framer.takeDropped()) dropped.push_back(d);
                    }
                    const std::string where = std::string(c.name) + (reason == Reason::tooDeep ? ", deep" : ", large") +
                                              ", reads of " + std::to_string(chunk);
                    EXPECT_EQ(got, std::vector<QByteArray>{next}) << where;
                    EXPECT_EQ(dropped, expected) << where;
                    EXPECT_EQ(framer.bufferedBytes(), 0) << where;
                }
            }
        }
    }
}

// The same reply with 20 MB of text inside its deep arrays, read as a pipe delivers it,
// and a reply nested as deep as the check follows in full, which is taken whole (no
// JSON reader here accepts it; its call is left to time out).
TEST(StdioTransportFraming, ALargeTextNestedTooDeepIsSkippedAndTheDeepestFollowedIsTaken) {
    const QByteArray inner = R"({"jsonrpc":"2.0","id":3,"result":{}})";
    const QByteArray filler = "\"" + QByteArray(20 * 1000 * 1000, 'x') + "\",";
    const int depth = 5000;
    const QByteArray large = R"({"jsonrpc":"2.0","id":3,"result":{"deep":)" +
                             QByteArray("[").repeated(depth) + filler + inner +
                             QByteArray("]").repeated(depth) + R"(,"late":)" + inner + "}}\n" + inner + "\n";
    JsonObjectFramer framer;
    std::vector<QByteArray> got;
    for (qsizetype at = 0; at < large.size(); at += 65536) {
        framer.append(QByteArrayView(large).sliced(at, std::min<qsizetype>(65536, large.size() - at)));
        for (auto& o : drain(framer)) got.push_back(o);
    }
    EXPECT_EQ(got, std::vector<QByteArray>{inner});
    EXPECT_EQ(framer.takeDropped(),
              (std::vector<JsonObjectFramer::Dropped>{{JsonObjectFramer::Reason::tooDeep, 3}}));

    const int deepest = JsonObjectCheck::kMaxDepth - 2;  // with the reply and its result
    const QByteArray followed = R"({"id":3,"result":{"deep":)" + QByteArray("[").repeated(deepest) + "true" +
                                QByteArray("]").repeated(deepest) + "}}";
    JsonObjectFramer whole;
    whole.append(followed);
    EXPECT_EQ(drain(whole), std::vector<QByteArray>{followed});
    EXPECT_TRUE(whole.takeDropped().empty());
}

TEST(StdioTransportFraming, AcceptsALargeObjectThatArrivesComplete) {
    JsonObjectFramer framer(64);
    const QByteArray big = "{\"t\":\"" + QByteArray(500, 'y') + "\"}";
    framer.append(big);
    EXPECT_EQ(framer.takeObject(), big);
    EXPECT_TRUE(droppedIDs(framer).empty());
}

// ---------------------------------------------------------------- JSON-RPC

TEST(StdioTransportJsonRpc, EncodesRequestsOnOneLine) {
    const QByteArray withParams =
        encodeJSONRPC(7, QStringLiteral("tools/call"),
                      QJsonObject{{QStringLiteral("name"), QStringLiteral("a\nb")}, {QStringLiteral("n"), 1}});
    EXPECT_FALSE(withParams.contains('\n'));
    const QJsonObject parsed = QJsonDocument::fromJson(withParams).object();
    EXPECT_EQ(parsed.value("jsonrpc"), QJsonValue("2.0"));
    EXPECT_EQ(parsed.value("id"), QJsonValue(7));
    EXPECT_EQ(parsed.value("method"), QJsonValue("tools/call"));
    EXPECT_EQ(parsed.value("params").toObject().value("name"), QJsonValue("a\nb"));

    const QJsonObject bare =
        QJsonDocument::fromJson(encodeJSONRPC(1, QStringLiteral("tools/list"), std::nullopt)).object();
    EXPECT_FALSE(bare.contains("params"));
    EXPECT_EQ(bare.size(), 3);

    const QJsonObject note =
        QJsonDocument::fromJson(encodeJSONRPCNotification(QStringLiteral("notifications/initialized"))).object();
    EXPECT_EQ(note, (QJsonObject{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}));
}

TEST(StdioTransportJsonRpc, ParsesRepliesInTheDocumentedOrder) {
    struct Case {
        QByteArray reply;
        std::optional<QString> error;  // the error's text, or none for success
        MCPError::Kind kind = MCPError::Kind::MalformedResponse;
    };
    const Case cases[] = {
        {R"({"id":1,"result":{"ok":true}})", std::nullopt},
        {"not json", "Malformed response: not a JSON object"},
        {R"([{"id":1,"result":{}}])", "Malformed response: not a JSON object"},
        {R"({"id":1,"error":{}})", "RPC error 0: unknown error", MCPError::Kind::RpcError},
        {R"({"id":1,"error":{"code":-32601,"message":"unknown method"}})", "RPC error -32601: unknown method",
         MCPError::Kind::RpcError},
        {R"({"id":1,"error":{"code":"x","message":5}})", "RPC error 0: unknown error", MCPError::Kind::RpcError},
        {R"({"id":1,"error":{"code":1.5,"message":"m"}})", "RPC error 0: m", MCPError::Kind::RpcError},
        {R"({"id":1,"error":{"code":3,"message":"both"},"result":{}})", "RPC error 3: both",
         MCPError::Kind::RpcError},
        {R"({"id":1,"error":"not an object","result":{"ok":true}})", std::nullopt},
        {R"({"id":1,"result":[1,2]})", "Malformed response: missing result field"},
        {R"({"id":1,"result":null})", "Malformed response: missing result field"},
        {R"({"id":1,"result":"text"})", "Malformed response: missing result field"},
        {R"({"id":1})", "Malformed response: missing result field"},
    };
    for (const Case& c : cases) {
        try {
            const QJsonObject result = parseJSONRPCResponse(c.reply);
            EXPECT_FALSE(c.error) << c.reply.constData();
            EXPECT_EQ(result.value("ok"), QJsonValue(true)) << c.reply.constData();
        } catch (const MCPError& e) {
            ASSERT_TRUE(c.error) << c.reply.constData() << " threw " << e.what();
            EXPECT_EQ(e.message(), *c.error) << c.reply.constData();
            EXPECT_EQ(e.kind(), c.kind) << c.reply.constData();
        }
    }
}

TEST(StdioTransportJsonRpc, OnlyIntegerIdsOfResponsesMatch) {
    struct Case {
        QByteArray message;
        std::optional<qint64> id;
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":3,"result":{}})", 3},
        {R"({"id":3.0,"error":{},"jsonrpc":"2.0"})", 3},
        {R"({"jsonrpc":"2.0","id":3.5,"result":{}})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":"3","result":{}})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":3,"method":"roots/list"})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":3,"error":{"code":1},"method":"x"})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":3,"result":null})", 3},
        {R"({"jsonrpc":"2.0","id":3})", std::nullopt},
        // Log lines: no "jsonrpc": "2.0", or an "error" that is text.
        {R"({"id":3,"result":{}})", std::nullopt},
        {R"({"jsonrpc":2.0,"id":3,"result":{}})", std::nullopt},
        {R"({"level":"error","id":3,"error":"cache miss for key 17"})", std::nullopt},
        {R"({"level":"info","id":3,"result":"partial"})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":3,"error":"cache miss for key 17"})", std::nullopt},
        {R"({"level":"debug","id":3,"msg":"listening"})", std::nullopt},
        {R"({"method":"notifications/message"})", std::nullopt},
        {R"({"result":{}})", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jsonRpcResponseID(QJsonDocument::fromJson(c.message).object()), c.id) << c.message.constData();
    }
}

// A request from the server: "jsonrpc": "2.0", a text "method" and an id that is text or
// an integer; its answer carries the id as it came, string or number.
TEST(StdioTransportJsonRpc, RequestsFromTheServerAreKnownByTheirIdAndAnsweredWithIt) {
    struct Case {
        QByteArray message;
        std::optional<QJsonValue> id;
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":"s1","method":"ping"})", QJsonValue("s1")},
        {R"({"jsonrpc":"2.0","id":41,"method":"roots/list"})", QJsonValue(41)},
        {R"({"method":"sampling/createMessage","params":{},"id":-2,"jsonrpc":"2.0"})", QJsonValue(-2)},
        {R"({"jsonrpc":"2.0","method":"notifications/message"})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":1,"method":7})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":1,"result":{}})", std::nullopt},
        // An access log's line is no request.
        {R"({"level":"info","id":3,"method":"GET","path":"/"})", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jsonRpcRequestID(QJsonDocument::fromJson(c.message).object()), c.id) << c.message.constData();
    }
    EXPECT_EQ(encodeJSONRPCResult(QJsonValue("s1"), {}), QByteArray(R"({"id":"s1","jsonrpc":"2.0","result":{}})"));
    EXPECT_EQ(QJsonDocument::fromJson(encodeJSONRPCError(QJsonValue(41), kJsonRpcMethodNotFound, "Method not found"))
                  .object(),
              (QJsonObject{{"jsonrpc", "2.0"},
                           {"id", 41},
                           {"error", QJsonObject{{"code", -32601}, {"message", "Method not found"}}}}));
}

// ---------------------------------------------------------------- search path

TEST(StdioTransportPath, PutsFixedEntriesInPlaceAndKeepsTheRest) {
    const QString home = QDir::homePath();
    const QString tail = "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin:" + home +
                         "/.nvm/versions/node/%1/bin:" + home + "/.volta/bin";
    const QString base = "/usr/bin:/bin:/usr/sbin:/sbin";
    struct Case {
        std::optional<QString> current;
        std::optional<QString> node;
        QString expected;
    };
    const Case cases[] = {
        {"/custom/bin::/usr/bin:/opt/homebrew/bin", std::nullopt, base + ":/custom/bin:" + tail.arg("")},
        {std::nullopt, std::nullopt, base + ":" + tail.arg("")},
        {std::nullopt, "v20.1.0", base + ":" + tail.arg("v20.1.0")},
        {"/a:/b:/a:/sbin:/usr/local/sbin:", "18", base + ":/a:/b:/a:" + tail.arg("18")},
        {"", std::nullopt, base + ":" + tail.arg("")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MCPProcessEnvironment::curatedPATH(c.current, c.node), c.expected)
            << c.current.value_or("<none>").toStdString();
        EXPECT_EQ(StdioTransport::buildPATH(c.current, c.node), c.expected);
    }
    EXPECT_TRUE(tail.arg("").contains("/node//bin"));
}

TEST(StdioTransportPath, WarnsOnlyAboutRelativePrograms) {
    EXPECT_EQ(StdioTransport::warningForCommand({"/usr/bin/node", "x"}), std::nullopt);
    EXPECT_EQ(StdioTransport::warningForCommand({"npx", "-y", "pkg"}),
              QString("QNMCP: command 'npx' uses a relative path — consider an absolute path to prevent PATH "
                      "hijacking via /usr/local/bin or /opt/homebrew/bin"));
}

// ---------------------------------------------------------------- child processes

class StdioTransportChild : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        options_.logPath = dir_.filePath("logs/mcp.log");
        options_.terminateGrace = 300ms;
    }
    void TearDown() override { EXPECT_TRUE(test::allChildrenExited()) << "a child was left running"; }

    std::shared_ptr<StdioTransport> start(const QStringList& command, const QMap<QString, QString>& env = {}) {
        return runTask(StdioTransport::start(command, env, options_));
    }

    static QJsonObject call(const QString& tool, const QJsonObject& args = {}) {
        return QJsonObject{{"name", tool}, {"arguments", args}};
    }

    static QString text(const QByteArray& reply) {
        return parseJSONRPCResponse(reply)
            .value("content")
            .toArray()
            .at(0)
            .toObject()
            .value("text")
            .toString();
    }

    QByteArray log() const { return test::readAll(options_.logPath); }
    QString recordPath() const { return dir_.filePath("record.txt"); }

    QTemporaryDir dir_;
    StdioTransport::Options options_;
};

TEST_F(StdioTransportChild, RefusesAnEmptyCommandAndReportsAProgramThatCannotStart) {
    const MCPError empty = test::mcpErrorOf([&] { start({}); });
    EXPECT_EQ(empty.kind(), MCPError::Kind::TransportError);
    EXPECT_EQ(empty.message(), "empty command");

    const MCPError missing = test::mcpErrorOf([&] { start({dir_.filePath("no-such-program"), "--flag"}); });
    EXPECT_EQ(missing.kind(), MCPError::Kind::TransportError);
    EXPECT_TRUE(missing.message().startsWith("could not start ")) << missing.message().toStdString();
    EXPECT_EQ(StdioTransport::runningChildren(), 0);
}

TEST_F(StdioTransportChild, RunsRelativeProgramsThroughEnvWithAWarningAndTheCuratedPath) {
    const QString secret = "tok-9f8e7d6c5b4a";
    auto relative = start({"node", test::mcpTestData("fake-server.js"), "ok"},
                          {{"QN_TEST_SECRET", secret}, {"PATH", "/custom/bin"}, {"NODE_VERSION", "v20.9.9"}});
    EXPECT_TRUE(relative->isRunning());
    const QByteArray secretReply = runTask(relative->send("tools/call", call("env", {{"name", "QN_TEST_SECRET"}}), 10s));
    EXPECT_EQ(text(secretReply), secret);
    const QString path = text(runTask(relative->send("tools/call", call("env", {{"name", "PATH"}}), 10s)));
    EXPECT_EQ(path, MCPProcessEnvironment::curatedPATH(QString("/custom/bin"), QString("v20.9.9")));
    relative->terminate();

    auto absolute = start(test::fakeServer("ok"));
    const QString inherited = text(runTask(absolute->send("tools/call", call("env", {{"name", "PATH"}}), 10s)));
    EXPECT_EQ(inherited, MCPProcessEnvironment::curatedPATH(qEnvironmentVariable("PATH"), std::nullopt));
    absolute->terminate();

    const QByteArray logText = log();
    EXPECT_EQ(logText.count("uses a relative path"), 1) << logText.constData();
    EXPECT_TRUE(logText.contains("QNMCP: command 'node' uses a relative path"));
    EXPECT_FALSE(logText.contains(secret.toUtf8()));
    // Dated lines: "[2026-03-05 14:07:09 +0000] ..."
    EXPECT_TRUE(QRegularExpression(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000\] QNMCP: )")
                    .match(QString::fromUtf8(logText))
                    .hasMatch())
        << logText.constData();
    EXPECT_EQ(test::fileMode(options_.logPath), 0600);
}

TEST_F(StdioTransportChild, IdsRiseByOneFromOneFailedRequestsIncluded) {
    auto transport = start(test::fakeServer("ok"), {{"FAKE_RECORD", recordPath()}});
    EXPECT_EQ(transport->nextID(), 1);
    runTask(transport->send("tools/list", std::nullopt, 10s));
    EXPECT_THROW(runTask(transport->send("tools/call", call("hang"), 50ms)), MCPError);
    transport->sendNotification("notifications/initialized");
    runTask(transport->send("tools/call", call("echo"), 10s));
    EXPECT_EQ(transport->nextID(), 4);
    transport->terminate();
    ASSERT_TRUE(test::allChildrenExited());

    const QList<QByteArray> lines = test::readAll(recordPath()).split('\n');
    ASSERT_GE(lines.size(), 4);
    QList<QJsonValue> ids;
    for (int i = 0; i < 4; ++i) ids.append(QJsonDocument::fromJson(lines[i]).object().value("id"));
    EXPECT_EQ(ids, (QList<QJsonValue>{1, 2, QJsonValue(QJsonValue::Undefined), 3}));
    EXPECT_EQ(QJsonDocument::fromJson(lines[2]).object(),
              (QJsonObject{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}));
}

TEST_F(StdioTransportChild, RoutesConcurrentRepliesByIdAndDropsLateOnes) {
    auto transport = start(test::fakeServer("ok"));
    // The slow request is answered after the fast one.
    auto slow = transport->send("tools/call", call("late", {{"ms", 300}}), 10s);
    const QByteArray fast = runTask(transport->send("tools/call", call("echo", {{"text", "quick"}}), 10s));
    EXPECT_EQ(text(fast), R"({"text":"quick"})");
    EXPECT_EQ(text(runTask(std::move(slow))), "late");

    // A reply that comes after its request gave up does not answer the next request.
    const MCPError timedOut =
        test::mcpErrorOf([&] { runTask(transport->send("tools/call", call("late", {{"ms", 200}}), 50ms)); });
    EXPECT_EQ(timedOut.kind(), MCPError::Kind::Timeout);
    EXPECT_EQ(timedOut.message(), "MCP request timed out");
    test::spin(300);
    EXPECT_EQ(text(runTask(transport->send("tools/call", call("echo", {{"n", 2}}), 10s))), R"({"n":2})");
    EXPECT_TRUE(log().contains("timed out after 50 ms"));
}

TEST_F(StdioTransportChild, SurvivesNoisyAndOddlyFramedOutput) {
    for (const char* mode : {"garbage", "split", "stderr-flood"}) {
        auto transport = start(test::fakeServer(mode));
        const QJsonObject listed = parseJSONRPCResponse(runTask(transport->send("tools/list", std::nullopt, 10s)));
        EXPECT_EQ(listed.value("tools").toArray().size(), 11) << mode;
        const QByteArray echoed = runTask(transport->send("tools/call", call("echo", {{"text", "}{\"x"}}), 10s));
        EXPECT_EQ(text(echoed), R"({"text":"}{\"x"})") << mode;
        const QByteArray braces = runTask(transport->send("tools/call", call("braces"), 10s));
        EXPECT_EQ(text(braces), R"(a } b { c " } \ }} {{ "end)") << mode;
        transport->terminate();
    }
}

TEST_F(StdioTransportChild, AChildThatExitsFailsItsRequestsAtOnce) {
    // Exits before reading anything.
    auto early = start(test::fakeServer("exit-at-start"));
    QElapsedTimer clock;
    clock.start();
    const MCPError atStart =
        test::mcpErrorOf([&] { runTask(early->send("initialize", QJsonObject{}, 20s)); });
    EXPECT_EQ(atStart.kind(), MCPError::Kind::TransportError) << atStart.message().toStdString();
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_FALSE(early->isRunning());

    // Crashes while a call waits.
    auto crashing = start(test::fakeServer("ok"));
    auto waiting = crashing->send("tools/call", call("hang"), 20s);
    clock.restart();
    const MCPError crashed = test::mcpErrorOf([&] { runTask(crashing->send("tools/call", call("crash"), 20s)); });
    EXPECT_EQ(crashed.kind(), MCPError::Kind::TransportError);
    EXPECT_EQ(crashed.message(), "MCP server crashed");
    const MCPError alsoFailed = test::mcpErrorOf([&] { runTask(std::move(waiting)); });
    EXPECT_EQ(alsoFailed.message(), "MCP server crashed");
    EXPECT_LT(clock.elapsed(), 10000);
    // Later requests fail when written.
    const MCPError afterwards = test::mcpErrorOf([&] { runTask(crashing->send("tools/list", std::nullopt, 20s)); });
    EXPECT_EQ(afterwards.message(), "MCP server crashed");
    EXPECT_TRUE(log().contains("MCP server crashed"));
}

TEST_F(StdioTransportChild, CapsAReplyThatNeverCloses) {
    options_.maxReplyBytes = 256 * 1024;
    auto transport = start(test::fakeServer("ok"));
    const MCPError error =
        test::mcpErrorOf([&] { runTask(transport->send("tools/call", call("unterminated"), 20s)); });
    EXPECT_EQ(error.kind(), MCPError::Kind::MalformedResponse);
    EXPECT_EQ(error.message(), "Malformed response: reply larger than 262144 bytes");
    EXPECT_TRUE(log().contains("larger than 262144 bytes"));
    transport->terminate();
}

// A reply over the limit holds a reply-shaped object with its call's own id and records
// whose ids are those of another call still waiting: its call fails "reply larger than",
// the other call is answered by nothing inside it, and the server goes on answering.
TEST_F(StdioTransportChild, NothingInsideAnOversizedReplyAnswersACall) {
    options_.maxReplyBytes = 256 * 1024;
    auto transport = start(test::fakeServer("ok"));
    const qint64 waitingID = transport->nextID();
    auto waiting = transport->send("tools/call", call("hang"), 60s);
    const QJsonObject args{{"bytes", 1024 * 1024}, {"ids", QJsonArray{waitingID, waitingID + 1}}};
    const MCPError error =
        test::mcpErrorOf([&] { runTask(transport->send("tools/call", call("oversized", args), 20s)); });
    EXPECT_EQ(error.message(), "Malformed response: reply larger than 262144 bytes");
    EXPECT_EQ(text(runTask(transport->send("tools/call", call("echo", {{"text", "after"}}), 20s))),
              R"({"text":"after"})");
    transport->terminate();
    const MCPError stopped = test::mcpErrorOf([&] { runTask(std::move(waiting)); });
    EXPECT_EQ(stopped.message(), "MCP server stopped") << "a record inside the dropped reply answered it";
}

// A reply nested deeper than the framer follows in full holds, inside its arrays and
// after them, objects shaped as replies to its own call and to another call still
// waiting: its call fails with the reason, the other is answered by nothing inside it,
// and the server goes on answering. With a few bytes, and with 20 MB inside the arrays.
TEST_F(StdioTransportChild, NothingInsideAReplyNestedTooDeepAnswersACall) {
    auto transport = start(test::fakeServer("ok"));
    const qint64 waitingID = transport->nextID();
    auto waiting = transport->send("tools/call", call("hang"), 120s);
    for (const int filler : {0, 20'000'000}) {
        const QJsonObject args{{"depth", 5000}, {"filler", filler}, {"ids", QJsonArray{waitingID}}};
        const MCPError error =
            test::mcpErrorOf([&] { runTask(transport->send("tools/call", call("deep", args), 60s), 60000); });
        EXPECT_EQ(error.kind(), MCPError::Kind::MalformedResponse) << filler;
        EXPECT_EQ(error.message(), "Malformed response: reply nested deeper than 4096 levels") << filler;
        EXPECT_EQ(text(runTask(transport->send("tools/call", call("echo", {{"n", filler}}), 20s))),
                  QString(R"({"n":%1})").arg(filler));
    }
    EXPECT_TRUE(log().contains("nested deeper than 4096 levels"));
    transport->terminate();
    const MCPError stopped = test::mcpErrorOf([&] { runTask(std::move(waiting)); });
    EXPECT_EQ(stopped.message(), "MCP server stopped") << "an object inside the deep reply answered it";
}

// Log lines that carry a waiting call's id, a whole one and one past the size limit that
// the end of its line cuts off, answer and fail nothing: the call gets the reply after them.
TEST_F(StdioTransportChild, ALogLineWithTheCallsIdIsNoReply) {
    options_.maxReplyBytes = 256 * 1024;
    auto transport = start(test::fakeServer("ok"));
    const QByteArray reply =
        runTask(transport->send("tools/call", call("log-id", {{"bytes", 1024 * 1024}}), 20s), 30000);
    EXPECT_EQ(text(reply), "after the log");
    EXPECT_TRUE(log().contains("larger than 262144 bytes"));
    transport->terminate();
}

// The official SDK writes a reply's "id" last: a reply nested too deep or past the size
// limit fails its call at once with its cause, whatever the order of its members, and the
// server goes on answering.
TEST_F(StdioTransportChild, AGivenUpReplyFailsItsCallWhateverTheOrderOfItsMembers) {
    options_.maxReplyBytes = 256 * 1024;
    auto transport = start(test::fakeServer("ok"));
    for (const char* order : {"first", "last", "middle"}) {
        const MCPError deep = test::mcpErrorOf([&] {
            runTask(transport->send("tools/call", call("deep", {{"depth", 5000}, {"order", order}}), 120s), 120000);
        });
        EXPECT_EQ(deep.message(), "Malformed response: reply nested deeper than 4096 levels") << order;
        const MCPError large = test::mcpErrorOf([&] {
            runTask(transport->send("tools/call", call("oversized", {{"bytes", 1024 * 1024}, {"order", order}}), 120s),
                    120000);
        });
        EXPECT_EQ(large.message(), "Malformed response: reply larger than 262144 bytes") << order;
        EXPECT_EQ(text(runTask(transport->send("tools/call", call("echo", {{"text", order}}), 20s))),
                  QString(R"({"text":"%1"})").arg(order));
    }
    transport->terminate();
}

// Log lines that carry the call's id with an "error" text or a "result" answer nothing;
// the reply after them is taken.
TEST_F(StdioTransportChild, ALogLineWithAnErrorTextOrAResultIsNoReply) {
    auto transport = start(test::fakeServer("ok"));
    EXPECT_EQ(text(runTask(transport->send("tools/call", call("log-lines"), 20s))), "after the log lines");
    transport->terminate();
}

// Mid-call the server sends a ping, requests the client does not serve and a
// notification, and answers the call only once each request has its answer: ping gets an
// empty result, the others -32601 "Method not found", each with its id as it came; the
// notification gets none, and the server goes on answering.
TEST_F(StdioTransportChild, AnswersTheServersRequestsMidCall) {
    auto transport = start(test::fakeServer("ok"), {{"FAKE_RECORD", recordPath()}});
    const QByteArray reply = runTask(transport->send("tools/call", call("ask"), 20s));
    const QJsonArray answers = QJsonDocument::fromJson(text(reply).toUtf8()).array();
    const QJsonObject notFound{{"code", -32601}, {"message", "Method not found"}};
    QJsonArray expected{
        QJsonObject{{"jsonrpc", "2.0"}, {"id", "s1"}, {"result", QJsonObject{}}},
        QJsonObject{{"jsonrpc", "2.0"}, {"id", 41}, {"error", notFound}},
        QJsonObject{{"jsonrpc", "2.0"}, {"id", "s2"}, {"error", notFound}},
    };
    EXPECT_EQ(answers, expected);
    EXPECT_EQ(text(runTask(transport->send("tools/call", call("echo", {{"n", 2}}), 20s))), R"({"n":2})");
    transport->terminate();
    ASSERT_TRUE(test::allChildrenExited());
    // The server was sent the call, the three answers and the second call: nothing for
    // the notification.
    const QList<QByteArray> lines = test::readAll(recordPath()).trimmed().split('\n');
    EXPECT_EQ(lines.size(), 5) << test::readAll(recordPath()).constData();
}

namespace {

QStringList hostileServer(const QString& mode) {
    return {test::nodeProgram(), test::mcpTestData(QStringLiteral("hostile-server.js")), mode};
}

// The lines of the log, each checked to be one of the transport's dated lines of today's
// writing (none dressed up by a server) and no longer than the bound.
QStringList checkedLogLines(const QByteArray& log) {
    static const QRegularExpression dated(R"(^\[20\d\d-\d\d-\d\d \d\d:\d\d:\d\d \+0000\] )");
    QStringList lines;
    for (const QByteArray& bytes : log.split('\n')) {
        if (bytes.isEmpty()) continue;
        const QString line = QString::fromUtf8(bytes);
        EXPECT_TRUE(dated.match(line).hasMatch()) << line.left(200).toStdString();
        EXPECT_FALSE(line.startsWith("[2020-01-01")) << "a forged line: " << line.left(200).toStdString();
        EXPECT_LE(line.size(), 28 + kMaxLogLineChars) << line.left(200).toStdString();
        lines.append(line.mid(28));
    }
    return lines;
}

// The sum of the counts in the lines matching `pattern` (its first group is the count).
qint64 countsIn(const QStringList& lines, const QString& pattern) {
    const QRegularExpression re(pattern);
    qint64 sum = 0;
    for (const QString& line : lines) {
        const auto m = re.match(line);
        if (m.hasMatch()) sum += m.captured(1).toLongLong();
    }
    return sum;
}

}  // namespace

// A server answers initialize, stops reading and sends 60,000 pings, then 40 requests
// whose method ends in a line feed and a line dressed as a log line (200,000 characters
// long, and short), and exits: what reaches the log is a few lines, each of them one
// line, the server's text escaped and cut, the requests left unanswered counted.
TEST_F(StdioTransportChild, AServersFloodOfRequestsWithForgedMethodsLeavesAFewEscapedCountedLines) {
    const QString forgedTail = "\n[2020-01-01 00:00:00 +0000] QNMCP: forged line";
    const QString secret = "tok-9f8e7d6c5b4a";
    for (const int length : {200'000, 10}) {
        QFile::remove(options_.logPath);
        // The method also repeats a token the server was given.
        auto transport = start(hostileServer("flood"), {{"FORGED_LENGTH", QString::number(length)},
                                                        {"FLOOD_ECHO", "QN_TEST_SECRET"},
                                                        {"QN_TEST_SECRET", secret}});
        runTask(transport->send("initialize", QJsonObject{}, 20s));
        // The server floods at this request and exits; the request fails with its exit.
        const MCPError ended =
            test::mcpErrorOf([&] { runTask(transport->send("tools/list", std::nullopt, 120s), 120000); });
        EXPECT_EQ(ended.kind(), MCPError::Kind::TransportError) << ended.message().toStdString();
        ASSERT_TRUE(test::allChildrenExited());

        const QByteArray logText = log();
        EXPECT_LT(logText.size(), 4096) << logText.left(4096).constData();
        const QStringList lines = checkedLogLines(logText);
        EXPECT_LE(lines.size(), 8) << logText.constData();
        EXPECT_EQ(lines.filter("its request 'ping' was not answered").size(), 1) << logText.constData();
        // Pings answered until 1 MiB of answers waited: the others were counted.
        const qint64 pings = 1 + countsIn(lines, R"(; (\d+) more of its requests 'ping' were not answered$)");
        EXPECT_GT(pings, 20'000) << logText.constData();
        EXPECT_LE(pings, 60'000) << logText.constData();

        EXPECT_FALSE(logText.contains(secret.toUtf8()));
        const QString shown = logSafeText("[redacted]" + QString(length, 'x') + forgedTail);
        EXPECT_EQ(lines.filter("its request '" + shown + "' was not answered").size(), 1)
            << logText.constData();
        EXPECT_EQ(countsIn(lines, "; (\\d+) more of its requests '" + QRegularExpression::escape(shown) +
                                      "' were not answered$"),
                  39)
            << logText.constData();
        EXPECT_EQ(shown, length == 10
                             ? "[redacted]xxxxxxxxxx\\n[2020-01-01 00:00:00 +0000] QNMCP: forged line"
                             : "[redacted]" + QString(190, 'x') + "… (199857 more characters)");
    }
}

// Requests each with a method of its own are no run of repeats: the server is held to its
// budget of lines, then one line says the rest is dropped, and their number is written.
TEST_F(StdioTransportChild, AServersManyDistinctRequestsAreHeldToItsBudgetOfLines) {
    auto transport = start(hostileServer("flood"), {{"FLOOD_DISTINCT", "1"}, {"FLOOD_FORGED", "0"}});
    runTask(transport->send("initialize", QJsonObject{}, 20s));
    EXPECT_THROW(runTask(transport->send("tools/list", std::nullopt, 120s), 120000), MCPError);
    ASSERT_TRUE(test::allChildrenExited());
    const QByteArray logText = log();
    const QStringList lines = checkedLogLines(logText);
    const int budget = options_.logLimits.linesPerWindow;
    EXPECT_LE(lines.size(), budget + 2) << logText.right(2000).constData();
    EXPECT_LT(logText.size(), (budget + 2) * 200);
    EXPECT_EQ(lines.filter(QString("caused more than %1 lines of this log").arg(budget)).size(), 1);
    EXPECT_GT(countsIn(lines, R"(: (\d+) more of its lines were dropped$)"), 20'000)
        << logText.right(500).constData();
}

// While a 40 MB call is written to a server that reads it slowly, the server sends 20
// pings: each is answered once the call is out (none inside it), and nothing blames the
// server.
TEST_F(StdioTransportChild, PingsSentWhileALargeCallIsReadAreAnsweredBehindIt) {
    auto transport = start(hostileServer("slow-reader"));
    runTask(transport->send("initialize", QJsonObject{}, 20s));
    const QJsonObject args{{"blob", QString(40 * 1024 * 1024, 'a')}};
    const QByteArray reply = runTask(transport->send("tools/call", call("read", args), 120s), 120000);
    EXPECT_EQ(text(reply).toStdString(), "answered 20 of 20; 0 before its end");
    EXPECT_FALSE(log().contains("does not read its input")) << log().constData();
    transport->terminate();

    // Two calls of 20 MB made at once: the answers to the pings sent while the first is
    // read go before the second, never inside a call.
    auto twice = start(hostileServer("slow-reader"));
    runTask(twice->send("initialize", QJsonObject{}, 20s));
    const QJsonObject half{{"blob", QString(20 * 1024 * 1024, 'a')}};
    auto first = twice->send("tools/call", call("read", half), 120s);
    const QByteArray second = runTask(twice->send("tools/call", call("read", half), 120s), 120000);
    EXPECT_EQ(text(runTask(std::move(first))).toStdString(), "answered 20 of 20; 0 before its end");
    const QString secondText = text(second);
    const QRegularExpressionMatch m =
        QRegularExpression(R"(^answered 20 of 20; (\d+) before its end$)").match(secondText);
    ASSERT_TRUE(m.hasMatch()) << secondText.toStdString();
    EXPECT_GE(m.captured(1).toInt(), 1) << "the answers waited behind the second call";
    EXPECT_FALSE(log().contains("does not read its input")) << log().constData();
    twice->terminate();
}

// The control: a server that stops reading in the middle of a 40 MB call and floods with
// pings still gets no more than 1 MiB of answers queued behind the call, and the rest is
// one line and a count.
TEST_F(StdioTransportChild, AServerThatStopsReadingDuringALargeCallGetsBoundedAnswers) {
    auto transport = start(hostileServer("flood"), {{"FLOOD_FORGED", "0"}});
    runTask(transport->send("initialize", QJsonObject{}, 20s));
    const QJsonObject args{{"blob", QString(40 * 1024 * 1024, 'a')}};
    EXPECT_THROW(runTask(transport->send("tools/call", call("read", args), 120s), 120000), MCPError);
    ASSERT_TRUE(test::allChildrenExited());
    const QByteArray logText = log();
    const QStringList lines = checkedLogLines(logText);
    EXPECT_EQ(lines.filter("its request 'ping' was not answered").size(), 1) << logText.constData();
    // At most 1 MiB of answers (some 38 bytes each) waited behind the call.
    const qint64 unanswered =
        1 + countsIn(lines, R"(; (\d+) more of its requests 'ping' were not answered$)");
    EXPECT_GT(unanswered, 60'000 - (1024 * 1024 + 64 * 1024) / 30) << logText.constData();
    EXPECT_LE(unanswered, 60'000) << logText.constData();
}

// A server runs in a process group of its own: ended, or ending by itself, it takes what
// it started with it, also a grandchild that ignores SIGTERM.
TEST_F(StdioTransportChild, AServersGroupEndsWithIt) {
    options_.terminateGrace = 200ms;
    for (const bool endsByItself : {false, true}) {
        SCOPED_TRACE(endsByItself ? "the server exits" : "the server is ended");
        const QString pidFile = dir_.filePath(endsByItself ? "exits.pid" : "ended.pid");
        const QString script =
            "trap '' TERM\n"
            "sleep 3600 </dev/null >/dev/null 2>&1 &\n"
            "echo $! > \"$1\"\n" +
            QString(endsByItself ? "exit 0\n" : "exec sleep 3600\n");
        auto transport = start({"/bin/sh", "-c", script, "server", pidFile});
        ASSERT_TRUE(test::waitUntil([&] { return test::readAll(pidFile).endsWith('\n'); }, 20000));
        const pid_t grandchild = test::readAll(pidFile).trimmed().toInt();
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, grandchild, 0));
        ASSERT_GE(fd, 0);
        if (!endsByItself) transport->terminate();
        transport.reset();
        EXPECT_TRUE(test::allChildrenExited());
        EXPECT_TRUE(test::waitUntil(
            [&] {
                pollfd ended{fd, POLLIN, 0};
                return ::poll(&ended, 1, 0) == 1;
            },
            10000))
            << "the grandchild outlived its server";
        ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        ::close(fd);
    }
}

TEST_F(StdioTransportChild, CancellationAndTerminationEndWaitingRequestsAtOnce) {
    auto transport = start(test::fakeServer("ok"));
    CancelToken cancel;
    QTimer::singleShot(50, [cancel]() mutable { cancel.cancel(); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(runTask(transport->send("tools/call", call("hang"), 20s, cancel)), CancelledError);
    EXPECT_LT(clock.elapsed(), 10000);
    // An already cancelled token sends nothing but still uses up an id.
    const qint64 before = transport->nextID();
    EXPECT_THROW(runTask(transport->send("tools/list", std::nullopt, 20s, cancel)), CancelledError);
    EXPECT_EQ(transport->nextID(), before + 1);
    // The transport is still usable.
    EXPECT_EQ(text(runTask(transport->send("tools/call", call("echo"), 10s))), "{}");

    auto waiting = transport->send("tools/call", call("hang"), 20s);
    transport->terminate();
    const MCPError stopped = test::mcpErrorOf([&] { runTask(std::move(waiting)); });
    EXPECT_EQ(stopped.message(), "MCP server stopped");
    EXPECT_THROW(transport->sendNotification("notifications/initialized"), MCPError);
    runTask(transport->waitForExit());
    EXPECT_FALSE(transport->isRunning());
}

TEST_F(StdioTransportChild, KillsAChildThatIgnoresTerminate) {
    const QString pidFile = dir_.filePath("pid");
    auto transport = start(test::fakeServer("ignore-term"), {{"FAKE_PIDFILE", pidFile}});
    runTask(transport->send("tools/list", std::nullopt, 10s));
    const pid_t pid = test::readAll(pidFile).toInt();
    ASSERT_GT(pid, 0);
    transport->terminate();
    transport.reset();  // the child outlives its transport until it has exited
    EXPECT_TRUE(test::allChildrenExited());
    EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace qn
