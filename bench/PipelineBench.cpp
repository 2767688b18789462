// Reading pipeline.ini as every command does (Pipeline::Initialise), by its size: files of 2 000
// and 32 000 sections, the same with every section given twice, and one section of 32 000 keys.
// The time per section or key stays the same from the small file to the large one.
#include "pipeline/Pipeline.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
const char* const kProject = "[project:main]\nDataSource=src\nDataSourceShared=shared\nDataBurn=burn\n"
                             "DataIntermediate=interm\nDataGeneric=generic\nDataFinal=final\n"
                             "DataPreview=preview\nLocaleFolder=locale\nAttrLoc=attr\nParent=\n";

// A folder holding a pipeline.ini of one project and `sections` more sections of `keys` keys each,
// every one given a second time when `twice`.
class IniFolder
{
public:
    IniFolder(int sections, int keys, bool twice)
    {
        char pattern[] = "/tmp/es-pipeline-bench-XXXXXX";
        m_folder = mkdtemp(pattern) ? pattern : "";
        std::string text = kProject;
        for (int copy = 0; copy < (twice ? 2 : 1); ++copy)
            for (int s = 0; s < sections; ++s)
            {
                text += "[settings" + std::to_string(s) + "]\n";
                for (int k = 0; k < keys; ++k)
                    text += "key" + std::to_string(k) + "=value " + std::to_string(copy) + "\n";
            }
        std::ofstream(m_folder + "/pipeline.ini") << text;
    }
    ~IniFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    std::string Module() const { return m_folder + "/tool"; }

private:
    std::string m_folder;
};

void Load(benchmark::State& state, int sections, int keys, bool twice)
{
    const IniFolder folder(sections, keys, twice);
    const std::string module = folder.Module();
    for (auto _ : state)
    {
        if (Pipeline::Initialise(module.c_str(), false) != 0)
        {
            state.SkipWithError("pipeline.ini not read");
            return;
        }
        Pipeline::Shutdown();
    }
    const int entries = sections * keys * (twice ? 2 : 1);
    state.counters["entries"] = entries;
    state.counters["per_entry"] = benchmark::Counter(entries, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}

void BM_Sections(benchmark::State& state)
{
    Load(state, int(state.range(0)), 2, false);
}
void BM_SectionsGivenTwice(benchmark::State& state)
{
    Load(state, int(state.range(0)), 2, true);
}
void BM_KeysOfOneSection(benchmark::State& state)
{
    Load(state, 1, int(state.range(0)), false);
}
} // namespace

BENCHMARK(BM_Sections)->Arg(2000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SectionsGivenTwice)->Arg(2000)->Arg(32000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeysOfOneSection)->Arg(2000)->Arg(32000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
