#pragma once
// Runs the selected benchmarks, shown as the library's flags ask (--benchmark_format, --benchmark_out),
// and then prints, for each pair named, the time of one benchmark over the time of another from the
// same run, so that a goal stated as a ratio is read off one run. The machine is shared: each time is the
// processor time per iteration (waiting for a processor is not the program's cost), the median over
// --benchmark_repetitions.
#include "core/Types.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace BenchRatios
{
// Where a bench program's own text goes: stdout beside the console display, stderr beside a format
// read by programs (--benchmark_format=json or csv), so that stdout holds that format alone.
inline FILE* TextOut()
{
    return dynamic_cast<benchmark::ConsoleReporter*>(benchmark::CreateDefaultDisplayReporter()) ? stdout
                                                                                                : stderr;
}

struct Pair
{
    std::string label;
    std::string numerator;   // run name as printed, e.g. "BM_LoadFinal/2"
    std::string denominator; // the reference it is measured against
    f64 beside = 0.0;        // a ratio it is read against (of the inputs' sizes, say); 0 for none
};

// Notes each run's time and hands it on to the display the library's flags choose.
class Reporter : public benchmark::BenchmarkReporter
{
public:
    Reporter() : m_display(benchmark::CreateDefaultDisplayReporter()) {}

    bool ReportContext(const Context& context) override { return m_display->ReportContext(context); }
    void Finalize() override { m_display->Finalize(); }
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
        m_display->ReportRuns(runs);
    }

    // besideTitle heads the column of the pairs' `beside` ratios.
    void PrintRatios(const std::vector<Pair>& pairs, const char* besideTitle = "") const
    {
        std::cout.flush();
        FILE* out = TextOut();
        const char* title = "ratio (same run, median processor time)";
        if (*besideTitle)
            std::fprintf(out, "\n%-48s %8s %8s\n", title, "x", besideTitle);
        else
            std::fprintf(out, "\n%-48s %8s\n", title, "x");
        for (const Pair& pair : pairs)
        {
            const f64 n = Median(pair.numerator), d = Median(pair.denominator);
            if (!(n > 0.0 && d > 0.0)) // not selected by the filter
                continue;
            if (pair.beside > 0.0)
                std::fprintf(out, "%-48s %8.2f %8.2f\n", pair.label.c_str(), n / d, pair.beside);
            else
                std::fprintf(out, "%-48s %8.2f\n", pair.label.c_str(), n / d);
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

    // The library's own, kept by it for the process.
    benchmark::BenchmarkReporter* m_display;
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
