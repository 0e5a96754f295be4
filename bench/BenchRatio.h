// A main for benchmarks that compare ours against an anchor: runs the benchmarks as
// usual, then prints, for each pair that ran, "ratio <ours> / <anchor> = r" from the
// time per iteration of the same run (above 1: ours is slower; CPU time, or real time
// for benchmarks measured in real time), the median when the run has repetitions. A
// pair may name a counter to compare instead of the time.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct BenchRatioPair {
    const char* ours;
    const char* anchor;
    const char* counter = nullptr;  // compare this counter rather than the time
};

class CBenchRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            // With repetitions the median stands for the benchmark.
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median)
                continue;
            Figures& figures = m_figures[run.run_name.str()];
            if (figures.median && !median)
                continue;
            figures.median = median;
            // Wall time for benchmarks that ask for it, otherwise the benchmark thread's
            // own time, which other processes on the machine do not inflate.
            // (A benchmark that times itself, manual_time, measures wall time too.)
            bool wall = run.run_name.str().find("real_time") != std::string::npos ||
                        run.run_name.str().find("manual_time") != std::string::npos;
            figures.time = wall ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
            for (const auto& [name, counter] : run.counters)
                figures.counters[name] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios(const std::vector<BenchRatioPair>& pairs) const {
        for (const BenchRatioPair& pair : pairs) {
            auto ours = m_figures.find(pair.ours);
            auto anchor = m_figures.find(pair.anchor);
            if (ours == m_figures.end() || anchor == m_figures.end())
                continue;
            double a = ours->second.time, b = anchor->second.time;
            if (pair.counter) {
                a = Counter(ours->second, pair.counter);
                b = Counter(anchor->second, pair.counter);
            }
            if (b > 0)
                printf("ratio %s / %s%s%s = %.3f\n", pair.ours, pair.anchor, pair.counter ? " " : "",
                       pair.counter ? pair.counter : "", a / b);
        }
    }

private:
    struct Figures {
        double time = 0;
        bool median = false;
        std::map<std::string, double> counters;
    };
    static double Counter(const Figures& figures, const char* name) {
        auto it = figures.counters.find(name);
        return it == figures.counters.end() ? 0 : it->second;
    }

    std::map<std::string, Figures> m_figures;
};

inline int BenchRatioMain(int argc, char** argv, const std::vector<BenchRatioPair>& pairs) {
    benchmark::Initialize(&argc, argv);
    CBenchRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios(pairs);
    benchmark::Shutdown();
    return 0;
}
