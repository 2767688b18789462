// Playing an animation: every bone of a 60-bone skeleton is evaluated from its position and
// rotation key streams at the frame's time, turned into a local matrix and composed with its
// parent's model matrix into a pose. Beside it, a plain loop over float arrays doing the same
// arithmetic (hinted key search, linear and spherical interpolation, quaternion to matrix, 4x3
// product). Items are bones: the reported time per item is ns per bone.
// The animation runtime per frame: pose blending of a 64-bone model from 1, 2 and 4 playing
// states, beside a plain loop doing the same key slerps, offset weighting and matrix products on
// float arrays; and the action state re-evaluating a 20-action tree.
#include "anim/ActionState.h"
#include "anim/AnimList.h"
#include "anim/AnimPose.h"
#include "anim/MeshGroup.h"
#include "anim/PlayBlender.h"
#include "anim/PlayList.h"
#include "anim/RenderModel.h"
#include "core/Warehouse.h"
#include "model/Anim.h"
#include "model/BoundVolume.h"
#include "model/Skeleton.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

using Math::Matrix43f;
using Math::Quatf;
using Math::Vector3f;

namespace
{
// Both the Anim path and the plain loop size their data from these values, so a change here keeps
// the two comparable.
constexpr u32 kBones = 60;
constexpr u32 kKeys = 31;
constexpr f32 kDuration = 2.0f;
// Keys lie 2 s / 30 intervals = 1/15 s apart, so four frames of 1/60 s fall between two keys. A
// key search that starts from the last frame's key therefore seldom has to move, and then by one
// step.
constexpr f32 kStep = 1.0f / 60.0f;

struct Input
{
    // One entry per bone. The root holds Bone::InvalidIndex and every other bone names a parent
    // with a lower index than its own.
    std::vector<u32> parents;
    // Per bone, per key: time, position (3), rotation (4).
    std::vector<f32> times;
    // Flat, like times and rotations: key k of bone b is at b * kKeys + k, so key 5 of bone 2 is
    // at 2 * 31 + 5 = 67.
    std::vector<Vector3f> positions;
    std::vector<Quatf> rotations;
};

const Input& GetInput()
{
    // Built on the first call and shared after that, so both benchmarks animate the same skeleton
    // with the same keys.
    static const Input s_input = []
    {
        Input in;
        // The constant seed makes successive runs of one build use the same data, which keeps
        // their times comparable.
        std::mt19937 rng(12345);
        std::uniform_real_distribution<f32> angle(-1.0f, 1.0f);
        // rng() % b gives 0 to b - 1, so a parent always comes before its children. The single
        // forward passes that compose the matrices depend on this order.
        for (u32 b = 0; b < kBones; ++b)
            in.parents.push_back(b == 0 ? Bone::InvalidIndex : u32(rng() % b));
        for (u32 b = 0; b < kBones; ++b)
            for (u32 k = 0; k < kKeys; ++k)
            {
                // Key times are normalised to the animation's length: k = 0 gives 0, k = 15 gives
                // 0.5 and k = 30 gives exactly 1.
                in.times.push_back(f32(k) / f32(kKeys - 1));
                in.positions.push_back(Vector3f(angle(rng), 1.0f + angle(rng), angle(rng)));
                Quatf q;
                // The fixed z of 1 keeps the axis at least 1 long, so the normalisation below
                // cannot divide by zero.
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

// Loads the shared input into the runtime's own classes: parents into a Skeleton, and each bone's
// keys into one position and one rotation stream.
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
        // Keys go in by ascending time, and both streams of a bone get the same times. That is why
        // the plain loop can do with one key search per bone.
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
    // Two slots per bone, passed as &hints[b * 2]: bone 59 gets slots 118 and 119. They live
    // outside the timed loop so that what one frame's search found can serve the next.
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
            // The local matrix stands on the left, so a point goes through the bone's own
            // transform first and its parent's after. model[parent] already belongs to this frame
            // because parents have lower indices.
            model[b] = in.parents[b] == Bone::InvalidIndex ? local : local * model[in.parents[b]];
            pose.SetBoneMatrix(b, model[b]);
        }
        benchmark::DoNotOptimize(pose.GetBoneMatrix(kBones - 1));
        // Time runs on past the 2 s duration and is not wrapped here, whereas the plain loop wraps
        // its own copy explicitly.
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
    // Repacks the keys before timing starts, with strides of 3 and 4 floats, so the timed loop
    // touches no vector or quaternion class.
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
        // Key times run from 0 to 1, so seconds are divided by the duration first: 0.5 s becomes
        // 0.25.
        f32 t = time * invDuration;
        // Wraps into one cycle by taking off the whole part: t = 1.25 rounds 1.75001 to 2,
        // subtracts 1 and leaves 0.25. The extra 0.00001 avoids a tie at whole values: 2.5 would
        // round to the even 2 and leave t = 1, while 2.50001 rounds to 3 and leaves 0. Exactly 1
        // is not wrapped, so the last key can be reached.
        if (t > 1.0f)
            t = t - (std::nearbyint(t + 0.50001f) - 1.0f);
        for (u32 b = 0; b < kBones; ++b)
        {
            const f32* kt = &times[b * kKeys];
            // A reference, so the key found here is stored back and starts the next frame's
            // search.
            u32& k = hints[b];
            // The search below only moves forward. Once time has wrapped, the remembered key lies
            // after t and the search must restart from the first key.
            if (kt[k] > t)
                k = 0;
            // Stops at the pair of keys that encloses t, or at the last key when no pair does. For
            // t = 0.34 it stops at k = 10, whose keys are at 0.333 and 0.367.
            while (k < kKeys - 1 && !(kt[k] <= t && t <= kt[k + 1]))
                ++k;
            f32 p[3], q[4];
            // At the last key there is no k + 1. Both indices then name that key and u is 1, which
            // stays within this bone's keys and avoids reading the next bone's.
            const u32 i0 = b * kKeys + (k < kKeys - 1 ? k : kKeys - 1);
            const u32 i1 = b * kKeys + (k < kKeys - 1 ? k + 1 : kKeys - 1);
            // Fraction of the way between the two keys: t = 0.34 between 10/30 and 11/30 gives
            // about 0.2.
            const f32 u = k < kKeys - 1 ? (t - kt[k]) / (kt[k + 1] - kt[k]) : 1.0f;
            for (u32 c = 0; c < 3; ++c)
                p[c] = pos[i0 * 3 + c] + (pos[i1 * 3 + c] - pos[i0 * 3 + c]) * u;
            const f32* a = &rot[i0 * 4];
            const f32* c1 = &rot[i1 * 4];
            f32 d = a[0] * c1[0] + a[1] * c1[1] + a[2] * c1[2] + a[3] * c1[3];
            // A quaternion and its negative are the same rotation. A negative dot product means
            // the second key is on the far side, so its weight is negated to turn the shorter way.
            f32 sign = 1.0f;
            if (d < 0.0f)
            {
                d = -d;
                sign = -1.0f;
            }
            f32 w0 = 1.0f - u, w1 = u;
            // At d = 1 the sine is zero and the division would fail, and rounding can push d past
            // 1, where acos has no value. The linear weights set above then stand, which is exact
            // enough for nearly equal keys. With d = 0.5 and u = 0.5, theta is 60 degrees and both
            // weights are 0.5 * 1.1547 = 0.577.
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
            // Four rows of three: the rotated x, y and z axes, then the translation. A quarter
            // turn about z has z = w = 0.7071, so z2 and wz are 1 and the first row is (0, 1, 0):
            // x turns into y.
            const f32 local[12] = {1 - y2 - z2, xy + wz, xz - wy,     xy - wz, 1 - x2 - z2, yz + wx,
                                   xz + wy,     yz - wx, 1 - x2 - y2, p[0],    p[1],        p[2]};
            f32* m = &out[b * 12];
            if (in.parents[b] == Bone::InvalidIndex)
            {
                std::copy(local, local + 12, m);
                continue;
            }
            // Points into the same output array. The parent's matrix is already complete for this
            // frame, and it never overlaps m because no bone is its own parent.
            const f32* pm = &out[in.parents[b] * 12];
            // The fourth column, 0 0 0 1, is not stored, so only the translation row adds the
            // parent's translation: the local offset is turned by the parent's axes and then moved
            // by its position.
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

// ---- Animation runtime: pose blending and action-state updates ----
namespace runtime
{
constexpr u32 kPoseBones = 64;
constexpr u32 kPoseKeys = 30;

ra::Name RName(const char* text)
{
    return ra::MakeName(text);
}

// One 64-bone model (a chain of bones), animations of 30 keys per bone, and a play list whose
// states cross-fade: all but the newest are fading out, so every state contributes.
struct PoseRig
{
    std::unique_ptr<RenderModel> model;
    // The rig owns these nodes and deletes them in its destructor, although the motions are given
    // the same pointers.
    std::vector<AnimListNode*> nodes;
    MotionList motions;
    std::unique_ptr<PlayList> list;
    // Built from the model and a raw pointer to the play list, so it has to be released while both
    // still exist.
    std::unique_ptr<PlayBlender> blender;
    std::unique_ptr<AnimPose> pose;
    // The same keys as plain arrays for the reference loop: [anim][bone][key].
    std::vector<std::vector<std::vector<Quatf>>> rotations;
    std::vector<std::vector<std::vector<Vector3f>>> positions;

    explicit PoseRig(u32 states)
    {
        model = std::make_unique<RenderModel>();
        model->SetName("bench");
        auto* skeleton = new Skeleton(kPoseBones);
        for (u32 b = 0; b < kPoseBones; ++b)
        {
            char name[16];
            std::snprintf(name, sizeof name, "b%u", b);
            skeleton->GetBone(b).SetName(RName(name));
            // This offset and the untouched rotation are the reference pose from which
            // BuildPose_Reference measures its offsets. Its P0 has to be changed along with this
            // value.
            skeleton->GetBone(b).SetPosition(Vector3f(0.0f, 0.1f, 0.0f));
            if (b > 0 && !skeleton->SetParent(b, b - 1))
                std::abort();
        }
        if (!skeleton->BuildRefPose())
            std::abort();
        model->SetSkeleton(skeleton);
        auto* group = new ra::MeshGroup;
        const Vector3f corners[2] = {Vector3f(-1.0f, -1.0f, -1.0f), Vector3f(1.0f, 1.0f, 1.0f)};
        BoundVolume bv;
        bv.SetFromPoints(corners, 2);
        group->SetBoundVolume(bv);
        model->SetMeshGroup(group);
        model->CreateRefPose();
        list = std::make_unique<PlayList>(RName("bench"));
        blender = std::make_unique<PlayBlender>(*model, list.get());
        pose = std::make_unique<AnimPose>(*model);

        std::mt19937 rng(5);
        std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
        for (u32 s = 0; s < states; ++s)
        {
            char name[16];
            std::snprintf(name, sizeof name, "anim%u", s);
            Anim* anim = new Anim;
            anim->SetName(name);
            anim->SetDuration(1.0f);
            anim->SetFrameCount(s32(kPoseKeys));
            anim->SetBoneCount(kPoseBones);
            // Adds 64 empty key lists for this animation. The key loop fills them through back(),
            // with the very values given to the streams.
            rotations.emplace_back(kPoseBones);
            positions.emplace_back(kPoseBones);
            for (u32 b = 0; b < kPoseBones; ++b)
            {
                char bone[16];
                std::snprintf(bone, sizeof bone, "b%u", b);
                anim->SetBoneName(b, RName(bone));
                anim->SetBoneFlag(b, 1);
                auto* rot = new ra::AnimStreamQuatf;
                auto* pos = new ra::AnimStreamVector3f;
                for (u32 k = 0; k < kPoseKeys; ++k)
                {
                    const f32 t = f32(k) / f32(kPoseKeys - 1);
                    Quatf q;
                    Quatf::FromAxisAngle(q, Vector3f(0.0f, 0.0f, 1.0f), dist(rng));
                    // Scattered around (0, 0.1, 0), the bone's reference position, so the offsets
                    // to be blended stay within 0.5 per axis.
                    const Vector3f p(dist(rng), 0.1f + dist(rng), dist(rng));
                    rot->AddKey(t, q);
                    pos->AddKey(t, p);
                    rotations.back()[b].push_back(q);
                    positions.back()[b].push_back(p);
                }
                anim->SetBoneRotationStream(b, rot);
                anim->SetBonePositionStream(b, pos);
            }
            Inventory::Ref<Anim> ref;
            ref.Attach(anim);
            auto* node = new AnimListNode(kPoseBones, 0, 0);
            node->SetAnim(ref);
            // Maps each bone to the same index, which lets the plain loop use one bone index for
            // both keys and model.
            for (u32 b = 0; b < kPoseBones; ++b)
                node->SetBoneMapping(b, b);
            nodes.push_back(node);
            Motion* motion = motions.FindOrAddMotion(RName(name));
            motion->AddAnimNode(node);
            // The fade-out must be far longer than the time passed to the stopped states below, or
            // they would end and leave fewer states to blend.
            motion->SetTransitionOutTime(1.0e6f);
            const s32 index = list->StartMotion(motion, nullptr);
            PlayState* state = list->GetPlayingState(index);
            state->Update(0.0f);
            // Stops every state but the newest, each advanced by a different part of the 1e6
            // transition-out time. With four states the first three get 1e5, 2e5 and 3e5, that is
            // 10, 20 and 30 percent of it.
            if (s + 1 < states)
            {
                state->SetState(PlayState::STATE_STOP);
                state->Update(1.0e5f * f32(s + 1));
            }
        }
    }
    ~PoseRig()
    {
        // The order matters: the list lets go of its states first, then the pose and blender go
        // while the model exists, then the motions before the nodes they point to, and the model
        // last. The emptied list object itself is destroyed after this body.
        list->Clear();
        pose.reset();
        blender.reset();
        motions.Clear();
        for (AnimListNode* node : nodes)
            delete node;
        model.reset();
    }
};

void BuildPose_Runtime(benchmark::State& st)
{
    // The inner block destroys the rig, with its animations, before Shutdown at the end. Moving
    // the rig out of that block would reverse this.
    Inv::Warehouse::Initialize();
    {
        PoseRig rig(u32(st.range(0)));
        f32 time = 0.0f;
        for (auto _ : st)
        {
            time += 0.016f;
            // Times are set directly and the states are not updated in this loop. All of them
            // sample the same point of their own animation, as the plain loop does with its single
            // k and u.
            for (s32 s = 0; s < rig.list->GetStateCount(); ++s)
                rig.list->GetPlayingState(s)->SetNormalisedTime(std::fmod(time, 1.0f));
            rig.blender->BuildPose(*rig.pose);
            benchmark::DoNotOptimize(rig.pose->GetBoneMatrix(kPoseBones - 1));
        }
        st.SetItemsProcessed(st.iterations() * kPoseBones);
    }
    Inv::Warehouse::Shutdown();
}

// The same work as plain loops: per bone and state, the key pair's slerp and lerp, the offset from
// the reference, its weighting and composition, then the local matrix times the parent's.
void BuildPose_Reference(benchmark::State& st)
{
    Inv::Warehouse::Initialize();
    {
        // The rig is built here as well, for its plain key arrays and for the blend weights, which
        // are read once before timing.
        PoseRig rig(u32(st.range(0)));
        const u32 states = u32(st.range(0));
        std::vector<f32> weights(states);
        for (u32 s = 0; s < states; ++s)
            weights[s] = rig.list->GetPlayingState(s32(s))->GetBlendWeight();
        std::vector<Matrix43f> out(kPoseBones);
        const Quatf Q0 = Quatf::Identity();
        const Vector3f P0(0.0f, 0.1f, 0.0f);
        f32 time = 0.0f;
        for (auto _ : st)
        {
            time += 0.016f;
            // 30 keys span 29 intervals, so a time of 0.5 becomes 14.5: k = 14 and u = 0.5.
            const f32 t = std::fmod(time, 1.0f) * f32(kPoseKeys - 1);
            // Limits k to 28 so that k + 1 is at most 29, the last key.
            const u32 k = std::min(u32(t), kPoseKeys - 2);
            const f32 u = t - f32(k);
            for (u32 b = 0; b < kPoseBones; ++b)
            {
                Quatf R = Q0;
                Vector3f T = P0;
                // The share left for later states. With weights of 0.5 and 0.5, the first state
                // takes w2 = 0.5 and leaves 0.5; the second takes 0.25 and leaves 0.75 * 0.5 =
                // 0.375. A first weight of 1 leaves 0 and ends the loop.
                f32 remaining = 1.0f;
                for (u32 s = 0; s < states && remaining > 0.0f; ++s)
                {
                    const f32 w2 = weights[s] * remaining;
                    Quatf q;
                    Quatf::Slerp(q, rig.rotations[s][b][k], rig.rotations[s][b][k + 1], u);
                    Vector3f p;
                    Math::Lerp(p, rig.positions[s][b][k], rig.positions[s][b][k + 1], u);
                    Quatf dq;
                    Quatf::Delta(dq, q, Q0);
                    Vector3f dp = p - P0;
                    // The first state's offset goes in whole, whatever its weight; later ones are
                    // scaled down towards no offset before they are added.
                    if (s > 0)
                    {
                        Quatf scaled;
                        Quatf::SlerpFromIdentity(scaled, dq, w2);
                        dq = scaled;
                        dp = dp * w2;
                    }
                    Quatf r;
                    Quatf::Multiply(r, dq, R);
                    R = r;
                    T = T + dp;
                    remaining = (1.0f - w2) * remaining;
                }
                Matrix43f local;
                Matrix43f::FromQuatf(local, R, T);
                // The skeleton is a chain, so the parent is simply the bone before, already
                // computed in this pass.
                out[b] = b > 0 ? local * out[b - 1] : local;
            }
            benchmark::DoNotOptimize(out[kPoseBones - 1]);
        }
        st.SetItemsProcessed(st.iterations() * kPoseBones);
    }
    Inv::Warehouse::Shutdown();
}

// A 20-action tree: a root whose motion entries and sub-actions are guarded by conditions on a
// float and a bool variable, each sub-action with sub-actions of its own. Every update flips the
// variables across their thresholds, so every update re-evaluates the tree.
void ActionStateUpdate(benchmark::State& st)
{
    Inv::Warehouse::Initialize();
    {
        ra::ClauseList clauses;
        ConditionList conditions;
        ra::ModifierList modifiers;
        // The cast relies on the kind requested: VARIABLE_FLOAT here and VARIABLE_BOOL for the
        // other clause. The two must be changed together.
        auto* fast = static_cast<ra::ClauseFloat*>(
            clauses.FindOrCreateClause(RName("fast"), ra::Clause::VARIABLE_FLOAT));
        fast->SetVariableName(RName("speed"));
        fast->SetOperator(ra::Clause::OP_GREATER);
        fast->SetValue(1.0f);
        auto* armed = static_cast<ra::ClauseBool*>(
            clauses.FindOrCreateClause(RName("armed"), ra::Clause::VARIABLE_BOOL));
        armed->SetVariableName(RName("armed"));
        armed->SetValue(true);
        ra::Condition* isFast = conditions.FindOrAddCondition(RName("is_fast"));
        isFast->AddClause(fast, false);
        ra::Condition* isArmed = conditions.FindOrAddCondition(RName("is_armed"));
        isArmed->AddClause(armed, false);

        std::vector<Anim*> anims;
        std::vector<AnimListNode*> nodes;
        MotionList motions;
        ActionTree tree;
        for (u32 a = 0; a < 20; ++a)
        {
            char name[16];
            std::snprintf(name, sizeof name, "act%u", a);
            Action* action = tree.AddAction();
            action->SetName(RName(name));
            for (u32 m = 0; m < 2; ++m)
            {
                char motionName[24];
                std::snprintf(motionName, sizeof motionName, "m%u_%u", a, m);
                Anim* anim = new Anim;
                anim->SetName(motionName);
                anim->SetDuration(1.0f);
                anim->SetFrameCount(30);
                Inventory::Ref<Anim> ref;
                ref.Attach(anim);
                // Made for no bones: this benchmark chooses and plays motions but never builds a
                // pose.
                auto* node = new AnimListNode(0, 0, 0);
                node->SetAnim(ref);
                nodes.push_back(node);
                Motion* motion = motions.FindOrAddMotion(RName(motionName));
                motion->AddAnimNode(node);
                // The two entries exclude each other: the first motion is for is_fast, the second
                // for when it does not hold. Flipping the speed therefore changes the choice in an
                // action.
                if (m == 0)
                    action->AddMotionByPointer(motion, ACTIONLINK_IF, isFast);
                else
                    action->AddMotionByPointer(motion, ACTIONLINK_ELSE, nullptr);
            }
        }
        // Binary tree of sub-actions: action a has children 2a + 1 and 2a + 2.
        for (u32 a = 0; a < 20; ++a)
            for (u32 c = 2 * a + 1; c <= 2 * a + 2 && c < 20; ++c)
                tree.GetAction(s32(a))->AddSubActionByPointer(tree.GetAction(s32(c)),
                                                              c % 2 ? ACTIONLINK_IF : ACTIONLINK_ALWAYS,
                                                              c % 2 ? isArmed : nullptr);
        PlayList list(RName("bench"));
        ra::ActionState state(clauses, modifiers, &list, RName("bench"));
        // Action 0 is the root from which the other 19 are reached. Odd children hang on is_armed
        // and even ones are always linked; action 9 has the single child 19.
        state.PushAction(tree.GetAction(0));
        // Looked up once, outside the timing, by the same name and type as the clause uses; the
        // loop then sets variables by index.
        const s32 speed =
            state.GetVariableList().FindVariableIndex(RName("speed"), ra::Clause::VARIABLE_FLOAT);
        const s32 armedVar =
            state.GetVariableList().FindVariableIndex(RName("armed"), ra::Clause::VARIABLE_BOOL);
        u32 frame = 0;
        for (auto _ : st)
        {
            ++frame;
            // Speed crosses the threshold of 1 on every frame, armed on every second one. Frames 1
            // to 4 give fast and unarmed, slow and armed, fast and armed, slow and unarmed, so all
            // four combinations come up in turn.
            state.SetFloatVariable(speed, frame % 2 ? 2.0f : 0.0f);
            state.SetBoolVariable(armedVar, (frame / 2) % 2 != 0);
            state.Update(0.016f);
            state.UpdatePlayList();
        }
        st.SetItemsProcessed(st.iterations());
        // Same order as in the rig's destructor: playing states, then motions, then the nodes they
        // point to, all before Shutdown.
        list.Clear();
        motions.Clear();
        for (AnimListNode* node : nodes)
            delete node;
    }
    Inv::Warehouse::Shutdown();
}
} // namespace runtime

// The argument is the number of playing states, read through range(0). Keep both lists equal so
// that each runtime result has its reference.
BENCHMARK(runtime::BuildPose_Runtime)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(runtime::BuildPose_Reference)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(runtime::ActionStateUpdate);

BENCHMARK_MAIN();
