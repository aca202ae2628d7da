// libFuzzer target for the inline action tag parser. The first input byte picks how the
// rest becomes text (UTF-8, or raw UTF-16 so that lone surrogates are reachable). Every
// result must be well-formed, and on inputs small enough for the quadratic plain
// reading the two must agree exactly.
//   bash scripts/fuzz.sh fuzz_dsl_parser -max_total_time=30

#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "agent/DslReferenceParser.h"
#include "agent/tags/InlineDSLParser.h"

namespace {

[[noreturn]] void fail(const char* what, const QString& text) {
    std::fprintf(stderr, "fuzz_dsl_parser: %s\ninput: %s\n", what, text.toUtf8().constData());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QString text;
    if (size > 0) {
        const char* rest = reinterpret_cast<const char*>(data + 1);
        const qsizetype restSize = static_cast<qsizetype>(size - 1);
        if (data[0] & 1) {
            text = QString(reinterpret_cast<const QChar*>(rest), restSize / 2);  // copies; alignment-safe
        } else {
            text = QString::fromUtf8(rest, restSize);
        }
    }

    const QList<qn::DSLAction> actions = qn::InlineDSLParser::parse(text);
    qsizetype last = 0;
    for (const qn::DSLAction& a : actions) {
        if (a.range.start < last || a.range.end <= a.range.start || a.range.end > text.size())
            fail("range out of order or out of bounds", text);
        if (text[a.range.start] != u'<' || text[a.range.end - 1] != u'>') fail("range does not cover a tag", text);
        if (a.name.isEmpty()) fail("empty action name", text);
        last = a.range.end;
    }
    if (text.size() <= 2048 && qn::test::reference::parse(text) != actions) fail("differs from the plain reading", text);
    return 0;
}
