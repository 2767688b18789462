// The exporter's exact-equality weld (byte-ordered sort and one pass) against meshoptimizer's
// hashed vertex remap, both on the same 1 000 000-corner triangle soup of 32-byte vertices.
#include "../tests/exporter/KeyReductionReference.h"
#include "core/Warehouse.h"
#include "exporter/AnimationExport.h"
#include "exporter/DODOvozud.h"
#include "exporter/Uniquer.h"
#include "max/Interface.h"
#include "model/AnimList.h"
#include "model/RenderModel.h"

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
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
    std::printf("%zu corners, %zu unique vertices by both\n", Soup().size(), weld);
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
BENCHMARK_MAIN();
