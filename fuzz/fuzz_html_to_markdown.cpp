// libFuzzer target for the HTML to Markdown conversion. The first input byte picks how
// the rest becomes text (UTF-8, or raw UTF-16 so that lone surrogates are reachable).
// On inputs small enough for the plain ICU reading the two must agree exactly.
//   bash scripts/fuzz.sh fuzz_html_to_markdown -max_total_time=60

#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ingest/HtmlToMarkdown.h"
#include "ingest/HtmlToMarkdownReference.h"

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
    const QString fast = qn::htmlToMarkdown(text);
    if (text.size() <= 1024) {
        const QString plain = qn::test::reference::htmlToMarkdown(text);
        if (fast != plain) {
            std::fprintf(stderr, "fuzz_html_to_markdown: differs from the plain reading\ninput: %s\nplain: %s\nfast:  %s\n",
                         text.toUtf8().constData(), plain.toUtf8().constData(), fast.toUtf8().constData());
            std::abort();
        }
    }
    return 0;
}
