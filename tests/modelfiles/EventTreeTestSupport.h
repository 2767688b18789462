/*
 * Builds models and trees in memory for tests to save, load and compare. Call MakeEventModel first
 * and then BuildTree on its result with the same animCount, because motions pick their animations
 * by index from that list. BuildTree works from the leaves up: events and clauses, then conditions
 * and modifiers, then motions, then actions, since the later stages take pointers to what the
 * earlier ones made. No value is random, so equal arguments set equal fields.
 */
#pragma once
// Models with whole action trees, for the event-blueprint tests and benchmark: a model read as if
// from its model file (two bones, a mesh group, an animation list of its own animations) and a
// tree over it whose every field varies with the entry's index.
#include "anim/Action.h"
#include "anim/AnimList.h"
#include "anim/MeshGroup.h"
#include "anim/Motion.h"
#include "anim/RenderModel.h"
#include "model/BoundVolume.h"
#include "model/Skeleton.h"

#include <memory>
#include <string>
#include <vector>

namespace test
{
// Own animations "anim0" to "anim<count - 1>": unnamed nodes, as the model file gives them.
inline std::unique_ptr<RenderModel> MakeEventModel(const char* name, u32 animCount)
{
    auto model = std::make_unique<RenderModel>();
    model->SetName(name);
    auto* skeleton = new Skeleton(2);
    skeleton->GetBone(0).SetName(ra::MakeName("root"));
    skeleton->GetBone(1).SetName(ra::MakeName("arm"));
    (void)skeleton->SetParent(1, 0);
    (void)skeleton->BuildRefPose();
    model->SetSkeleton(skeleton);
    auto* group = new ra::MeshGroup;
    BoundVolume bv;
    // The box measures 2, 3 and 4 along its axes, so swapped axes would show in a comparison.
    const Math::Vector3f points[2] = {Math::Vector3f(-1, 0, -2), Math::Vector3f(1, 3, 2)};
    bv.SetFromPoints(points, 2);
    group->SetBoundVolume(bv);
    model->SetMeshGroup(group);
    model->SetAnimList(new AnimListGeneric(*model));
    model->CreateRefPose();
    for (u32 i = 0; i < animCount; ++i)
    {
        const std::string animName = "anim" + std::to_string(i);
        Inventory::Ref<Anim> ref;
        // Animations are shared by name: a second model finds those still registered from a first
        // one and reuses them. Their values depend on the index alone, so they fit either model.
        if (!Inventory::Find(ref, animName.c_str()))
        {
            auto* anim = new Anim;
            anim->SetName(animName.c_str());
            anim->SetFrameCount(10 + s32(i));
            // Durations cycle through 1, 1.5, 2 and 2.5 s while the frame counts keep rising from
            // 10.
            anim->SetDuration(1.0f + 0.5f * f32(i % 4));
            anim->SetBoneCount(2);
            ref.Attach(anim);
        }
        auto* node = new AnimListNode(2, 0, 0);
        node->SetAnim(ref);
        model->GetAnimList()->AddAnimNode(node, false);
    }
    return model;
}

// Any of the counts may be zero. Without motions an action gets nothing but its name; without
// conditions the If, ElseIf and Else links are left out and the sub-action link becomes Always;
// without events the motions fire none.
struct TreeSizes
{
    u32 motions = 4;
    u32 actions = 3;
    u32 events = 3;
    u32 conditions = 3;
};

inline ra::Name N(const std::string& text)
{
    return ra::MakeName(text.c_str());
}

// Events "event<i>", clauses "clause<i>" (float, bool and name in turn, two per condition),
// conditions "cond<i>", modifiers "absolute" and "scaled", motions "motion<i>" and actions
// "action<i>": each motion plays an own animation (two for every fifth), fires events, has an
// alternative and a modifier now and then; each action guards its motions by If, ElseIf, Else and
// Always and descends into the next action, named before that action exists.
inline void BuildTree(RenderModel& model, const TreeSizes& sizes, u32 animCount)
{
    EventList& events = *model.GetEventList();
    for (u32 i = 0; i < sizes.events; ++i)
    {
        EventList::Ref ref;
        events.CreateEvent(ref, ("event" + std::to_string(i)).c_str());
        ra::EventData* data = ref.Get();
        data->AddParam("sound", ("sfx/step" + std::to_string(i)).c_str());
        data->AddParam("marker", "root");
        // A second parameter under the same name, empty for even events, so that repeated names
        // and empty values both occur.
        data->AddParam("marker", i % 2 ? "arm" : "");
    }
    ra::ClauseList& clauses = *model.GetClauseList();
    for (u32 i = 0; i < 2 * sizes.conditions; ++i)
    {
        ra::Clause* clause = clauses.FindOrCreateClause(N("clause" + std::to_string(i)), i % 3);
        clause->SetVariableName(N("variable" + std::to_string(i % 5)));
        // Float clauses sit at every third index, so i % 6 gives them operator 0 or 3; the other
        // types take 0 or 1.
        clause->SetOperator(clause->GetType() == ra::Clause::VARIABLE_FLOAT ? i % 6 : i % 2);
        if (clause->GetType() == ra::Clause::VARIABLE_FLOAT)
        {
            // Multiples of a quarter and of one and a half are exact in binary, so no rounding
            // enters here: clause 3 holds 0.75 and -4.5.
            clause->SetFloatValue(0.25f * f32(i));
            clause->SetFloatValue2(-1.5f * f32(i));
        }
        else if (clause->GetType() == ra::Clause::VARIABLE_BOOL)
        {
            clause->SetBoolValue(i % 2 == 0);
            clause->SetBoolValue2(true);
        }
        else
        {
            clause->SetNameValue(N("stance" + std::to_string(i)));
            clause->SetNameValue2(N("other" + std::to_string(i)));
        }
    }
    ConditionList& conditions = *model.GetConditionList();
    for (u32 i = 0; i < sizes.conditions; ++i)
    {
        ra::Condition* condition = conditions.FindOrAddCondition(N("cond" + std::to_string(i)));
        // Condition 1 takes clauses 2 and 3, which counts on the clause list keeping the order of
        // creation.
        condition->AddClause(clauses.GetClause(s32(2 * i)), false);
        condition->AddClause(clauses.GetClause(s32(2 * i + 1)), false);
    }
    ra::ModifierList& modifiers = *model.GetModifierList();
    ra::Modifier* absolute = modifiers.FindOrAddModifier(N("absolute"));
    absolute->SetVariableName(N("progress"));
    absolute->SetType(ra::Modifier::TYPE_ABSOLUTE);
    absolute->SetInitialValue(0.5f);
    ra::Modifier* scaled = modifiers.FindOrAddModifier(N("scaled"));
    scaled->SetVariableName(N("speed"));
    scaled->SetType(ra::Modifier::TYPE_SCALED);
    scaled->SetRefValue(2.5f);
    scaled->SetInitialValue(1.0f);
    MotionList& motions = *model.GetMotionList();
    AnimList& anims = *model.GetAnimList();
    // All motions exist before the first is filled in, since an alternative may be a later one:
    // motion 1 names motion 2.
    for (u32 i = 0; i < sizes.motions; ++i)
        motions.FindOrAddMotion(N("motion" + std::to_string(i)));
    for (u32 i = 0; i < sizes.motions; ++i)
    {
        Motion& motion = *motions.GetMotion(s32(i));
        // The remainder needs an animCount of at least 1 as soon as there are motions.
        motion.AddAnimNode(&anims.GetAnimNode(s32(i % animCount)));
        if (i % 5 == 4)
            motion.AddAnimNode(&anims.GetAnimNode(s32((i + 1) % animCount)));
        if (i % 3 == 1 && sizes.motions > 1)
            motion.AddRandMotion(motions.GetMotion(s32((i + 1) % sizes.motions)), 0.5f + f32(i));
        motion.SetRepickRandomOnLoop(i % 2 == 0);
        // Two events a motion, the one at 0.75 added first: motion 1 has event 1 at 0.75 and event
        // 2 at 0.125. If the list holds a single event, both entries use it.
        for (u32 e = 0; e < 2 && sizes.events > 0; ++e)
            motion.AddEvent(events.GetEvent(s32((i + e) % sizes.events)), e == 0 ? 0.75f : 0.125f * f32(i % 4));
        motion.SetPlayMode(i % 3);
        // The periods 7, 9 and 11 keep these times out of step with the flags and modes, which
        // repeat after 2, 3 or 4 motions. Motion 3 gets a start delay of 0.3 to 0.6.
        motion.SetStartDelayRange(0.1f * f32(i % 7), 0.2f * f32(i % 7));
        motion.SetLoopDelayRange(0.3f, 0.3f + f32(i % 2));
        motion.SetTransitionOutTime(0.05f * f32(i % 9));
        motion.SetStartTimeRange(0.0f, 0.01f * f32(i % 11));
        motion.SetExitDelayRange(0.5f, 0.75f);
        motion.SetInterruptExitDelay(i % 2 == 1);
        motion.SetInterruptTransitionOut(i % 4 == 1);
        if (i % 4 == 1)
            motion.SetTimingModifier(absolute);
        else if (i % 4 == 2)
            motion.SetTimingModifier(scaled);
    }
    ActionTree& tree = *model.GetActionTree();
    for (u32 i = 0; i < sizes.actions; ++i)
    {
        Action* action = tree.AddAction();
        action->SetName(N("action" + std::to_string(i)));
        const u32 m = sizes.motions;
        const u32 c = sizes.conditions;
        if (m == 0)
            continue;
        if (c > 0)
        {
            // If, ElseIf and Else form one chain and are added in that order. With 4 motions and 3
            // conditions, action 1 has motion 1 under cond1, motion 2 under cond2 and motion 3
            // otherwise, with motion 0 as the Always link.
            action->AddMotionByPointer(motions.GetMotion(s32(i % m)), ACTIONLINK_IF,
                                       conditions.GetCondition(s32(i % c)));
            action->AddMotionByPointer(motions.GetMotion(s32((i + 1) % m)), ACTIONLINK_ELSEIF,
                                       conditions.GetCondition(s32((i + 1) % c)));
            action->AddMotionByPointer(motions.GetMotion(s32((i + 2) % m)), ACTIONLINK_ELSE, nullptr);
        }
        action->AddMotionByPointer(motions.GetMotion(s32((i + 3) % m)), ACTIONLINK_ALWAYS, nullptr);
        if (i + 1 < sizes.actions)
            action->AddSubActionByName(("action" + std::to_string(i + 1)).c_str(),
                                       c > 0 ? ACTIONLINK_IF : ACTIONLINK_ALWAYS,
                                       c > 0 ? conditions.GetCondition(s32(i % c)) : nullptr);
    }
    // The links above were stored by name because their targets did not exist yet, so resolving
    // has to wait until the last action is added.
    tree.ResolveSubActions();
}
} // namespace test
