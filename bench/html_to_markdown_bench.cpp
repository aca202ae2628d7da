// Speed of the HTML to Markdown conversion on generated pages of 1, 4 and 16 MB:
//   Article/N   pages like real articles: navigation, scripts, styles, tables, links,
//               headings, lists, inline styles, code and character references
//   Hostile/N   20000 unclosed <a href> and <script> openings spread over the page,
//               the input that makes lazy "up to the closing tag" matching quadratic
//   Strip*/N    a one-pass tag stripper over the same bytes (the floor)
// At the end each conversion is printed beside the stripper as a ratio, and the 16 MB
// CPU time beside the 4 MB CPU time (about 4x when the conversion is linear).
//
//   html_to_markdown_bench
//   html_to_markdown_bench --benchmark_filter=Hostile

#include <benchmark/benchmark.h>

#include <QString>
#include <cstdio>
#include <map>
#include <string>

#include "ingest/HtmlToMarkdown.h"

namespace {

QString articleChunk(int i) {
    return QStringLiteral(
               "<header><nav><a href=\"/\">Home</a> <a href=\"/blog\">Blog</a></nav></header>"
               "<script>window.dataLayer = window.dataLayer || []; function g(){ if (a < b) return; }</script>"
               "<style>.post > p { margin: 0 }</style><article><h2 id=\"s%1\">Section %1</h2>"
               "<p>Some <b>bold</b> and <em>emphasis</em> with <a class=\"x\" href=\"https://example.com/p/%1\">a "
               "link</a> &amp; <code>inline()</code> &mdash; more text here.</p>"
               "<ul><li>first</li><li>second &laquo;q&raquo;</li></ul>"
               "<table><tr><th>k</th><th>v</th></tr><tr><td>a</td><td>%1</td></tr></table>"
               "<pre><code class=\"lang-c\">int main() { return %1; }</code></pre>"
               "<blockquote>quoted</blockquote><hr/><div>tail<br/>line</div></article>"
               "<aside>related</aside><footer>&copy; 2025</footer>\n")
        .arg(i);
}

QString page(qsizetype units, bool hostile) {
    QString article;
    article.reserve(units + 4096);
    for (int i = 0; article.size() < units; ++i) article += articleChunk(i);
    if (!hostile) return article;
    // 20000 openings spread evenly, and no closing tag of their kinds anywhere after
    // (the page's own closings are misspelt), so every one of them stays open.
    const QString opening = QStringLiteral("<a href=\"/x\">open <script>var y = 1; ");
    const qsizetype step = article.size() / 20000;
    QString out;
    out.reserve(article.size() + 20000 * opening.size());
    for (int k = 0; k < 20000; ++k) {
        out += QStringView(article).mid(k * step, step);
        out += opening;
    }
    out += QStringView(article).mid(20000 * step);
    out.replace(QStringLiteral("</a>"), QStringLiteral("</ax>"));
    out.replace(QStringLiteral("</script>"), QStringLiteral("</scriptx>"));
    return out;
}

const QString& input(bool hostile, int megabytes) {
    static std::map<std::pair<bool, int>, QString> pages;
    auto& p = pages[{hostile, megabytes}];
    if (p.isEmpty()) p = page(qsizetype(megabytes) * 1024 * 1024 / 2, hostile);  // UTF-16: 2 bytes per unit
    return p;
}

QString stripTags(const QString& html) {
    QString out;
    out.reserve(html.size());
    bool inTag = false;
    for (const QChar c : html) {
        if (c == u'<') inTag = true;
        else if (c == u'>') inTag = false;
        else if (!inTag) out.append(c);
    }
    return out;
}

void run(benchmark::State& state, bool hostile, bool strip) {
    const QString& html = input(hostile, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QString out = strip ? stripTags(html) : qn::htmlToMarkdown(html);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * html.size() * 2);
}

void Article(benchmark::State& s) { run(s, false, false); }
void StripArticle(benchmark::State& s) { run(s, false, true); }
void Hostile(benchmark::State& s) { run(s, true, false); }
void StripHostile(benchmark::State& s) { run(s, true, true); }

BENCHMARK(StripArticle)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(Article)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(StripHostile)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(Hostile)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            figures_[run.benchmark_name()] = {run.GetAdjustedCPUTime(),
                                              run.counters.count("bytes_per_second")
                                                  ? run.counters.at("bytes_per_second").value / 1e6
                                                  : 0.0};
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n");
        for (const char* kind : {"Article", "Hostile"}) {
            for (int mb : {1, 4, 16}) {
                const std::string n = std::string(kind) + "/" + std::to_string(mb);
                const std::string s = std::string("Strip") + n;
                if (!figures_.count(n) || !figures_.count(s)) continue;
                std::printf("%-11s %8.1f MB/s   stripper %8.1f MB/s   conversion/stripper = 1/%.1f\n", n.c_str(),
                            figures_[n].mbps, figures_[s].mbps, figures_[s].mbps / figures_[n].mbps);
            }
            const std::string four = std::string(kind) + "/4", sixteen = std::string(kind) + "/16";
            if (figures_.count(four) && figures_.count(sixteen))
                std::printf("%-11s 16 MB time / 4 MB time = %.2f (linear: 4)\n", kind,
                            figures_[sixteen].time / figures_[four].time);
        }
    }

private:
    struct Figure {
        double time = 0;
        double mbps = 0;
    };
    std::map<std::string, Figure> figures_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
