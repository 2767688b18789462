// Playing an animation: every bone of a 60-bone skeleton is evaluated from its position and
// rotation key streams at the frame's time, turned into a local matrix and composed with its
// parent's model matrix into a pose. Beside it, a plain loop over float arrays doing the same
// arithmetic (hinted key search, linear and spherical interpolation, quaternion to matrix, 4x3
// product). Items are bones: the reported time per item is ns per bone.
#include "model/Anim.h"
#include "model/AnimPose.h"
#include "model/MeshGroup.h"
#include "model/RenderModel.h"
#include "model/Skeleton.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using Math::Matrix43f;
using Math::Quatf;
using Math::Vector3f;

namespace
{
constexpr u32 kBones = 60;
constexpr u32 kKeys = 31;
constexpr f32 kDuration = 2.0f;
constexpr f32 kStep = 1.0f / 60.0f;

struct Input
{
    std::vector<u32> parents;
    // Per bone, per key: time, position (3), rotation (4).
    std::vector<f32> times;
    std::vector<Vector3f> positions;
    std::vector<Quatf> rotations;
};

const Input& GetInput()
{
    static const Input s_input = []
    {
        Input in;
        std::mt19937 rng(12345);
        std::uniform_real_distribution<f32> angle(-1.0f, 1.0f);
        for (u32 b = 0; b < kBones; ++b)
            in.parents.push_back(b == 0 ? Bone::InvalidIndex : u32(rng() % b));
        for (u32 b = 0; b < kBones; ++b)
            for (u32 k = 0; k < kKeys; ++k)
            {
                in.times.push_back(f32(k) / f32(kKeys - 1));
                in.positions.push_back(Vector3f(angle(rng), 1.0f + angle(rng), angle(rng)));
                Quatf q;
                Vector3f axis(angle(rng), angle(rng), 1.0f);
                axis *= 1.0f / std::sqrt(Math::Dot(axis, axis));
                in.rotations.push_back(Quatf::FromAxisAngle(q, axis, angle(rng)));
            }
        return in;
    }();
    return s_input;
}

struct Model
{
    RenderModel model;
    std::unique_ptr<Anim> anim;
};

std::unique_ptr<Model> MakeModel()
{
    const Input& in = GetInput();
    auto m = std::make_unique<Model>();
    auto* skeleton = new Skeleton(kBones);
    for (u32 b = 0; b < kBones; ++b)
        (void)skeleton->SetParent(b, in.parents[b]);
    (void)skeleton->BuildRefPose();
    m->model.SetSkeleton(skeleton);
    m->anim.reset(new Anim);
    m->anim->SetDuration(kDuration);
    m->anim->SetBoneCount(kBones);
    for (u32 b = 0; b < kBones; ++b)
    {
        auto* pos = new ra::AnimStreamVector3f;
        auto* rot = new ra::AnimStreamQuatf;
        for (u32 k = 0; k < kKeys; ++k)
        {
            pos->AddKey(in.times[b * kKeys + k], in.positions[b * kKeys + k]);
            rot->AddKey(in.times[b * kKeys + k], in.rotations[b * kKeys + k]);
        }
        m->anim->SetBonePositionStream(b, pos);
        m->anim->SetBoneRotationStream(b, rot);
    }
    return m;
}

void BM_AnimToPose(benchmark::State& state)
{
    std::unique_ptr<Model> m = MakeModel();
    const Input& in = GetInput();
    AnimPose pose(m->model);
    std::vector<Matrix43f> model(kBones);
    std::vector<Anim::Hint> hints(kBones * 2, 0);
    f32 time = 0.0f;
    for (auto _ : state)
    {
        for (u32 b = 0; b < kBones; ++b)
        {
            Vector3f pos(0, 0, 0);
            Quatf rot = Quatf::Identity();
            m->anim->EvaluateBone(b, time, true, pos, rot, &hints[b * 2]);
            Matrix43f local;
            Matrix43f::FromQuatf(local, rot, pos);
            model[b] = in.parents[b] == Bone::InvalidIndex ? local : local * model[in.parents[b]];
            pose.SetBoneMatrix(b, model[b]);
        }
        benchmark::DoNotOptimize(pose.GetBoneMatrix(kBones - 1));
        time += kStep;
    }
    state.SetItemsProcessed(state.iterations() * kBones);
}
BENCHMARK(BM_AnimToPose);

// The same work on plain arrays: 3 floats of position, 4 of rotation, 12 of matrix.
void BM_PlainFloatLoop(benchmark::State& state)
{
    const Input& in = GetInput();
    std::vector<f32> times = in.times;
    std::vector<f32> pos(kBones * kKeys * 3), rot(kBones * kKeys * 4);
    for (u32 i = 0; i < kBones * kKeys; ++i)
    {
        pos[i * 3 + 0] = in.positions[i].x;
        pos[i * 3 + 1] = in.positions[i].y;
        pos[i * 3 + 2] = in.positions[i].z;
        rot[i * 4 + 0] = in.rotations[i].x;
        rot[i * 4 + 1] = in.rotations[i].y;
        rot[i * 4 + 2] = in.rotations[i].z;
        rot[i * 4 + 3] = in.rotations[i].w;
    }
    std::vector<f32> out(kBones * 12);
    std::vector<u32> hints(kBones, 0);
    const f32 invDuration = 1.0f / kDuration;
    f32 time = 0.0f;
    for (auto _ : state)
    {
        f32 t = time * invDuration;
        if (t > 1.0f)
            t = t - (std::nearbyint(t + 0.50001f) - 1.0f);
        for (u32 b = 0; b < kBones; ++b)
        {
            const f32* kt = &times[b * kKeys];
            u32& k = hints[b];
            if (kt[k] > t)
                k = 0;
            while (k < kKeys - 1 && !(kt[k] <= t && t <= kt[k + 1]))
                ++k;
            f32 p[3], q[4];
            const u32 i0 = b * kKeys + (k < kKeys - 1 ? k : kKeys - 1);
            const u32 i1 = b * kKeys + (k < kKeys - 1 ? k + 1 : kKeys - 1);
            const f32 u = k < kKeys - 1 ? (t - kt[k]) / (kt[k + 1] - kt[k]) : 1.0f;
            for (u32 c = 0; c < 3; ++c)
                p[c] = pos[i0 * 3 + c] + (pos[i1 * 3 + c] - pos[i0 * 3 + c]) * u;
            const f32* a = &rot[i0 * 4];
            const f32* c1 = &rot[i1 * 4];
            f32 d = a[0] * c1[0] + a[1] * c1[1] + a[2] * c1[2] + a[3] * c1[3];
            f32 sign = 1.0f;
            if (d < 0.0f)
            {
                d = -d;
                sign = -1.0f;
            }
            f32 w0 = 1.0f - u, w1 = u;
            if (d < 1.0f)
            {
                const f32 theta = std::acos(d);
                const f32 s = 1.0f / std::sqrt(1.0f - d * d);
                w0 = std::sin((1.0f - u) * theta) * s;
                w1 = std::sin(u * theta) * s;
            }
            w1 *= sign;
            for (u32 c = 0; c < 4; ++c)
                q[c] = a[c] * w0 + c1[c] * w1;
            const f32 x2 = 2 * q[0] * q[0], y2 = 2 * q[1] * q[1], z2 = 2 * q[2] * q[2];
            const f32 xy = 2 * q[0] * q[1], xz = 2 * q[0] * q[2], yz = 2 * q[1] * q[2];
            const f32 wx = 2 * q[3] * q[0], wy = 2 * q[3] * q[1], wz = 2 * q[3] * q[2];
            const f32 local[12] = {1 - y2 - z2, xy + wz, xz - wy,     xy - wz, 1 - x2 - z2, yz + wx,
                                   xz + wy,     yz - wx, 1 - x2 - y2, p[0],    p[1],        p[2]};
            f32* m = &out[b * 12];
            if (in.parents[b] == Bone::InvalidIndex)
            {
                std::copy(local, local + 12, m);
                continue;
            }
            const f32* pm = &out[in.parents[b] * 12];
            for (u32 r = 0; r < 4; ++r)
                for (u32 c = 0; c < 3; ++c)
                    m[r * 3 + c] = local[r * 3 + 0] * pm[0 + c] + local[r * 3 + 1] * pm[3 + c] +
                                   local[r * 3 + 2] * pm[6 + c] + (r == 3 ? pm[9 + c] : 0.0f);
        }
        benchmark::DoNotOptimize(out.data());
        time += kStep;
    }
    state.SetItemsProcessed(state.iterations() * kBones);
}
BENCHMARK(BM_PlainFloatLoop);
} // namespace

BENCHMARK_MAIN();
