// Reading pipeline.ini as every command does (Pipeline::Initialise), by its size: files of 2 000
// and 32 000 sections, the same with every section given twice, and one section of 32 000 keys;
// files of 2 000 to 128 000 project sections in every shape (distinct, each given twice,
// interleaved with other sections, one project given again and again). The time per section or
// key stays the same from the small file to the large one: the ratios printed at the end are of the
// whole load of the largest file over the smallest's, beside the ratio of their sizes.
//
// Then reading and mapping, as a command does (Initialise, one project's folders of a kind mapped
// onto their alias with its parents', unmapped, Shutdown), by each count that could make it grow
// faster than the file: 1 000 to 16 000 projects whose parent comes last by name, projects in one
// chain of parents with the deepest mapped, projects named as another's extra folder on a chain
// beside the owners' chain (each such name has its owner's chain asked), and one project's extra
// folders mapped. Each beside its reference: the same file read and cut into its lines and keys.
#include "pipeline/Pipeline.h"
#include "support/TempFolder.h"

#include "BenchRatios.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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
    explicit IniFolder(const std::string& text) { m_folder.Write("pipeline.ini", text); }
    std::string Module() const { return m_folder.File("tool"); }
    std::string Path() const { return m_folder.File("pipeline.ini"); }

private:
    test::TempFolder m_folder;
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

// A project section of `name` with the given parent and extra folders, its folders under `name`.
std::string ChainSection(const std::string& name, const std::string& parent, const std::string& extra = "")
{
    std::string text = "[project:" + name + "]\n";
    for (const char* key : {"DataSource", "DataSourceShared", "DataBurn", "DataIntermediate", "DataGeneric",
                            "DataFinal", "DataPreview", "LocaleFolder", "AttrLoc"})
        text += std::string(key) + "=f/" + name + "/" + key + "\n";
    return text + "Parent=" + parent + "\n" + (extra.empty() ? "" : "DataExtra=" + extra + "\n");
}

// A number of fixed width, so that names sort as they count.
std::string Numbered(const char* stem, int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%05d", stem, n);
    return text;
}

// The shapes of pipeline.ini read and mapped: the file, and the project mapped with the kind.
struct Shape
{
    std::string text;
    std::string mapped;
    Pipeline::FolderKind kind = Pipeline::DataGeneric;
};

// n projects whose parent is the last project by name.
Shape ParentLast(int n)
{
    Shape shape{"", "p00000", Pipeline::DataGeneric};
    for (int p = 0; p < n; ++p)
        shape.text += ChainSection(Numbered("p", p), "zz");
    shape.text += ChainSection("zz", "");
    return shape;
}
// One chain of n projects, each the parent of the one before it by name; the first is mapped.
Shape Chain(int n)
{
    Shape shape{"", "c00000", Pipeline::DataGeneric};
    for (int p = 0; p < n; ++p)
        shape.text += ChainSection(Numbered("c", p), p + 1 < n ? Numbered("c", p + 1) : "");
    return shape;
}
// A chain of n owners with an extra folder each, and a chain of n projects each named as one of
// those extra folders: no name is on its owner's chain, so every one has both chains asked.
Shape ExtraNamed(int n)
{
    Shape shape{"", "o00000", Pipeline::DataFinal};
    for (int p = 0; p < n; ++p)
    {
        const std::string owner = Numbered("o", p);
        shape.text += ChainSection(owner, p + 1 < n ? Numbered("o", p + 1) : "", "x/" + owner);
        shape.text += ChainSection(owner + "-extra-01", p + 1 < n ? Numbered("o", p + 1) + "-extra-01" : "");
    }
    return shape;
}
// One project of n extra folders, mapped.
Shape DataExtra(int n)
{
    std::string extra;
    for (int e = 0; e < n; ++e)
        extra += "x/" + Numbered("e", e) + ";";
    return {ChainSection("wide", "", extra), "wide", Pipeline::DataFinal};
}

using ShapeOf = Shape (*)(int);

// Each run's count of items and its time per item.
void CountItems(benchmark::State& state, int items)
{
    state.counters["items"] = items;
    state.counters["per_item"] = benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}

// Read and mapped as a command does; the folders are made before, as a tree's are.
void LoadAndMap(benchmark::State& state, ShapeOf shapeOf, int items)
{
    const Shape shape = shapeOf(int(state.range(0)));
    const IniFolder folder(shape.text);
    const std::string module = folder.Module();
    if (Pipeline::Initialise(module.c_str(), false) != 0)
    {
        state.SkipWithError(("pipeline.ini not read: " + Pipeline::GetLoadError()).c_str());
        return;
    }
    const Pipeline::Mapper all = Pipeline::Instance().CreateMapper(shape.mapped.c_str(), shape.kind, false);
    for (const Pipeline::Mapper::Mapping& m : all.GetMappings())
        std::filesystem::create_directories(m.folder);
    Pipeline::Shutdown();
    for (auto _ : state)
    {
        if (Pipeline::Initialise(module.c_str(), false) != 0)
        {
            state.SkipWithError(("pipeline.ini not read: " + Pipeline::GetLoadError()).c_str());
            return;
        }
        {
            Pipeline::Mapper mapper =
                Pipeline::Instance().CreateMapper(shape.mapped.c_str(), shape.kind, false);
            mapper.Map();
            benchmark::DoNotOptimize(mapper.GetMappings().size());
        }
        Pipeline::Shutdown();
    }
    CountItems(state, items);
}

// The reference: the same file read whole and cut into its lines, each header's name and each
// key and value found.
void ReadPlain(benchmark::State& state, ShapeOf shapeOf, int items)
{
    const IniFolder folder(shapeOf(int(state.range(0))).text);
    const std::string path = folder.Path();
    for (auto _ : state)
    {
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::pair<std::string_view, std::string_view>> keys;
        size_t sections = 0;
        for (size_t at = 0; at < text.size();)
        {
            const size_t end = std::min(text.find('\n', at), text.size());
            const std::string_view line(text.data() + at, end - at);
            if (!line.empty() && line[0] == '[')
                ++sections;
            else if (const size_t eq = line.find('='); eq != std::string_view::npos)
                keys.emplace_back(line.substr(0, eq), line.substr(eq + 1));
            at = end + 1;
        }
        benchmark::DoNotOptimize(keys.data());
        benchmark::DoNotOptimize(sections);
    }
    CountItems(state, items);
}

// The shapes by name, each with the count of its items at n.
struct Dimension
{
    const char* name;
    ShapeOf shape;
    int itemsPer; // items per step of n
};
constexpr Dimension kDimensions[] = {
    {"ParentLast", ParentLast, 1},
    {"Chain", Chain, 1},
    {"ExtraNamed", ExtraNamed, 2},
    {"DataExtra", DataExtra, 1},
};
constexpr int kFewest = 1000, kMost = 16000;

void RegisterMapped()
{
    using Run = void (*)(benchmark::State&, ShapeOf, int);
    for (const auto& [prefix, run] :
         {std::pair<const char*, Run>{"BM_Mapped/", LoadAndMap}, {"BM_Plain/", ReadPlain}})
        for (const Dimension& d : kDimensions)
        {
            const Dimension* dim = &d;
            const Run runOf = run;
            benchmark::RegisterBenchmark((std::string(prefix) + d.name).c_str(),
                                         [dim, runOf](benchmark::State& state)
                                         { runOf(state, dim->shape, int(state.range(0)) * dim->itemsPer); })
                ->Apply(
                    [](benchmark::internal::Benchmark* b)
                    {
                        for (int n = kFewest; n <= kMost; n *= 2)
                            b->Arg(n);
                    })
                ->Unit(benchmark::kMillisecond);
        }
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
    RegisterMapped();
    benchmark::Initialize(&argc, argv);
    std::vector<BenchRatios::Pair> pairs;
    for (const char* shape :
         {"BM_Projects", "BM_ProjectsGivenTwice", "BM_ProjectsInterleaved", "BM_OneProjectGivenAgain"})
        pairs.push_back({std::string(shape) + " 128000 / 2000", std::string(shape) + "/128000",
                         std::string(shape) + "/2000", 64.0});
    // Each dimension's largest over its smallest (the time per item within 2x is at most twice the
    // sizes' ratio), and each beside its plain read at the ends of the range.
    for (const Dimension& d : kDimensions)
    {
        const std::string mapped = std::string("BM_Mapped/") + d.name + "/",
                          plain = std::string("BM_Plain/") + d.name + "/";
        pairs.push_back({std::string(d.name) + " " + std::to_string(kMost) + " / " + std::to_string(kFewest),
                         mapped + std::to_string(kMost), mapped + std::to_string(kFewest),
                         double(kMost) / kFewest});
        for (const int n : {kFewest, kMost})
            pairs.push_back({std::string(d.name) + " " + std::to_string(n) + " / plain read",
                             mapped + std::to_string(n), plain + std::to_string(n)});
    }
    BenchRatios::RunAndPrint(pairs, "size x");
    return 0;
}
