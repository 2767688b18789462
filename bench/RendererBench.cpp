// The vertex-set baselines the mesh readers and the exporter are held to: filling and reading back
// a set of 65 535 vertices (position, normal, diffuse colour, one UV set) through WriteArray,
// ReadArray and typed locks, beside the same interleaving done with plain loops over a byte vector
// and a single memcpy of the packed bytes. Shader-tree building and hashing live in ShaderBench.
#include "math/Vector2f.h"
#include "math/Vector3f.h"
#include "renderer/NullVertexSet.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

using namespace sp;

namespace
{
constexpr u32 kVertices = 65535;
constexpr u32 kComponents[] = {VC_Position, VC_Normal, VC_Diffuse, VC_UV0};
constexpr u32 kStride = 12 + 12 + 4 + 8;

// Packed per-component source arrays, as a mesh reader holds them.
struct Source
{
    std::vector<u8> component[VC_Count];

    Source()
    {
        std::mt19937 rng(7);
        for (u32 c : kComponents)
        {
            component[c].resize(size_t(kVertices) * GetComponentSize(c));
            for (u8& b : component[c])
                b = u8(rng());
        }
    }
};

const Source& GetSource()
{
    static const Source s_source;
    return s_source;
}

VertexComponents Components()
{
    VertexComponents set;
    for (u32 c : kComponents)
        set.set(c);
    return set;
}

struct Set
{
    NullVertexSet* set = new NullVertexSet;
    Set() { set->Create(Components(), kVertices, 0); }
    ~Set() { set->Release(); }
};

void SetBytes(benchmark::State& state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * kVertices * kStride);
    state.SetItemsProcessed(int64_t(state.iterations()) * kVertices);
}

void BM_VertexSetWriteArray(benchmark::State& state)
{
    const Source& source = GetSource();
    Set s;
    for (auto _ : state)
    {
        for (u32 c : kComponents)
            s.set->WriteArray(c, source.component[c].data(), 0, u16(MaxVertices));
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
BENCHMARK(BM_VertexSetWriteArray);

void BM_VertexSetTypedLockFill(benchmark::State& state)
{
    const Source& source = GetSource();
    Set s;
    const auto* positions = reinterpret_cast<const Math::Vector3f*>(source.component[VC_Position].data());
    const auto* normals = reinterpret_cast<const Math::Vector3f*>(source.component[VC_Normal].data());
    const auto* colours = reinterpret_cast<const u32*>(source.component[VC_Diffuse].data());
    const auto* uvs = reinterpret_cast<const Math::Vector2f*>(source.component[VC_UV0].data());
    for (auto _ : state)
    {
        auto p = s.set->LockArray<Math::Vector3f>(VC_Position);
        auto n = s.set->LockArray<Math::Vector3f>(VC_Normal);
        auto d = s.set->LockArray<u32>(VC_Diffuse);
        auto t = s.set->LockArray<Math::Vector2f>(VC_UV0);
        for (u32 i = 0; i < p.count; ++i)
        {
            p[i] = positions[i];
            n[i] = normals[i];
            d[i] = colours[i];
            t[i] = uvs[i];
        }
        for (u32 c : kComponents)
            s.set->UnlockArray(c);
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
BENCHMARK(BM_VertexSetTypedLockFill);

void BM_VertexSetReadArray(benchmark::State& state)
{
    const Source& source = GetSource();
    Set s;
    for (u32 c : kComponents)
        s.set->WriteArray(c, source.component[c].data(), 0, u16(MaxVertices));
    std::vector<u8> target(size_t(kVertices) * 12);
    for (auto _ : state)
    {
        for (u32 c : kComponents)
            s.set->ReadArray(c, target.data(), 0, u16(MaxVertices));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
BENCHMARK(BM_VertexSetReadArray);

// Reference: the same interleaving into a byte vector with fixed-size copies per element.
void BM_ReferenceInterleavedVectorFill(benchmark::State& state)
{
    const Source& source = GetSource();
    std::vector<u8> block(size_t(kVertices) * kStride);
    const u32 offsets[] = {0, 12, 24, 28};
    for (auto _ : state)
    {
        for (u32 k = 0; k < 4; ++k)
        {
            const u32 c = kComponents[k];
            const u32 size = GetComponentSize(c);
            const u8* from = source.component[c].data();
            u8* to = block.data() + offsets[k];
            switch (size)
            {
            case 4:
                for (u32 i = 0; i < kVertices; ++i)
                    std::memcpy(to + size_t(i) * kStride, from + size_t(i) * 4, 4);
                break;
            case 8:
                for (u32 i = 0; i < kVertices; ++i)
                    std::memcpy(to + size_t(i) * kStride, from + size_t(i) * 8, 8);
                break;
            default:
                for (u32 i = 0; i < kVertices; ++i)
                    std::memcpy(to + size_t(i) * kStride, from + size_t(i) * 12, 12);
                break;
            }
        }
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
BENCHMARK(BM_ReferenceInterleavedVectorFill);

// Reference: the bound of any fill, one memcpy of the set's bytes already interleaved.
void BM_ReferenceMemcpy(benchmark::State& state)
{
    std::vector<u8> from(size_t(kVertices) * kStride, 1);
    std::vector<u8> to(from.size());
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
BENCHMARK(BM_ReferenceMemcpy);

// Creating and freeing a set of this size: the pool allocation behind every mesh load.
void BM_VertexSetCreate(benchmark::State& state)
{
    const VertexComponents components = Components();
    NullVertexSet* set = new NullVertexSet;
    for (auto _ : state)
    {
        set->Create(components, kVertices, 0);
        set->Free();
    }
    set->Release();
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_VertexSetCreate);

// Reference: a zero-filled byte vector of the set's size.
void BM_ReferenceVectorCreate(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::vector<u8> block(size_t(kVertices) * kStride);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ReferenceVectorCreate);
} // namespace

BENCHMARK_MAIN();
