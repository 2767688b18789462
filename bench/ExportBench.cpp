// The exporter's exact-equality weld (byte-ordered sort and one pass) against meshoptimizer's
// hashed vertex remap, both on the same 1 000 000-corner triangle soup of 32-byte vertices.
#include "exporter/Uniquer.h"

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <cstdio>
#include <cstdlib>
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
BENCHMARK_MAIN();
