// The exporter's exact-equality weld (a hash table of byte-equal values, then the distinct values
// sorted by their bytes) against meshoptimizer's hashed vertex remap, both on the same
// 1 000 000-corner triangle soup of 32-byte vertices; and
// the whole export of a large generated scene file against assimp's own import of that file, in
// this process and as the export tool against assimp's import each in a process of its own.
#include "../tests/exporter/KeyReductionReference.h"
#include "BenchRatios.h"
#include "anim/AnimList.h"
#include "anim/RenderModel.h"
#include "core/Warehouse.h"
#include "exporter/AnimationExport.h"
#include "exporter/DODOvozud.h"
#include "exporter/DODOvozudClassDesc.h"
#include "exporter/Uniquer.h"
#include "max/Interface.h"
#include "max/SceneImport.h"
#include "support/TempFolder.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
struct SoupVertex
{
    float position[3];
    float normal[3];
    float uv[2];
};
static_assert(sizeof(SoupVertex) == 32);

constexpr size_t Corners = 1000000;

// A grid mesh cut into triangles, every triangle listing its own corners, shuffled: about one in
// six corners is distinct, as in a smooth mesh read from a scene.
const std::vector<SoupVertex>& Soup()
{
    static const std::vector<SoupVertex> soup = []
    {
        const u32 side = 410; // 409 x 409 quads of 6 corners, cut at 1 000 000
        std::vector<SoupVertex> out;
        out.reserve(Corners);
        auto vertex = [&](u32 x, u32 y)
        {
            const float fx = float(x) / float(side), fy = float(y) / float(side);
            return SoupVertex{{fx, fx * fy, fy}, {0.0f, 1.0f, 0.0f}, {fx, fy}};
        };
        for (u32 y = 0; y + 1 < side && out.size() < Corners; ++y)
            for (u32 x = 0; x + 1 < side && out.size() < Corners; ++x)
            {
                const SoupVertex quad[6] = {vertex(x, y), vertex(x + 1, y),     vertex(x + 1, y + 1),
                                            vertex(x, y), vertex(x + 1, y + 1), vertex(x, y + 1)};
                for (const SoupVertex& v : quad)
                    if (out.size() < Corners)
                        out.push_back(v);
            }
        // Whole triangles are shuffled, so that neighbours in memory are not neighbours in the mesh.
        std::mt19937 random(7);
        const size_t triangles = out.size() / 3;
        for (size_t t = triangles - 1; t > 0; --t)
        {
            const size_t u = random() % (t + 1);
            for (int k = 0; k < 3; ++k)
                std::swap(out[3 * t + k], out[3 * u + k]);
        }
        return out;
    }();
    return soup;
}

size_t WeldCount()
{
    std::vector<SoupVertex> values = Soup();
    std::vector<u32> remap;
    Uniquer(values, remap);
    return values.size();
}

size_t RemapCount()
{
    const std::vector<SoupVertex>& soup = Soup();
    std::vector<unsigned int> remap(soup.size());
    return meshopt_generateVertexRemap(remap.data(), nullptr, soup.size(), soup.data(), soup.size(),
                                       sizeof(SoupVertex));
}

void CheckSameCounts()
{
    const size_t weld = WeldCount(), remap = RemapCount();
    if (weld != remap)
    {
        std::fprintf(stderr, "weld gives %zu unique vertices, meshoptimizer %zu\n", weld, remap);
        std::abort();
    }
    std::fprintf(BenchRatios::TextOut(), "%zu corners, %zu unique vertices by both\n", Soup().size(), weld);
}

void BM_ExporterWeld(benchmark::State& state)
{
    CheckSameCounts();
    std::vector<SoupVertex> values;
    std::vector<u32> remap;
    for (auto _ : state)
    {
        values = Soup();
        Uniquer(values, remap);
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(Corners));
}

void BM_MeshoptVertexRemap(benchmark::State& state)
{
    const std::vector<SoupVertex>& soup = Soup();
    std::vector<SoupVertex> values;
    std::vector<unsigned int> remap(soup.size());
    for (auto _ : state)
    {
        // The same copy of the soup as the weld makes, so both pay for it.
        values = soup;
        benchmark::DoNotOptimize(meshopt_generateVertexRemap(
            remap.data(), nullptr, values.size(), values.data(), values.size(), sizeof(SoupVertex)));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(Corners));
}

} // namespace

BENCHMARK(BM_ExporterWeld)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshoptVertexRemap)->Unit(benchmark::kMillisecond);
// Animation export of a character of 60 bones over 300 frames: sampling every bone's world
// transform from the host into matrix keys, against the host's own evaluation of the same
// transforms; and the key reduction of its float tracks, against the same passes done by taking
// each key out of the stream, evaluating and putting it back.
namespace
{
constexpr u32 CharacterBones = 60;
constexpr u32 CharacterFrames = 300;
constexpr int CharacterTicksPerFrame = 160;

// Five chains of twelve bones from the scene root, every bone keyed every tenth frame.
struct Character
{
    Interface host;
    DODOvozud exporter;

    Character()
    {
        host.SetFrameRate(30);
        host.SetAnimRange(Interval(0, (CharacterFrames - 1) * CharacterTicksPerFrame));
        INode* parent = nullptr;
        for (u32 b = 0; b < CharacterBones; ++b)
        {
            const std::string name = "bone" + std::to_string(b);
            INode* node = host.CreateObjectNode(nullptr, name.c_str());
            if (b % 12 != 0 && parent)
                parent->AttachChild(node, 0);
            auto& prs = *static_cast<PRSControl*>(node->GetTMController());
            for (u32 f = 0; f < CharacterFrames; f += 10)
            {
                const TimeValue t = TimeValue(f * CharacterTicksPerFrame);
                const float a = 0.3f * std::sin(0.05f * float(f + 7 * b));
                prs.Position().SetKey(t, Point3(0.0f, b % 12 == 0 ? float(b) : 1.0f, 0.1f * a));
                prs.Rotation().SetKey(t, Quat(std::sin(a / 2), 0.0f, 0.0f, std::cos(a / 2)));
            }
            BoneEntry& entry = exporter.m_BoneNodes.emplace_back();
            entry.node = node;
            entry.name = name;
            parent = node;
        }
    }
};

void BM_AnimSampleBones(benchmark::State& state)
{
    Character character;
    ExportOptions options;
    options.modelName = "character";
    Inv::Warehouse::Initialize();
    for (auto _ : state)
    {
        RenderModel model;
        model.SetAnimList(new AnimListGeneric(model));
        model.SetSkeleton(new Skeleton(CharacterBones));
        character.exporter.BuildAnimations(options, model);
        benchmark::DoNotOptimize(model.GetAnimList()->GetAnimCount());
        // Each clip stays registered until the warehouse goes.
        state.PauseTiming();
        model.SetAnimList(nullptr);
        Inv::Warehouse::Shutdown();
        Inv::Warehouse::Initialize();
        state.ResumeTiming();
    }
    Inv::Warehouse::Shutdown();
    state.SetItemsProcessed(state.iterations() * int64_t(CharacterBones * CharacterFrames));
}

void BM_HostEvaluateBones(benchmark::State& state)
{
    Character character;
    for (auto _ : state)
        for (u32 f = 0; f < CharacterFrames; ++f)
            for (const BoneEntry& bone : character.exporter.m_BoneNodes)
                benchmark::DoNotOptimize(bone.node->GetNodeTM(TimeValue(f * CharacterTicksPerFrame)));
    state.SetItemsProcessed(state.iterations() * int64_t(CharacterBones * CharacterFrames));
}

// One float track per bone: eased ramps with holds and a little noise, as material and
// visibility tracks look.
const std::vector<ra::AnimStreamFloat>& CharacterTracks()
{
    static const std::vector<ra::AnimStreamFloat> tracks = []
    {
        std::vector<ra::AnimStreamFloat> out(CharacterBones);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> noise(-0.002f, 0.002f);
        for (u32 b = 0; b < CharacterBones; ++b)
        {
            ra::AnimStreamFloat& stream = out[b];
            stream.Resize(CharacterFrames);
            for (u32 k = 0; k < CharacterFrames; ++k)
            {
                const float phase = float(k + 13 * b) / 60.0f;
                const float ramp = 0.5f - 0.5f * std::cos(3.14159265f * std::fmod(phase, 1.0f));
                const float value = (u32(phase) % 3 == 2 ? 1.0f : ramp) + noise(random);
                stream.SetKeyTime(k, float(k) / float(CharacterFrames - 1));
                stream.SetKeyValue(k, value);
            }
        }
        return out;
    }();
    return tracks;
}

template <void (*Reduce)(ra::AnimStreamFloat&, f32)> void KeyReductionBench(benchmark::State& state)
{
    const std::vector<ra::AnimStreamFloat>& tracks = CharacterTracks();
    u64 kept = 0;
    for (auto _ : state)
    {
        kept = 0;
        for (const ra::AnimStreamFloat& track : tracks)
        {
            ra::AnimStreamFloat stream = track;
            Reduce(stream, 0.005f);
            kept += stream.GetKeyCount();
        }
        benchmark::DoNotOptimize(kept);
    }
    state.counters["kept"] = double(kept);
    state.SetItemsProcessed(state.iterations() * int64_t(CharacterBones * CharacterFrames));
}

void BM_ExporterReduceKeys(benchmark::State& state)
{
    KeyReductionBench<&ReduceKeys>(state);
}

void BM_ReduceKeysByRemoval(benchmark::State& state)
{
    KeyReductionBench<&test::ReduceKeysByRemoval>(state);
}
} // namespace

BENCHMARK(BM_AnimSampleBones)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostEvaluateBones)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExporterReduceKeys)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReduceKeysByRemoval)->Unit(benchmark::kMicrosecond);

// The whole export of a large generated scene: the scene file through the host's import and the
// exporter into an intermediate model file, against assimp's own import of the same file.
namespace
{

// 64 objects of 40 x 40 quads each (204 800 triangles) with texture coordinates and normals, as
// a scene file that both assimp and the host's import read.
constexpr int SceneObjects = 64;
constexpr int SceneSide = 40;
constexpr int64_t SceneTriangles = int64_t(SceneObjects) * SceneSide * SceneSide * 2;

// `objects` objects of side x side quads with texture coordinates and normals, eight objects a row.
void WriteGridScene(const std::string& path, int objects, int side)
{
    std::ofstream out(path);
    int base = 1;
    char line[160];
    for (int o = 0; o < objects; ++o)
    {
        out << "o Part" << o << "\n";
        const float ox = float(o % 8) * 50.0f, oy = float(o / 8) * 50.0f;
        for (int y = 0; y <= side; ++y)
            for (int x = 0; x <= side; ++x)
            {
                const float fx = float(x) / float(side), fy = float(y) / float(side);
                std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\nvt %.6f %.6f\nvn 0 0 1\n",
                              ox + fx * 40.0f, oy + fy * 40.0f, 3.0f * fx * fy, fx, fy);
                out << line;
            }
        const int row = side + 1;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
            {
                const int a = base + y * row + x, b = a + 1, c = a + row + 1, d = a + row;
                std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b,
                              c, c, c, d, d, d);
                out << line;
            }
        base += row * row;
    }
}

const std::string& SceneFolder()
{
    static const std::string folder = []
    {
        static const test::TempFolder temp;
        const std::string& path = temp.Path();
        WriteGridScene(path + "/scene.obj", SceneObjects, SceneSide);
        return path;
    }();
    return folder;
}

std::string ScenePath()
{
    return SceneFolder() + "/scene.obj";
}

// The command-line host's road: the scene file into the host, then the exporter with its default
// options (meshes and animation keys) into an intermediate model file.
bool ExportScene(const std::string& scene, const std::string& out)
{
    Interface host;
    host.MakeCurrent();
    SceneImport::Report report;
    if (!SceneImport::Load(host, scene.c_str(), report))
        return false;
    host.GetUIScript().AnswerDialog(DODOvozud::OptionsDialogId, {{}, 1});
    DODOvozud exporter;
    return exporter.DoExport(out.c_str(), nullptr, &host, FALSE) == TRUE;
}

void BM_WholeExport(benchmark::State& state)
{
    ExporterLibMain(reinterpret_cast<HINSTANCE>(uintptr_t(0x1000)), DLL_PROCESS_ATTACH, nullptr);
    const std::string scene = ScenePath(), out = SceneFolder() + "/scene.sgm";
    if (!ExportScene(scene, out) || std::filesystem::file_size(out) == 0)
    {
        std::fprintf(stderr, "the export of %s failed; see %s/scene.log\n", scene.c_str(),
                     SceneFolder().c_str());
        std::abort();
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(ExportScene(scene, out));
    state.SetItemsProcessed(state.iterations() * SceneTriangles);
}

// The two halves of the whole export: the host's import of the file, and the exporter on the
// scene already in the host.
void BM_HostImport(benchmark::State& state)
{
    const std::string scene = ScenePath();
    for (auto _ : state)
    {
        Interface host;
        SceneImport::Report report;
        if (!SceneImport::Load(host, scene.c_str(), report))
            std::abort();
    }
    state.SetItemsProcessed(state.iterations() * SceneTriangles);
}

void BM_ExporterOnly(benchmark::State& state)
{
    ExporterLibMain(reinterpret_cast<HINSTANCE>(uintptr_t(0x1000)), DLL_PROCESS_ATTACH, nullptr);
    Interface host;
    host.MakeCurrent();
    SceneImport::Report report;
    if (!SceneImport::Load(host, ScenePath().c_str(), report))
        std::abort();
    const std::string out = SceneFolder() + "/only.sgm";
    for (auto _ : state)
    {
        host.GetUIScript().AnswerDialog(DODOvozud::OptionsDialogId, {{}, 1});
        DODOvozud exporter;
        if (exporter.DoExport(out.c_str(), nullptr, &host, FALSE) != TRUE)
            std::abort();
    }
    state.SetItemsProcessed(state.iterations() * SceneTriangles);
}

void BM_AssimpImport(benchmark::State& state)
{
    const std::string scene = ScenePath();
    for (auto _ : state)
    {
        Assimp::Importer importer;
        const aiScene* read = importer.ReadFile(scene, aiProcess_Triangulate | aiProcess_SortByPType);
        if (!read || read->mNumMeshes != SceneObjects)
            std::abort();
        benchmark::DoNotOptimize(read);
    }
    state.SetItemsProcessed(state.iterations() * SceneTriangles);
}
} // namespace

BENCHMARK(BM_WholeExport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssimpImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExporterOnly)->Unit(benchmark::kMillisecond);

// The export tool as users run it, a process of its own that reads the scene once in an isolating
// child and exports it, against assimp's import of the same OBJ file in a process of its own, at
// 64k, 256k and 1M triangles; run one beside the other, size by size, with the wall time and the
// peak resident memory of each (of the tool and its child, whichever is larger).
namespace
{
// The scene of that many triangles (64k, 256k or 1M), written once.
std::string GridScene(int64_t triangles)
{
    const int objects = triangles >= 1048576 ? 128 : 32;
    const int side = triangles >= 262144 ? 64 : 32;
    const std::string path = SceneFolder() + "/grid" + std::to_string(triangles) + ".obj";
    if (!std::filesystem::exists(path))
        WriteGridScene(path, objects, side);
    return path;
}

struct ProcessRun
{
    double seconds = 0.0;
    long peakKiB = 0;
    bool ok = false;
};

ProcessRun RunProcess(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ProcessRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0)
    {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    while (child > 0 && ::wait4(child, &status, 0, &usage) < 0 && errno == EINTR)
    {
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKiB = usage.ru_maxrss; // the largest of the process and the children it waited for
    run.ok = child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Per (program, triangles): the summed time, the runs and the largest peak.
struct Totals
{
    double seconds = 0.0;
    int64_t runs = 0;
    long peakKiB = 0;
};
std::map<std::pair<int, int64_t>, Totals> s_totals;

enum Program
{
    Program_ExportTool = 0,
    Program_AssimpImport = 1,
};

void ProcessBench(benchmark::State& state, Program program)
{
    const int64_t triangles = state.range(0);
    const std::string scene = GridScene(triangles);
    const std::vector<std::string> args =
        program == Program_ExportTool
            ? std::vector<std::string>{ES_EXPORT_TOOL, scene, SceneFolder() + "/grid.sgm"}
            : std::vector<std::string>{ES_EXPORT_REFERENCE, scene};
    Totals& totals = s_totals[{program, triangles}];
    for (auto _ : state)
    {
        const ProcessRun run = RunProcess(args);
        if (!run.ok)
        {
            state.SkipWithError("the program failed");
            return;
        }
        state.SetIterationTime(run.seconds);
        totals.seconds += run.seconds;
        ++totals.runs;
        totals.peakKiB = std::max(totals.peakKiB, run.peakKiB);
    }
    state.counters["peak_MiB"] = double(totals.peakKiB) / 1024.0;
    state.SetItemsProcessed(state.iterations() * triangles);
}

void BM_ExportToolProcess(benchmark::State& state)
{
    ProcessBench(state, Program_ExportTool);
}

void BM_AssimpImportProcess(benchmark::State& state)
{
    ProcessBench(state, Program_AssimpImport);
}

void RegisterProcessBenches()
{
    for (const int64_t triangles : {int64_t(65536), int64_t(262144), int64_t(1048576)})
    {
        const int runs = triangles >= 1048576 ? 3 : 5;
        benchmark::RegisterBenchmark("BM_ExportToolProcess", BM_ExportToolProcess)
            ->Arg(triangles)
            ->UseManualTime()
            ->Iterations(runs)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_AssimpImportProcess", BM_AssimpImportProcess)
            ->Arg(triangles)
            ->UseManualTime()
            ->Iterations(runs)
            ->Unit(benchmark::kMillisecond);
    }
}

// Each size's ratios, the export tool's over assimp's, with the machine's load.
void PrintProcessRatios()
{
    bool any = false;
    for (const auto& [key, tool] : s_totals)
    {
        if (key.first != Program_ExportTool || tool.runs == 0)
            continue;
        auto reference = s_totals.find({Program_AssimpImport, key.second});
        if (reference == s_totals.end() || reference->second.runs == 0)
            continue;
        const double toolSeconds = tool.seconds / double(tool.runs);
        const double assimpSeconds = reference->second.seconds / double(reference->second.runs);
        if (!any)
            std::fprintf(BenchRatios::TextOut(),
                         "\nexport tool against assimp's import, each in a process of its own:\n");
        any = true;
        std::fprintf(
            BenchRatios::TextOut(),
            "  %7lld triangles: time %.3f s / %.3f s = %.2fx, peak memory %.1f MiB / %.1f MiB = %.2fx\n",
            static_cast<long long>(key.second), toolSeconds, assimpSeconds, toolSeconds / assimpSeconds,
            double(tool.peakKiB) / 1024.0, double(reference->second.peakKiB) / 1024.0,
            double(tool.peakKiB) / double(reference->second.peakKiB));
    }
    double load[3] = {0, 0, 0};
    if (any && ::getloadavg(load, 3) == 3)
        std::fprintf(BenchRatios::TextOut(), "  machine load %.2f %.2f %.2f on %ld processors\n", load[0],
                     load[1], load[2], ::sysconf(_SC_NPROCESSORS_ONLN));
}
} // namespace

int main(int argc, char** argv)
{
    RegisterProcessBenches();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintProcessRatios();
    return 0;
}
