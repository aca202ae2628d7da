/*
 * Pins the stored JSON form of a card body in both directions. bodyJSON and blockJSONBytes write
 * it, and their output is compared byte for byte; blocks() reads it from bytes or from a QString
 * and throws BodyDecodeError if it can't accept the body. Reading forgives some things, such as
 * unknown members or a payload that isn't a string, but a single bad block refuses the whole body.
 * Later tests send lists through both directions, then try deep nesting, large bodies and several
 * threads at once.
 */
#include <gtest/gtest.h>

#include <QThread>

#include "blocks/Block.h"

namespace qn {
namespace {

// The defaults leave artifact and metadata absent, which is not the same as passing QString("") or
// BlockMetadata{}. Many rows below depend on that difference.
Block mk(QString id, BlockType type, BlockData data, std::optional<QString> artifact = std::nullopt,
         std::optional<BlockMetadata> meta = std::nullopt) {
    return Block{std::move(id), type, std::move(data), std::move(artifact), std::move(meta)};
}

// The conversion keeps the bytes, embedded NULs included, and lets a failed comparison print them
// as text.
std::string show(const QByteArray& b) { return b.toStdString(); }

// --- writing ---------------------------------------------------------------------------

TEST(CardBodyJson, WritesTheStoredByteForm) {
    struct Case {
        const char* name;
        QList<Block> list;
        QByteArray expected;
    };
    const Case cases[] = {
        {"empty list", {}, "[]"},
        {"text", {mk("01A", BlockType::Text, BlockData::text("hello"))},
         R"([{"id":"01A","type":"text","data":"hello"}])"},
        {"empty payload is null", {mk("d", BlockType::Divider, BlockData::empty())},
         R"([{"id":"d","type":"divider","data":null}])"},
        {"empty text stays a string", {mk("t", BlockType::Text, BlockData::text(""))},
         R"([{"id":"t","type":"text","data":""}])"},
        {"all five members in order",
         {mk("a1", BlockType::Audio, BlockData::text("x"), QString("art-1"),
             BlockMetadata{{"zeta", "1"}, {"duration_ms", "1500"}})},
         R"([{"id":"a1","type":"audio","data":"x","artifactID":"art-1","metadata":{"duration_ms":"1500","zeta":"1"}}])"},
        {"empty artifact id and empty metadata are written",
         {mk("p", BlockType::Photo, BlockData::empty(), QString(""), BlockMetadata{})},
         R"([{"id":"p","type":"photo","data":null,"artifactID":"","metadata":{}}])"},
        {"slash escaped everywhere",
         {mk("a/b", BlockType::UrlIngest, BlockData::text("https://x.org/p"), QString("c/d"),
             BlockMetadata{{"url/key", "e/f"}})},
         R"([{"id":"a\/b","type":"url_ingest","data":"https:\/\/x.org\/p","artifactID":"c\/d","metadata":{"url\/key":"e\/f"}}])"},
        {"escapes and UTF-8",
         {mk("q", BlockType::LlmReply, BlockData::text(QString::fromUtf8("\"K\xC3\xB6ln\"\\\n\t\x01 \xE2\x86\x92 \xF0\x9F\x98\x80")))},
         "[{\"id\":\"q\",\"type\":\"llm_reply\",\"data\":\"\\\"K\xC3\xB6ln\\\"\\\\\\n\\t\\u0001 \xE2\x86\x92 \xF0\x9F\x98\x80\"}]"},
        {"two blocks in card order",
         {mk("2", BlockType::Log, BlockData::text("b")), mk("1", BlockType::Map, BlockData::empty())},
         R"([{"id":"2","type":"log","data":"b"},{"id":"1","type":"map","data":null}])"},
    };
    for (const Case& c : cases) {
        // An exact comparison, so a change in spacing, member order or escaping fails even if the
        // JSON means the same.
        EXPECT_EQ(show(bodyJSON(c.list).toUtf8()), show(c.expected)) << c.name;
    }
}

TEST(CardBodyJson, OneBlockElementForm) {
    const Block b = mk("x", BlockType::Summary, BlockData::text("s/t"), QString("a"), BlockMetadata{{"k", "v"}});
    EXPECT_EQ(show(blockJSONBytes(b)), R"({"id":"x","type":"summary","data":"s\/t","artifactID":"a","metadata":{"k":"v"}})");
    // Ties the two writers together: a body with one block is that block's bytes between brackets.
    // Changing the form in one of them alone fails here.
    EXPECT_EQ(bodyJSON({b}).toUtf8(), "[" + blockJSONBytes(b) + "]");
}

// --- reading ---------------------------------------------------------------------------

TEST(CardBodyJson, ReadsWhatTheRulesAllow) {
    struct Case {
        const char* name;
        QByteArray json;
        QList<Block> expected;
    };
    // The data member has to be there, but only a string gives text; null, numbers, booleans,
    // arrays and objects all read as an empty payload. For artifactID and metadata, null means
    // absent, whereas {} is metadata that is present and empty. The row with "1. .5 a.b" matters
    // for number checks: a scan for badly formed numbers must not trip over points inside a
    // string. An escaped NUL stays in the text and doesn't end it.
    const Case cases[] = {
        {"empty array", "[]", {}},
        {"blank around", " \n[ ]\t\r\n ", {}},
        {"data null", R"([{"id":"a","type":"text","data":null}])", {mk("a", BlockType::Text, BlockData::empty())}},
        {"data number", R"([{"id":"a","type":"text","data":5}])", {mk("a", BlockType::Text, BlockData::empty())}},
        {"data bool", R"([{"id":"a","type":"text","data":true}])", {mk("a", BlockType::Text, BlockData::empty())}},
        {"data array", R"([{"id":"a","type":"text","data":["x"]}])", {mk("a", BlockType::Text, BlockData::empty())}},
        {"data object", R"([{"id":"a","type":"text","data":{"x":"y"}}])", {mk("a", BlockType::Text, BlockData::empty())}},
        {"data number forms", R"([{"id":"a","type":"text","data":-0.5e+3,"e":[0,1.25,2E-2,-0]}])",
         {mk("a", BlockType::Text, BlockData::empty())}},
        {"points inside strings are text", R"([{"id":".","type":"text","data":"1. .5 a.b"}])",
         {mk(".", BlockType::Text, BlockData::text("1. .5 a.b"))}},
        {"data empty string", R"([{"id":"a","type":"text","data":""}])", {mk("a", BlockType::Text, BlockData::text(""))}},
        {"any id text", R"([{"id":"","type":"ansi","data":"x"}])", {mk("", BlockType::Ansi, BlockData::text("x"))}},
        {"artifact null", R"([{"id":"a","type":"photo","data":null,"artifactID":null}])",
         {mk("a", BlockType::Photo, BlockData::empty())}},
        {"artifact text", R"([{"id":"a","type":"photo","data":null,"artifactID":"f"}])",
         {mk("a", BlockType::Photo, BlockData::empty(), QString("f"))}},
        {"metadata null", R"([{"id":"a","type":"map","data":null,"metadata":null}])",
         {mk("a", BlockType::Map, BlockData::empty())}},
        {"metadata empty", R"([{"id":"a","type":"map","data":null,"metadata":{}}])",
         {mk("a", BlockType::Map, BlockData::empty(), std::nullopt, BlockMetadata{})}},
        {"metadata strings", R"([{"id":"a","type":"map","data":null,"metadata":{"lat":"52.5","pin":"true"}}])",
         {mk("a", BlockType::Map, BlockData::empty(), std::nullopt, BlockMetadata{{"lat", "52.5"}, {"pin", "true"}})}},
        {"members in any order, extras ignored",
         R"([{"extra":[1,{"deep":null}],"metadata":{"k":"v"},"data":"d","artifactID":"r","type":"draft_log","id":"i"}])",
         {mk("i", BlockType::DraftLog, BlockData::text("d"), QString("r"), BlockMetadata{{"k", "v"}})}},
        {"escaped slash", R"([{"id":"a\/b","type":"text","data":"a\/b"}])", {mk("a/b", BlockType::Text, BlockData::text("a/b"))}},
        {"escapes", R"([{"id":"e","type":"text","data":"\u00e9\ud83d\ude00\u0000\n\""}])",
         {mk("e", BlockType::Text, BlockData::text(QString::fromUtf8("\xC3\xA9\xF0\x9F\x98\x80") + QChar(0) + "\n\""))}},
        {"raw UTF-8", "[{\"id\":\"u\",\"type\":\"text\",\"data\":\"K\xC3\xB6ln \xE2\x86\x92\"}]",
         {mk("u", BlockType::Text, BlockData::text(QString::fromUtf8("K\xC3\xB6ln \xE2\x86\x92")))}},
        {"order kept",
         R"([{"id":"3","type":"log","data":"c"},{"id":"1","type":"divider","data":null},{"id":"2","type":"parallel","data":"p"}])",
         {mk("3", BlockType::Log, BlockData::text("c")), mk("1", BlockType::Divider, BlockData::empty()),
          mk("2", BlockType::Parallel, BlockData::text("p"))}},
    };
    for (const Case& c : cases) {
        // Catching the exception here names the row that failed and lets the remaining rows run.
        try {
            EXPECT_EQ(blocks(c.json), c.expected) << c.name;
            // Both overloads have to accept the same input and give the same blocks.
            EXPECT_EQ(blocks(QString::fromUtf8(c.json)), c.expected) << c.name;
        } catch (const BodyDecodeError& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

// Loading and saving reduces a body to the members a Block holds. The unknown member has no field
// to live in, and null metadata was read as absent, so neither is written back.
TEST(CardBodyJson, ExtraMembersAreGoneAfterTheNextSave) {
    const QList<Block> list = blocks(QByteArray(R"([{"id":"a","type":"text","data":"x","extra":1,"metadata":null}])"));
    EXPECT_EQ(show(bodyJSON(list).toUtf8()), R"([{"id":"a","type":"text","data":"x"}])");
}

// Each row has to throw; there is no partial result for a caller to pick up. The rows cover text
// that isn't JSON, JSON of the wrong shape, and members of the wrong type.
TEST(CardBodyJson, RefusesInvalidBodiesAsAWhole) {
    // A valid block placed ahead of a broken element, to show that blocks already read are not
    // returned.
    const QByteArray good = R"({"id":"ok","type":"text","data":"fine"})";
    struct Case {
        const char* name;
        QByteArray json;
        bool bytesOnly = false;  // not representable as a QString
    };
    // The text rules hold for the whole document, not just for members that are used: a raw tab, a
    // lone surrogate or a number like "1." is refused inside an ignored member too. Surrogate
    // escapes must come as a high one directly followed by a low one. The NUL row passes its
    // length of 38 because a QByteArray built from the bare literal would end at the NUL, after
    // nine bytes, and merely repeat the truncated case.
    const Case cases[] = {
        {"empty text", ""},
        {"blank", "  \n"},
        {"not JSON", "hello"},
        {"truncated", R"([{"id":"a","type":"text","data":"x")"},
        {"truncated string", R"([{"id":"a","type":"text","data":"x)"},
        {"trailing garbage", "[] x"},
        {"two documents", "[][]"},
        {"trailing comma", "[" + good + ",]"},
        {"top level object", good},
        {"top level string", R"("[]")"},
        {"top level null", "null"},
        {"element is a number", "[" + good + ",1]"},
        {"element is null", "[null]"},
        {"element is an array", "[[]]"},
        {"element is a string", R"(["text"])"},
        {"missing id", R"([{"type":"text","data":"x"}])"},
        {"id null", R"([{"id":null,"type":"text","data":"x"}])"},
        {"id number", R"([{"id":5,"type":"text","data":"x"}])"},
        {"missing type", R"([{"id":"a","data":"x"}])"},
        {"type number", R"([{"id":"a","type":0,"data":"x"}])"},
        {"type null", R"([{"id":"a","type":null,"data":"x"}])"},
        {"unknown type", "[" + good + R"(,{"id":"a","type":"no_such_type","data":"x"}])"},
        {"wrong case type", R"([{"id":"a","type":"Text","data":"x"}])"},
        {"camel-case type", R"([{"id":"a","type":"llmReply","data":"x"}])"},
        {"missing data", "[" + good + R"(,{"id":"a","type":"text"}])"},
        {"artifact number", R"([{"id":"a","type":"photo","data":null,"artifactID":7}])"},
        {"artifact bool", R"([{"id":"a","type":"photo","data":null,"artifactID":false}])"},
        {"artifact object", R"([{"id":"a","type":"photo","data":null,"artifactID":{}}])"},
        {"metadata array", R"([{"id":"a","type":"map","data":null,"metadata":[]}])"},
        {"metadata string", R"([{"id":"a","type":"map","data":null,"metadata":"k=v"}])"},
        {"metadata number value", R"([{"id":"a","type":"map","data":null,"metadata":{"k":"v","n":1}}])"},
        {"metadata bool value", R"([{"id":"a","type":"map","data":null,"metadata":{"k":true}}])"},
        {"metadata null value", R"([{"id":"a","type":"map","data":null,"metadata":{"k":null}}])"},
        {"metadata nested value", R"([{"id":"a","type":"map","data":null,"metadata":{"k":{}}}])"},
        {"invalid UTF-8", "[{\"id\":\"a\",\"type\":\"text\",\"data\":\"\xff\"}]", true},
        {"overlong UTF-8", "[{\"id\":\"a\",\"type\":\"text\",\"data\":\"\xc0\xaf\"}]", true},
        {"encoded surrogate", "[{\"id\":\"a\",\"type\":\"text\",\"data\":\"\xed\xa0\x80\"}]", true},
        {"raw line feed in a string", "[{\"id\":\"a\",\"type\":\"text\",\"data\":\"a\nb\"}]"},
        {"raw tab in an ignored member", "[{\"id\":\"a\",\"type\":\"text\",\"data\":\"x\",\"e\":\"\t\"}]"},
        {"raw NUL in a string", QByteArray("[{\"id\":\"a\0\",\"type\":\"text\",\"data\":\"x\"}]", 38)},
        {"lone high surrogate escape", R"([{"id":"a","type":"text","data":"x\ud83dy"}])"},
        {"lone low surrogate escape", R"([{"id":"a","type":"text","data":"\ude00"}])"},
        {"reversed surrogate escapes", R"([{"id":"a","type":"text","data":"\ude00\ud83d"}])"},
        {"high surrogate at string end", R"([{"id":"a","type":"text","data":"\ud83d"}])"},
        {"lone surrogate in an ignored member", R"([{"id":"a","type":"text","data":"x","extra":"\udfff"}])"},
        {"lone surrogate in a key", R"([{"id":"a","type":"map","data":null,"metadata":{"\ud800":"v"}}])"},
        {"unknown escape", R"([{"id":"a","type":"text","data":"\x"}])"},
        {"unknown escape in a key", R"([{"id":"a","type":"text","data":"x","\q":1}])"},
        {"short unicode escape", R"([{"id":"a","type":"text","data":"\u12"}])"},
        {"bad escape after an escaped NUL", R"([{"id":"a","type":"text","data":"\u0000\a"}])"},
        {"single quotes", R"([{'id':'a','type':'text','data':'x'}])"},
        {"number without integer part", R"([{"id":"a","type":"text","data":.5}])"},
        {"number ending in a point", R"([{"id":"a","type":"text","data":"x","extra":[1.]}])"},
        {"point before an exponent", R"([{"id":"a","type":"text","data":1.e5}])"},
        {"negative number without integer part", R"([{"id":"a","type":"text","data":-.5}])"},
        {"leading zero", R"([{"id":"a","type":"text","data":01}])"},
    };
    for (const Case& c : cases) {
        try {
            const QList<Block> got = blocks(c.json);
            // Reached only if nothing was thrown; the number of blocks shows how much was let
            // through.
            ADD_FAILURE() << c.name << ": decoded " << got.size() << " blocks";
        } catch (const BodyDecodeError& e) {
            // The error must also carry a message, not just have the right type.
            EXPECT_FALSE(e.message().isEmpty()) << c.name;
        }
        // QString::fromUtf8 replaces invalid bytes with U+FFFD. Those rows would then be valid
        // JSON with an odd character in it, and the QString overload would have nothing to refuse.
        if (!c.bytesOnly) {
            EXPECT_THROW(blocks(QString::fromUtf8(c.json)), BodyDecodeError) << c.name;
        }
    }
}

TEST(CardBodyJson, EscapedBackslashBeforeUIsNotASurrogateEscape) {
    // "\\ud800" is a backslash followed by the letters "ud800", not an escape.
    const QList<Block> list = blocks(QByteArray(R"([{"id":"a","type":"text","data":"\\ud800 \\\ud83d\ude00"}])"));
    // Ends the test before list[0] is read from an empty list.
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].data.textValue(), QString::fromUtf8("\\ud800 \\\xF0\x9F\x98\x80"));
}

// --- round trip --------------------------------------------------------------------------

TEST(CardBodyJson, EveryKindRoundTrips) {
    // Each kind gets four blocks, whether or not the payload suits it: plain text, an empty
    // payload, optional members that are present but empty, and all members filled with awkward
    // text. The last one includes an empty metadata key and a key with a quote, a slash and a
    // backslash. With 22 kinds that makes 88 blocks.
    QList<Block> list;
    int n = 0;
    for (BlockType t : allBlockTypes()) {
        const QString id = QStringLiteral("01HX%1").arg(n++);
        list.append(mk(id + "a", t, BlockData::text(QString::fromUtf8("line/1\nline \xE2\x86\x92 2 \"q\""))));
        list.append(mk(id + "b", t, BlockData::empty()));
        list.append(mk(id + "c", t, BlockData::text(""), QString(""), BlockMetadata{}));
        list.append(mk(id + "d", t, BlockData::text("{\"json\":[1,2]}"), QString("01ART/x"),
                       BlockMetadata{{"stop_count", "2"}, {"k\"/\\", QString::fromUtf8("\xF0\x9F\x98\x80")},
                                     {"", ""}}));
    }
    const QString body = bodyJSON(list);
    const QList<Block> back = blocks(body);
    // The loop below indexes both lists, so a difference in length has to stop the test.
    ASSERT_EQ(back.size(), list.size());
    for (qsizetype i = 0; i < list.size(); ++i) EXPECT_EQ(back[i], list[i]) << i;
    // Writing the decoded list must give the very same string, so loading and saving again doesn't
    // alter a body.
    EXPECT_EQ(bodyJSON(back), body);
}

TEST(CardBodyJson, ControlCharactersRoundTrip) {
    QString all;
    // All 128 ASCII characters, which takes in NUL, quote, backslash and slash, the ones that
    // escaping can get wrong.
    for (char16_t c = 0; c < 0x80; ++c) all += QChar(c);
    // U+FFFF is a noncharacter but not a surrogate, so it has to survive like any other character.
    // The same goes for the line separator U+2028 added next.
    all += QChar(0xFFFF);
    all += QChar(0x2028);
    // The same string is used as id, data, artifact id, metadata key and metadata value, so every
    // place that writes free text is tested for escaping.
    const QList<Block> list{mk(all, BlockType::Text, BlockData::text(all), all, BlockMetadata{{all, all}})};
    EXPECT_EQ(blocks(bodyJSON(list)), list);
}

// --- large and hostile input ------------------------------------------------------------

TEST(CardBodyJson, DeepNestingFailsCleanlyOrDecodes) {
    // Nesting inside an ignored payload within the parser's limit decodes.
    const QByteArray shallow = "[{\"id\":\"a\",\"type\":\"text\",\"data\":" + QByteArray(500, '[') +
                               QByteArray(500, ']') + "}]";
    const QList<Block> ok = blocks(shallow);
    ASSERT_EQ(ok.size(), 1);
    // The nested arrays are valid JSON but not a string, so they read as an empty payload.
    EXPECT_TRUE(ok[0].data.isEmpty());

    // Both depths must end in the normal exception, not in an exhausted call stack. The first body
    // is closed properly, so depth is the only thing wrong with it. The two after it are never
    // closed, and the one made of '{' is already invalid at its second character, where a key
    // should stand.
    for (int depth : {5000, 200000}) {
        const QByteArray deep = "[{\"id\":\"a\",\"type\":\"text\",\"data\":" + QByteArray(depth, '[') +
                                QByteArray(depth, ']') + "}]";
        EXPECT_THROW(blocks(deep), BodyDecodeError) << depth;
        EXPECT_THROW(blocks(QByteArray(depth, '[')), BodyDecodeError) << depth;
        EXPECT_THROW(blocks(QByteArray(depth, '{')), BodyDecodeError) << depth;
    }
}

TEST(CardBodyJson, LargeBodiesDecodeWhole) {
    // One 24 MB text block.
    QString big(24 * 1024 * 1024, QChar(u'x'));
    // One slash makes the writer escape something, so the stored text is a byte longer than the
    // original and the reader has to undo it.
    big[5] = u'/';
    const QList<Block> one{mk("big", BlockType::FileImport, BlockData::text(big))};
    const QList<Block> oneBack = blocks(bodyJSON(one));
    ASSERT_EQ(oneBack.size(), 1);
    // Compared on its own so that a cut text shows up as two numbers.
    EXPECT_EQ(oneBack[0].data.textValue().size(), big.size());
    EXPECT_EQ(oneBack, one);

    // Many small blocks, the last one broken: nothing is returned.
    QList<Block> many;
    for (int i = 0; i < 50000; ++i) many.append(mk(QString::number(i), BlockType::Text, BlockData::text("t")));
    QByteArray body = bodyJSON(many).toUtf8();
    EXPECT_EQ(blocks(body).size(), many.size());
    // Removes the closing bracket, leaving 50000 valid blocks in an array that never ends.
    body.chop(1);
    EXPECT_THROW(blocks(body), BodyDecodeError);
    // Builds on the chopped body: the array is closed again and the JSON is well formed, so this
    // time the refusal comes from the unknown type "zz" in the last block.
    body.append(",{\"id\":\"z\",\"type\":\"zz\",\"data\":null}]");
    EXPECT_THROW(blocks(body), BodyDecodeError);
}

TEST(CardBodyJson, ConcurrentCallsAgree) {
    QList<Block> list;
    // The 22 in the index is the number of kinds, so 200 blocks go through them nine times and
    // then take the first two again. It must not exceed the size of that list.
    for (int i = 0; i < 200; ++i)
        list.append(mk(QString::number(i), allBlockTypes()[i % 22], BlockData::text("a/b"), QString("r"),
                       BlockMetadata{{"k", QString::number(i)}}));
    const QString body = bodyJSON(list);
    // Atomic because four threads may count at the same time. They only count, and the check is
    // made once on the test's own thread.
    std::atomic<int> mismatches{0};
    QList<QThread*> threads;
    for (int t = 0; t < 4; ++t) {
        // The lambda captures by reference, so body and mismatches must outlive the threads; the
        // wait below sees to that. Together the threads make 4 times 50, or 200, round trips over
        // one shared string.
        threads.append(QThread::create([&] {
            for (int i = 0; i < 50; ++i) {
                // Comparing with the original string works because writing a decoded body gives
                // back the same text.
                if (bodyJSON(blocks(body)) != body) ++mismatches;
            }
        }));
        threads.back()->start();
    }
    for (QThread* t : threads) {
        // Waiting comes before deleting, since destroying a QThread that is still running aborts
        // the program. It also means that the count is final when it is read.
        t->wait();
        delete t;
    }
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace qn
