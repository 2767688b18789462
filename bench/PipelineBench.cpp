// Reading pipeline.ini as every command does (Pipeline::Initialise), by its size: files of 2 000
// and 32 000 sections, the same with every section given twice, and one section of 32 000 keys;
// files of 2 000 to 128 000 project sections in every shape (distinct, each given twice,
// interleaved with other sections, one project given again and again). The time per section or
// key stays the same from the small file to the large one: the ratios printed at the end are of the
// whole load of the largest file over the smallest's, beside the ratio of their sizes.
#include "pipeline/Pipeline.h"

#include "BenchRatios.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace
{
const char* const kProject = "[project:main]\nDataSource=src\nDataSourceShared=shared\nDataBurn=burn\n"
                             "DataIntermediate=interm\nDataGeneric=generic\nDataFinal=final\n"
                             "DataPreview=preview\nLocaleFolder=locale\nAttrLoc=attr\nParent=\n";

// The keys of a project section named `name`, its folders its own.
std::string ProjectSection(const std::string& name)
{
    std::string text = "[project:" + name + "]\n";
    for (const char* key : {"DataSource", "DataSourceShared", "DataBurn", "DataIntermediate", "DataGeneric",
                            "DataFinal", "DataPreview", "LocaleFolder", "AttrLoc"})
        text += std::string(key) + "=" + name + "/" + key + "\n";
    return text + "Parent=main\n";
}

// A folder holding a pipeline.ini of the given text.
class IniFolder
{
public:
    explicit IniFolder(const std::string& text)
    {
        char pattern[] = "/tmp/es-pipeline-bench-XXXXXX";
        m_folder = mkdtemp(pattern) ? pattern : "";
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

// One project and `sections` more sections of `keys` keys each, every one given a second time when
// `twice`.
std::string Settings(int sections, int keys, bool twice)
{
    std::string text = kProject;
    for (int copy = 0; copy < (twice ? 2 : 1); ++copy)
        for (int s = 0; s < sections; ++s)
        {
            text += "[settings" + std::to_string(s) + "]\n";
            for (int k = 0; k < keys; ++k)
                text += "key" + std::to_string(k) + "=value " + std::to_string(copy) + "\n";
        }
    return text;
}

// `count` entries (keys, or sections) of the kind named, counted per entry.
void Load(benchmark::State& state, const std::string& text, int count, const std::string& kind = "section")
{
    const IniFolder folder(text);
    const std::string module = folder.Module();
    for (auto _ : state)
    {
        if (Pipeline::Initialise(module.c_str(), false) != 0)
        {
            state.SkipWithError(("pipeline.ini not read: " + Pipeline::GetLoadError()).c_str());
            return;
        }
        Pipeline::Shutdown();
    }
    state.counters[kind == "entry" ? "entries" : kind + "s"] = count;
    state.counters["per_" + kind] = benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}

void BM_Sections(benchmark::State& state)
{
    Load(state, Settings(int(state.range(0)), 2, false), int(state.range(0)) * 2, "entry");
}
void BM_SectionsGivenTwice(benchmark::State& state)
{
    Load(state, Settings(int(state.range(0)), 2, true), int(state.range(0)) * 4, "entry");
}
void BM_KeysOfOneSection(benchmark::State& state)
{
    Load(state, Settings(1, int(state.range(0)), false), int(state.range(0)), "entry");
}

// Project sections, each its own.
void BM_Projects(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::string text = kProject;
    for (int p = 0; p < n; ++p)
        text += ProjectSection("p" + std::to_string(p));
    Load(state, text, n);
}
// Each project section given a second time, with a key of its own that is dropped.
void BM_ProjectsGivenTwice(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::string text = kProject;
    for (int copy = 0; copy < 2; ++copy)
        for (int p = 0; p < n; ++p)
            text += ProjectSection("p" + std::to_string(p)) + (copy ? "Description=second\n" : "");
    Load(state, text, 2 * n);
}
// Project sections and other sections taking turns.
void BM_ProjectsInterleaved(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::string text = kProject;
    for (int p = 0; p < n; ++p)
        text += ProjectSection("p" + std::to_string(p)) + "[settings" + std::to_string(p) + "]\nkey=value\n";
    Load(state, text, 2 * n);
}
// One project section given again and again, each copy with a key of its own that is dropped.
void BM_OneProjectGivenAgain(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::string text;
    for (int copy = 0; copy < n; ++copy)
        text += std::string(kProject) + "key" + std::to_string(copy) + "=x\n";
    Load(state, text, n);
}
} // namespace

BENCHMARK(BM_Sections)->Arg(2000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SectionsGivenTwice)->Arg(2000)->Arg(32000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeysOfOneSection)->Arg(2000)->Arg(32000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Projects)->Arg(2000)->Arg(8000)->Arg(32000)->Arg(128000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectsGivenTwice)
    ->Arg(2000)
    ->Arg(8000)
    ->Arg(32000)
    ->Arg(128000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectsInterleaved)
    ->Arg(2000)
    ->Arg(8000)
    ->Arg(32000)
    ->Arg(128000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneProjectGivenAgain)
    ->Arg(2000)
    ->Arg(8000)
    ->Arg(32000)
    ->Arg(128000)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::vector<BenchRatios::Pair> pairs;
    for (const char* shape :
         {"BM_Projects", "BM_ProjectsGivenTwice", "BM_ProjectsInterleaved", "BM_OneProjectGivenAgain"})
        pairs.push_back({std::string(shape) + " 128000 / 2000", std::string(shape) + "/128000",
                         std::string(shape) + "/2000", 64.0});
    BenchRatios::RunAndPrint(pairs, "sections");
    return 0;
}
