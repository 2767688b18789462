// The bounds of an animation-list node: the node is played on its model through the animation
// runtime, frame by frame, and the boxes of the meshes each pose shows are gathered.
#include "anim/AnimNodeAccess.h"

#include "anim/ActionState.h"
#include "anim/AnimPose.h"
#include "anim/MeshGroup.h"
#include "anim/PlayBlender.h"
#include "anim/PlayList.h"
#include "anim/RenderModel.h"
#include "model/Mesh.h"
#include "model/Skeleton.h"

#include <algorithm>

void AnimListNode::ComputeBounds(const RenderModel& model, AnimListNode& node)
{
    constexpr f32 kFloatMax = 3.4028235e38f;
    Math::Vector3f min(kFloatMax, kFloatMax, kFloatMax);
    Math::Vector3f max(-kFloatMax, -kFloatMax, -kFloatMax);
    const Inventory::Ref<Anim>& animRef = node.GetAnim();
    dbAssert(animRef.IsValid());
    const ra::MeshGroup* pMeshGroup = model.GetMeshGroup();
    dbAssert(pMeshGroup);
    dbAssert(model.HasRefPose());
    if (!animRef.IsValid() || !pMeshGroup || !model.HasRefPose())
        return;
    const Anim& anim = *animRef.Get();

    // A model whose runtime lists are not installed plays with empty ones.
    const ra::ClauseList noClauses;
    const ra::ModifierList noModifiers;
    const ra::ClauseList& clauses = model.GetClauseList() ? *model.GetClauseList() : noClauses;
    const ra::ModifierList& modifiers = model.GetModifierList() ? *model.GetModifierList() : noModifiers;
    const ra::Name modelName = ra::MakeName(model.GetName() ? model.GetName() : "");

    bool any = false;
    {
        PlayList playList(modelName);
        PlayBlender blender(model, &playList);
        ra::ActionState actionState(clauses, modifiers, &playList, modelName);
        AnimPose pose(model);

        // Held at its end rather than looped, so that the last frame time samples the last frame
        // however the steps round.
        Motion motion;
        motion.SetPlayMode(Motion::PLAYMODE_HOLD_END);
        motion.AddAnimNode(&node);
        actionState.PlayMotion(&motion);

        const s32 frameCount = std::max(anim.GetFrameCount(), 1);
        const f32 duration = anim.GetDuration();
        f32 previous = 0.0f;
        for (s32 f = 0; f < frameCount; ++f)
        {
            const f32 time = frameCount > 1 ? duration * f32(f) / f32(frameCount - 1) : 0.0f;
            actionState.Update(time - previous);
            previous = time;
            // A pose that shows no mesh adds nothing to the bounds, and building it is most of the
            // work; the play list moves on all the same.
            const bool shows = blender.CanShowMeshes();
            if (shows)
                blender.BuildPose(pose);
            actionState.UpdatePlayList();
            if (!shows)
                continue;
            for (u32 k = 0; k < pMeshGroup->GetMeshCount(); ++k)
            {
                if (!pose.IsVisible(k) || !pMeshGroup->GetMesh(k).IsValid())
                    continue;
                OBBf box = pMeshGroup->GetMesh(k).Get()->GetBoundVolume().GetOBB();
                const s32 bone = pMeshGroup->GetMeshBoneIndex(k);
                if (bone != -1 && u32(bone) < pose.GetBoneCount() && model.GetSkeleton())
                    box.Transform(model.GetSkeleton()->GetBone(u32(bone)).GetInverseRefTransform() *
                                  pose.GetBoneMatrix(u32(bone)));
                Math::Vector3f corners[8];
                box.GetCorners(corners);
                for (const Math::Vector3f& c : corners)
                {
                    min = Math::Vector3f(std::min(min.x, c.x), std::min(min.y, c.y), std::min(min.z, c.z));
                    max = Math::Vector3f(std::max(max.x, c.x), std::max(max.y, c.y), std::max(max.z, c.z));
                }
                any = true;
            }
        }
    }
    if (!any)
        min = max = Math::Vector3f(0.0f, 0.0f, 0.0f);
    node.SetBounds(min, max);
}
