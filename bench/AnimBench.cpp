// The animation runtime per frame: pose blending of a 64-bone model from 1, 2 and 4 playing
// states, beside a plain loop doing the same key slerps, offset weighting and matrix products on
// float arrays; and the action state re-evaluating a 20-action tree.
#include "anim/ActionState.h"
#include "anim/PlayBlender.h"
#include "anim/PlayList.h"
#include "core/Warehouse.h"
#include "model/AnimList.h"
#include "model/AnimPose.h"
#include "model/BoundVolume.h"
#include "model/MeshGroup.h"
#include "model/RenderModel.h"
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
    std::vector<AnimListNode*> nodes;
    MotionList motions;
    std::unique_ptr<PlayList> list;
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
            for (u32 b = 0; b < kPoseBones; ++b)
                node->SetBoneMapping(b, b);
            nodes.push_back(node);
            Motion* motion = motions.FindOrAddMotion(RName(name));
            motion->AddAnimNode(node);
            motion->SetTransitionOutTime(1.0e6f);
            const s32 index = list->StartMotion(motion, nullptr);
            PlayState* state = list->GetPlayingState(index);
            state->Update(0.0f);
            if (s + 1 < states)
            {
                state->SetState(PlayState::STATE_STOP);
                state->Update(1.0e5f * f32(s + 1));
            }
        }
    }
    ~PoseRig()
    {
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
    Inv::Warehouse::Initialize();
    {
        PoseRig rig(u32(st.range(0)));
        f32 time = 0.0f;
        for (auto _ : st)
        {
            time += 0.016f;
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
            const f32 t = std::fmod(time, 1.0f) * f32(kPoseKeys - 1);
            const u32 k = std::min(u32(t), kPoseKeys - 2);
            const f32 u = t - f32(k);
            for (u32 b = 0; b < kPoseBones; ++b)
            {
                Quatf R = Q0;
                Vector3f T = P0;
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
                auto* node = new AnimListNode(0, 0, 0);
                node->SetAnim(ref);
                nodes.push_back(node);
                Motion* motion = motions.FindOrAddMotion(RName(motionName));
                motion->AddAnimNode(node);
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
        state.PushAction(tree.GetAction(0));
        const s32 speed =
            state.GetVariableList().FindVariableIndex(RName("speed"), ra::Clause::VARIABLE_FLOAT);
        const s32 armedVar =
            state.GetVariableList().FindVariableIndex(RName("armed"), ra::Clause::VARIABLE_BOOL);
        u32 frame = 0;
        for (auto _ : st)
        {
            ++frame;
            state.SetFloatVariable(speed, frame % 2 ? 2.0f : 0.0f);
            state.SetBoolVariable(armedVar, (frame / 2) % 2 != 0);
            state.Update(0.016f);
            state.UpdatePlayList();
        }
        st.SetItemsProcessed(st.iterations());
        list.Clear();
        motions.Clear();
        for (AnimListNode* node : nodes)
            delete node;
    }
    Inv::Warehouse::Shutdown();
}
} // namespace runtime

BENCHMARK(runtime::BuildPose_Runtime)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(runtime::BuildPose_Reference)->Arg(1)->Arg(2)->Arg(4);
BENCHMARK(runtime::ActionStateUpdate);

BENCHMARK_MAIN();
