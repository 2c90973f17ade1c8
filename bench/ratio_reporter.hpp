// Peer comparison for Google Benchmark programs: benchmarks named
// "<task>/<implementation>/<size>" run as interleaved repetitions in one
// process; at the end every peer's median time is divided by qomdc's, so a
// ratio above 1 means qomdc is faster. The machine is shared and noisy, hence
// medians of interleaved repetitions rather than single runs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qomdc::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median" || r.error_occurred) continue;
            // function_name is "<task>/<implementation>", args the size.
            const std::string& fn = r.run_name.function_name;
            const auto slash = fn.rfind('/');
            if (slash == std::string::npos) continue;
            const std::string task = fn.substr(0, slash) + " " + r.run_name.args;
            medians_[task][fn.substr(slash + 1)] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const {
        std::printf("\nmedian time of the peer / median time of qomdc (above 1: qomdc faster)\n");
        for (const auto& [task, impls] : medians_) {
            const auto ours = impls.find("qomdc");
            if (ours == impls.end() || ours->second <= 0) continue;
            for (const auto& [impl, t] : impls) {
                if (impl == "qomdc") continue;
                std::printf("  %-28s %-14s %6.2f\n", task.c_str(), impl.c_str(), t / ours->second);
            }
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> medians_;
};

// Runs the registered benchmarks; without arguments, 25 interleaved
// repetitions with only the aggregates shown.
inline int runWithRatios(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=25";
    std::string inter = "--benchmark_enable_random_interleaving=true";
    std::string aggr = "--benchmark_report_aggregates_only=true";
    std::string minTime = "--benchmark_min_time=0.05";
    if (argc == 1) {
        args.push_back(reps.data());
        args.push_back(inter.data());
        args.push_back(aggr.data());
        args.push_back(minTime.data());
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}

}  // namespace qomdc::bench
