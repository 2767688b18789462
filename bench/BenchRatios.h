#pragma once
// Runs the selected benchmarks through the console reporter and then prints, for each pair named,
// the time of one benchmark over the time of another from the same run, so that a goal stated as a
// ratio is read off one run. The machine is shared: each time is the processor time per iteration
// (waiting for a processor is not the program's cost), the median over --benchmark_repetitions.
#include "core/Types.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace BenchRatios
{
struct Pair
{
    std::string label;
    std::string numerator;   // run name as printed, e.g. "BM_LoadFinal/2"
    std::string denominator; // the reference it is measured against
    f64 beside = 0.0;        // a ratio it is read against (of the inputs' sizes, say); 0 for none
};

class Reporter : public benchmark::ConsoleReporter
{
public:
    // Colours only on a terminal, as the library's own console output.
    Reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Each repetition's time; the library's median stands in when only aggregates are shown.
        for (const Run& run : runs)
            if (!run.error_occurred && run.iterations > 0)
            {
                const f64 seconds = run.cpu_accumulated_time / f64(run.iterations);
                if (run.run_type == Run::RT_Iteration)
                    m_seconds[run.run_name.str()].push_back(seconds);
                else if (run.aggregate_name == "median")
                    m_medians[run.run_name.str()] = seconds;
            }
        ConsoleReporter::ReportRuns(runs);
    }

    // besideTitle heads the column of the pairs' `beside` ratios.
    void PrintRatios(const std::vector<Pair>& pairs, const char* besideTitle = "") const
    {
        const char* title = "ratio (same run, median processor time)";
        if (*besideTitle)
            std::printf("\n%-48s %8s %8s\n", title, "x", besideTitle);
        else
            std::printf("\n%-48s %8s\n", title, "x");
        for (const Pair& pair : pairs)
        {
            const f64 n = Median(pair.numerator), d = Median(pair.denominator);
            if (!(n > 0.0 && d > 0.0)) // not selected by the filter
                continue;
            if (pair.beside > 0.0)
                std::printf("%-48s %8.2f %8.2f\n", pair.label.c_str(), n / d, pair.beside);
            else
                std::printf("%-48s %8.2f\n", pair.label.c_str(), n / d);
        }
    }

private:
    f64 Median(const std::string& name) const
    {
        const auto found = m_seconds.find(name);
        if (found == m_seconds.end())
        {
            const auto median = m_medians.find(name);
            return median == m_medians.end() ? 0.0 : median->second;
        }
        std::vector<f64> times = found->second;
        std::sort(times.begin(), times.end());
        const size_t half = times.size() / 2;
        return times.size() % 2 ? times[half] : (times[half - 1] + times[half]) / 2.0;
    }

    std::map<std::string, std::vector<f64>> m_seconds;
    std::map<std::string, f64> m_medians;
};

// Runs what the command line selects, then prints the ratios of the pairs that ran.
inline void RunAndPrint(const std::vector<Pair>& pairs, const char* besideTitle = "")
{
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios(pairs, besideTitle);
}
} // namespace BenchRatios
