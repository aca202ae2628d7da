#pragma once

// The console output of a benchmark run, then the program's own table of ratios. Each
// benchmark's figure is its real time (or its CPU time, for work on one thread that a
// busy machine should not blur): the median when --benchmark_repetitions asks for
// several runs, else its one run.

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qn::bench {

class FigureReporter : public benchmark::ConsoleReporter {
public:
    enum class Clock { real, cpu };

    // `table` prints the program's ratios once every benchmark has run.
    explicit FigureReporter(std::function<void(const FigureReporter&)> table, Clock clock = Clock::real)
        : table_(std::move(table)), clock_(clock) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                medians_[r.run_name.function_name + r.run_name.args] = figure(r);
            } else if (r.run_type == Run::RT_Iteration && !medians_.count(r.run_name.function_name + r.run_name.args)) {
                times_[r.benchmark_name()] = figure(r);
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        table_(*this);
    }

    // The time of the first figure whose name holds `name` (a median first), in the
    // benchmark's unit; 0 when none ran.
    double time(const std::string& name) const {
        for (const auto* figures : {&medians_, &times_}) {
            for (const auto& [key, value] : *figures) {
                if (key.find(name) != std::string::npos) return value;
            }
        }
        return 0.0;
    }

private:
    double figure(const Run& r) const { return clock_ == Clock::cpu ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime(); }

    std::function<void(const FigureReporter&)> table_;
    Clock clock_;
    std::map<std::string, double> medians_;
    std::map<std::string, double> times_;
};

// The usual main of a benchmark program whose figures end in `table`.
inline int runBenchmarks(int argc, char** argv, std::function<void(const FigureReporter&)> table,
                         FigureReporter::Clock clock = FigureReporter::Clock::real) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FigureReporter reporter(std::move(table), clock);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace qn::bench
