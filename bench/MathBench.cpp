// The math baselines the animation runtime is held to: point transforms, bone composition and
// quaternion slerps, each beside a naive loop over plain float arrays on the same input.
#include "math/Matrix43f.h"
#include "math/Quatf.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using Math::Matrix43f;
using Math::Quatf;
using Math::Vector3f;

namespace
{
constexpr size_t kPoints = 1'000'000;
// Not a multiple of 64: there are 1562 full skeletons and a last one of 32 bones. That one is
// still valid, as its parents lie before their children too.
constexpr size_t kBones = 100'000;
constexpr size_t kSlerps = 1'000'000;
constexpr size_t kBonesPerSkeleton = 64;

// The seed alone decides the series for a given count and range, which is how a bench and its
// reference get the same input without sharing it.
std::vector<float> RandomFloats(size_t count, float lo, float hi, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> v(count);
    for (float& f : v)
        f = dist(rng);
    return v;
}

Quatf RandomRotation(std::mt19937& rng)
{
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    // Adding 2 puts z between 1 and 3, so the axis cannot have zero length before it is
    // normalized. The compiler chooses the order in which the three draws are made, so another
    // compiler may give other rotations for the same seed; two benches in one build still agree.
    const Vector3f axis = Vector3f(dist(rng), dist(rng), dist(rng) + 2.0f).GetNormalized();
    Quatf q;
    return Quatf::FromAxisAngle(q, axis, 3.0f * dist(rng));
}

std::vector<Matrix43f> RandomTransforms(size_t count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
    std::vector<Matrix43f> m(count);
    for (Matrix43f& x : m)
        Matrix43f::FromQuatf(x, RandomRotation(rng), {dist(rng), dist(rng), dist(rng)});
    return m;
}

// Skeletons of 64 bones; every bone's parent comes before it, the first of each skeleton is a root.
std::vector<int> Parents()
{
    std::vector<int> parents(kBones);
    for (size_t i = 0; i < kBones; ++i)
    {
        const size_t local = i % kBonesPerSkeleton;
        // Each skeleton is a binary tree laid out in an array, and i - local is its first bone.
        // Bone 70 has local index 6, so its parent is 64 + 5 / 2 = 66. The root is handled first
        // because local - 1 would wrap around at 0.
        parents[i] = local == 0 ? -1 : int(i - local + (local - 1) / 2);
    }
    return parents;
}

void TransformPoints_Matrix43f(benchmark::State& state)
{
    const std::vector<float> raw = RandomFloats(3 * kPoints, -100.0f, 100.0f, 1);
    std::vector<Vector3f> in(kPoints), out(kPoints);
    for (size_t i = 0; i < kPoints; ++i)
        in[i] = Vector3f(raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]);
    const Matrix43f m = RandomTransforms(1, 2)[0];
    for (auto _ : state)
    {
        for (size_t i = 0; i < kPoints; ++i)
        {
            // The point is copied because *= changes it in place, and the input must be the same
            // for every iteration.
            Vector3f p = in[i];
            p *= m;
            out[i] = p;
        }
        // Together these two calls make the compiler treat the results as read, so it cannot drop
        // the stores of the loop above.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}

void TransformPoints_Reference(benchmark::State& state)
{
    const std::vector<float> in = RandomFloats(3 * kPoints, -100.0f, 100.0f, 1);
    std::vector<float> out(3 * kPoints);
    const Matrix43f transform = RandomTransforms(1, 2)[0];
    float m[12];
    // Rows 0 to 2 hold the linear part and row 3 the translation, so the entry at row r, column c
    // lands at 3 * r + c. The loop below treats a point as a row vector, which is why x is scaled
    // by m[0], m[1] and m[2], and m[9] to m[11] are added unscaled.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            m[3 * r + c] = transform.row[r][c];
    for (auto _ : state)
    {
        for (size_t i = 0; i < kPoints; ++i)
        {
            const float x = in[3 * i], y = in[3 * i + 1], z = in[3 * i + 2];
            out[3 * i] = m[0] * x + m[3] * y + m[6] * z + m[9];
            out[3 * i + 1] = m[1] * x + m[4] * y + m[7] * z + m[10];
            out[3 * i + 2] = m[2] * x + m[5] * y + m[8] * z + m[11];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}

// A parent's index is lower than its child's, so one forward pass finds model[parent] already
// done. The local transform stands on the left because points are row vectors: it applies first,
// the parent's after it.
void ComposeBones_Matrix43f(benchmark::State& state)
{
    const std::vector<Matrix43f> local = RandomTransforms(kBones, 3);
    const std::vector<int> parents = Parents();
    std::vector<Matrix43f> model(kBones);
    for (auto _ : state)
    {
        for (size_t i = 0; i < kBones; ++i)
            model[i] = parents[i] < 0 ? local[i] : local[i] * model[size_t(parents[i])];
        benchmark::DoNotOptimize(model.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBones);
}

void ComposeBones_Reference(benchmark::State& state)
{
    const std::vector<Matrix43f> transforms = RandomTransforms(kBones, 3);
    std::vector<float> local(12 * kBones), model(12 * kBones);
    for (size_t i = 0; i < kBones; ++i)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c)
                local[12 * i + 3 * r + c] = transforms[i].row[r][c];
    const std::vector<int> parents = Parents();
    for (auto _ : state)
    {
        for (size_t i = 0; i < kBones; ++i)
        {
            const float* a = &local[12 * i];
            float* out = &model[12 * i];
            if (parents[i] < 0)
            {
                for (int k = 0; k < 12; ++k)
                    out[k] = a[k];
                continue;
            }
            // Already written in this same pass, as parents come first; another bone order would
            // read stale or zero values here.
            const float* b = &model[12 * size_t(parents[i])];
            // Multiplies two 4x3 matrices as if each had a fourth column of 0, 0, 0, 1. Only row 3
            // therefore picks up the parent's translation: out[9] = a[9] * b[0] + a[10] * b[3] +
            // a[11] * b[6] + b[9].
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 3; ++c)
                    out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c] +
                                     (r == 3 ? b[9 + c] : 0.0f);
        }
        benchmark::DoNotOptimize(model.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBones);
}

// The three lists run in step: entry i of each belongs to the same slerp.
struct SlerpInput
{
    std::vector<Quatf> from, to;
    std::vector<float> t;
};

SlerpInput MakeSlerpInput()
{
    SlerpInput in;
    std::mt19937 rng(4);
    in.from.resize(kSlerps);
    in.to.resize(kSlerps);
    for (size_t i = 0; i < kSlerps; ++i)
    {
        in.from[i] = RandomRotation(rng);
        in.to[i] = RandomRotation(rng);
    }
    // The weights have a seed of their own and lie between 0 and 1, so they do not depend on how
    // many draws the rotations took.
    in.t = RandomFloats(kSlerps, 0.0f, 1.0f, 5);
    return in;
}

void Slerp_Quatf(benchmark::State& state)
{
    const SlerpInput in = MakeSlerpInput();
    std::vector<Quatf> out(kSlerps);
    for (auto _ : state)
    {
        for (size_t i = 0; i < kSlerps; ++i)
            Quatf::Slerp(out[i], in.from[i], in.to[i], in.t[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSlerps);
}

void Slerp_Reference(benchmark::State& state)
{
    const SlerpInput quats = MakeSlerpInput();
    std::vector<float> from(4 * kSlerps), to(4 * kSlerps), out(4 * kSlerps);
    // The quaternions are flattened to x, y, z, w before the timing, so the loop works on plain
    // floats only.
    for (size_t i = 0; i < kSlerps; ++i)
    {
        const Quatf& a = quats.from[i];
        const Quatf& b = quats.to[i];
        from[4 * i] = a.x, from[4 * i + 1] = a.y, from[4 * i + 2] = a.z, from[4 * i + 3] = a.w;
        to[4 * i] = b.x, to[4 * i + 1] = b.y, to[4 * i + 2] = b.z, to[4 * i + 3] = b.w;
    }
    for (auto _ : state)
    {
        for (size_t i = 0; i < kSlerps; ++i)
        {
            const float* a = &from[4 * i];
            const float* b = &to[4 * i];
            const float t = quats.t[i];
            float d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
            // A quaternion and its negative are the same rotation, so a negative dot product means
            // the other sign of b is nearer. With d = -0.6 the sign is -1, d becomes 0.6 and k1 is
            // negated below, which blends along the shorter arc and leaves the input untouched.
            const float sign = d < 0.0f ? -1.0f : 1.0f;
            d *= sign;
            // These linear weights stand when d is 1 or, through rounding, just above it. There
            // the sine would be 0 or acos would give NaN, and the two rotations are practically
            // equal anyway.
            float k0 = 1.0f - t, k1 = t;
            if (d < 1.0f)
            {
                const float theta = std::acos(d);
                const float s = std::sin(theta);
                // With d = 0.5 and t = 0.5, theta is about 1.047 and s about 0.866, so both
                // weights come to 0.5 / 0.866, about 0.577.
                k0 = std::sin((1.0f - t) * theta) / s;
                k1 = std::sin(t * theta) / s;
            }
            k1 *= sign;
            for (int c = 0; c < 4; ++c)
                out[4 * i + c] = a[c] * k0 + b[c] * k1;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSlerps);
}
} // namespace

BENCHMARK(TransformPoints_Matrix43f)->Unit(benchmark::kMillisecond);
BENCHMARK(TransformPoints_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(ComposeBones_Matrix43f)->Unit(benchmark::kMillisecond);
BENCHMARK(ComposeBones_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(Slerp_Quatf)->Unit(benchmark::kMillisecond);
BENCHMARK(Slerp_Reference)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
