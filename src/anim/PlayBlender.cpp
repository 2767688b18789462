/*
 * Blends the play states of one list over a model's reference pose. BuildPose first seeds the pose
 * from the reference, then runs bones, cameras and controls in turn, each passing over states of
 * weight zero. Bones and cameras draw on a strength that starts at 1 and shrinks as states
 * contribute, so the list's order decides how much each state gets; controls simply add weighted
 * values. The bound volume is a separate path whose box is kept between calls and worked out again
 * only when the list reports its bounds dirty.
 */
#include "anim/PlayBlender.h"

#include "anim/AnimNodeAccess.h"
#include "anim/Motion.h"
#include "anim/PlayList.h"

#include "anim/AnimPose.h"
#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "core/Profile.h"
#include "math/MathPrimitives.h"
#include "model/BoundVolume.h"
#include "model/Skeleton.h"

#include <algorithm>

namespace
{
constexpr f32 kFloatMax = 3.4028235e38f;
// Means that the animation has nothing for a bone or camera, or the model nothing for a control
// track. It is tested before the mapped value serves as an index.
constexpr u32 kNoMapping = 0xFFFFFFFFu;

// The first contribution acts at full strength; later ones by their weight.
void WeighOffset(Math::Quatf& dq, Math::Vector3f& dp, f32 weight, bool& first)
{
    // The flag belongs to the caller and covers one bone: a bone that only a later state drives
    // still takes that state's offset in full, instead of stopping part of the way at the state's
    // weight.
    if (first)
    {
        first = false;
        return;
    }
    // Scaling runs from no rotation towards dq: a turn of 40 degrees at weight 0.25 becomes 10
    // degrees about the same axis, and an offset of 8 units becomes 2.
    Math::Quatf scaled;
    Math::Quatf::SlerpFromIdentity(scaled, dq, weight);
    dq = scaled;
    dp = dp * weight;
}

// Layers an offset on top of the rotation and translation built so far.
void ApplyOffset(Math::Quatf& R, Math::Vector3f& T, const Math::Quatf& dq, const Math::Vector3f& dp)
{
    // dq goes on the left, the order in which buildBone also rebuilds a held-back pose (Dq times
    // Q0). Swapping the operands would apply the turn about different axes.
    Math::Quatf r;
    Math::Quatf::Multiply(r, dq, R);
    R = r;
    T = T + dp;
}

// The animation of node j of the state's motion; null when there is none.
const Anim* StateAnim(const PlayState& state, s32 j, const AnimListNode** ppNode)
{
    *ppNode = state.GetMotion()->GetAnimNode(j);
    // The node is handed out even when it plays no animation, so callers test the returned
    // pointer.
    return AnimNodeAccess::GetAnim(*ppNode);
}
} // namespace

// Neither the model nor the play list is owned; later calls read both, so they must outlive the
// blender.
PlayBlender::PlayBlender(const RenderModel& model, PlayList* pPlayList)
    : m_RenderModel(model), m_pPlayList(pPlayList)
{
    dbAssert(m_pPlayList);
}

// Without a reference pose this returns false before touching the pose, and the flags still
// describe the previous build. Otherwise the result is the visibility flag that buildControls has
// just worked out.
bool PlayBlender::BuildPose(AnimPose& pose)
{
    PROFILE_SCOPE("PlayBlender::BuildPose");
    dbAssert(m_RenderModel.HasRefPose());
    if (!m_RenderModel.HasRefPose())
        return false;
    const AnimPose& refPose = m_RenderModel.GetRefPose();
    // Copied before anything is blended: buildControls adds onto the shader values, so starting
    // from the last build's values would let the sums pile up.
    pose.m_cameras = refPose.m_cameras;
    pose.m_shaderValues = refPose.m_shaderValues;
    // While something plays, visibility starts at zero and a mesh shows only by what the controls
    // add. The fill keeps the array's size, and buildControls refuses mappings beyond it.
    const s32 numStates = m_pPlayList->GetStateCount();
    if (numStates == 0)
        pose.m_visibilityValues = refPose.m_visibilityValues;
    else
        std::fill(pose.m_visibilityValues.begin(), pose.m_visibilityValues.end(), 0.0f);
    // Reset here and not in buildBones, so that it is also cleared for a model without a skeleton.
    m_bonesEvaluated = 0;
    if (m_RenderModel.GetSkeleton())
        buildBones(pose, refPose, numStates);
    buildCameras(pose, numStates);
    buildControls(pose, numStates);
    return m_visibilityAnimated != 0;
}

void PlayBlender::gatherContributions(s32 numStates)
{
    m_contributions.clear();
    m_nodes.clear();
    for (s32 s = 0; s < numStates; ++s)
    {
        PlayState& state = *m_pPlayList->GetPlayingState(s);
        const f32 w = state.GetBlendWeight();
        if (w == 0.0f)
            continue;
        // The nodes are recorded as a start index and not a pointer, because m_nodes may
        // reallocate while later states add theirs. The count is filled in once the loop below has
        // run.
        Contribution contribution{&state, w, state.GetState() == PlayState::STATE_TRANSITION_OUT,
                                  u32(m_nodes.size()), 0};
        for (s32 j = 0; j < state.GetMotion()->GetAnimNodeCount(); ++j)
        {
            // Nodes without an animation are kept too: buildBone passes the position within the
            // contribution to EvalBone as the node's number in the motion, and dropping one would
            // shift the rest.
            NodeAnim node;
            node.pAnim = StateAnim(state, j, &node.pNode);
            m_nodes.push_back(node);
        }
        contribution.nodeCount = u32(m_nodes.size()) - contribution.firstNode;
        m_contributions.push_back(contribution);
    }
}

void PlayBlender::buildBones(AnimPose& pose, const AnimPose& refPose, s32 numStates)
{
    PROFILE_SCOPE("PlayBlender::buildBones");
    const Skeleton& skeleton = *m_RenderModel.GetSkeleton();
    const s32 numBones = s32(skeleton.GetBoneCount());
    dbAssert(static_cast<int>(pose.m_boneMatrices.size()) == numBones);
    // If either pose differs in size from the skeleton, the bone matrices are left as they were.
    if (s32(pose.m_boneMatrices.size()) != numBones || s32(refPose.m_boneMatrices.size()) != numBones)
        return;
    bool gathered = false;
    for (s32 i = 0; i < numBones; ++i)
    {
        AnimPose::BoneRecord& record = pose.m_boneMatrices[size_t(i)];
        if (numStates == 0)
        {
            // A matrix the caller has set takes precedence over the reference one, for this build
            // only: the flag is dropped as it is used.
            if (record.set)
                record.set = 0;
            else
                record.matrix = refPose.m_boneMatrices[size_t(i)].matrix;
            continue;
        }
        const Bone& bone = skeleton.GetBone(u32(i));
        Math::Matrix43f local;
        if (record.set)
        {
            // While states play, the supplied matrix stands for the bone's local one. It replaces
            // the evaluation of the tracks but is still combined with the parent below.
            record.set = 0;
            local = record.matrix;
        }
        else
        {
            // Gathering waits for the first bone that needs it, so a pose whose bones are all set
            // by the caller skips that work.
            if (!gathered)
            {
                gatherContributions(numStates);
                gathered = true;
            }
            local = buildBone(bone, u32(i));
        }
        const Bone* pParent = bone.GetParent();
        const u32 parentIndex = pParent ? pParent->GetSkeletonIndex() : Bone::InvalidIndex;
        // The parent's matrix comes from the pose being built, so a parent must precede its
        // children in the skeleton; otherwise the child would follow a matrix that is not yet
        // rebuilt.
        if (parentIndex < u32(numBones))
            record.matrix = local * pose.m_boneMatrices[parentIndex].matrix;
        else
        {
            // Only bones without a parent are scaled, as children inherit the factor through the
            // product above. Scaling every bone would compound it: a factor of 2 would be 4 at the
            // first child.
            if (m_scale != 1.0f)
                local.Scale(Math::Vector3f(m_scale, m_scale, m_scale));
            record.matrix = local;
        }
    }
}

// Works in offsets from the bone's reference rotation Q0 and position P0, laid one after another
// onto R and T. `remaining` is the strength that earlier contributions left over. The offset of a
// fading-out state is not applied at once but waits in Dq, Dp and pw for the next contribution.
// gatherContributions must have run for this build.
Math::Matrix43f PlayBlender::buildBone(const Bone& bone, u32 boneIndex)
{
    dbAssert(boneIndex < m_RenderModel.GetSkeleton()->GetBoneCount());
    const Math::Vector3f P0 = bone.GetPosition();
    const Math::Quatf Q0 = bone.GetRotation();
    Math::Quatf R = Q0;
    Math::Vector3f T = P0;
    f32 remaining = 1.0f;
    bool first = true;
    bool pending = false;
    Math::Quatf Dq = Math::Quatf::Identity();
    Math::Vector3f Dp(0.0f, 0.0f, 0.0f);
    f32 pw = 0.0f;

    for (const Contribution& contribution : m_contributions)
    {
        // The negated test also ends the loop if `remaining` has become NaN.
        if (!(remaining > 0.0f))
            break;
        PlayState& state = *contribution.pState;
        const f32 w2 = contribution.weight * remaining;
        const bool fadingOut = contribution.fadingOut;
        for (u32 j = 0; j < contribution.nodeCount; ++j)
        {
            const NodeAnim& node = m_nodes[contribution.firstNode + j];
            const AnimListNode* pNode = node.pNode;
            const Anim* pAnim = node.pAnim;
            if (!pAnim || boneIndex >= pNode->GetBoneMappingCount())
                continue;
            // The mapping turns the skeleton's bone into the animation's own bone number, and the
            // flag then decides whether that bone counts. IsBoneAnimated makes the same tests, so
            // the two must change together.
            const u32 k = pNode->GetBoneMapping(boneIndex);
            if (k == kNoMapping || k >= pAnim->GetBoneCount() || !pAnim->GetBoneFlag(k))
                continue;
            // Both start at the reference, so a part that EvalBone leaves unwritten yields no
            // offset.
            Math::Vector3f p = P0;
            Math::Quatf q = Q0;
            if (state.EvalBone(j, *pAnim, k, p, q))
                m_bonesEvaluated = 1;
            if (fadingOut)
            {
                // Held back, to be cross-faded into the next state that contributes.
                Math::Quatf::Delta(Dq, q, Q0);
                Dp = p - P0;
                pw = w2;
                pending = true;
            }
            else if (pending)
            {
                // Example with P0 at 0: a state fading out at weight 0.25 holds p at 4, and the
                // next state has p at 8. The held offset comes first and stays whole, so Pp is 4;
                // pw is 0.25, and p becomes 4 + 4 * 0.75 = 7, which T then takes. The incoming
                // state's own weight does not affect this mix, only what remains afterwards.
                WeighOffset(Dq, Dp, pw, first);
                // The state's pose is cross-faded from the held-back one.
                Math::Quatf Pq;
                Math::Quatf::Multiply(Pq, Dq, Q0);
                const Math::Vector3f Pp = P0 + Dp;
                Math::Quatf blended;
                Math::Quatf::Slerp(blended, Pq, q, 1.0f - pw);
                p = Pp + (p - Pp) * (1.0f - pw);
                Math::Quatf dq;
                Math::Quatf::Delta(dq, blended, Q0);
                ApplyOffset(R, T, dq, p - P0);
                pending = false;
            }
            else
            {
                Math::Quatf dq;
                Math::Quatf::Delta(dq, q, Q0);
                Math::Vector3f dp = p - P0;
                WeighOffset(dq, dp, w2, first);
                ApplyOffset(R, T, dq, dp);
            }
            remaining = (1.0f - w2) * remaining;
            if (remaining <= 0.0f)
                break;
        }
    }
    // A state fading out at weight 1 leaves nothing remaining and ends the loop with its offset
    // still held. With no later state to fade into, the offset is applied unscaled; without this
    // step it would be lost.
    if (pending)
        ApplyOffset(R, T, Dq, Dp);
    Math::Matrix43f out;
    Math::Matrix43f::FromQuatf(out, R, T);
    return out;
}

void PlayBlender::buildCameras(AnimPose& pose, s32 numStates)
{
    const u32 count = std::min(m_RenderModel.GetCameraCount(), u32(pose.m_cameras.size()));
    for (u32 c = 0; c < count; ++c)
        buildCamera(c, pose, numStates);
}

void PlayBlender::buildCamera(u32 cameraIndex, AnimPose& pose, s32 numStates)
{
    dbAssert(cameraIndex < m_RenderModel.GetCameraCount());
    const RenderModel::Camera& m = m_RenderModel.GetCamera(cameraIndex);
    ::Camera& camera = pose.m_cameras[cameraIndex];
    // A value that is not positive leaves the setting copied from the reference pose in place; the
    // same goes for the two planes.
    if (m.fov > 0.0f)
        camera.SetFov(m.fov);
    if (m.nearPlane > 0.0f)
        camera.SetNear(m.nearPlane);
    if (m.farPlane > 0.0f)
        camera.SetFar(m.farPlane);
    Math::Quatf R = m.orientation;
    Math::Vector3f T = m.position;
    f32 remaining = 1.0f;
    for (s32 s = 0; s < numStates && remaining > 0.0f; ++s)
    {
        PlayState& state = *m_pPlayList->GetPlayingState(s);
        const f32 w = state.GetBlendWeight();
        if (w == 0.0f)
            continue;
        // There is no full-strength first contribution here. With two states of weight 0.5 and one
        // camera track each, the first acts at 0.5 and leaves 0.5, the second acts at 0.25 and
        // leaves 0.25.
        const f32 w2 = w * remaining;
        for (s32 j = 0; j < state.GetMotion()->GetAnimNodeCount(); ++j)
        {
            const AnimListNode* pNode;
            const Anim* pAnim = StateAnim(state, j, &pNode);
            if (!pAnim)
                continue;
            const u32 k = pNode->GetCameraMapping(cameraIndex);
            // Either stream alone is enough: p and q start from the model's values, so a part that
            // is not written adds no offset.
            if (k == kNoMapping || k >= pAnim->GetCameraCount() ||
                (!pAnim->GetCameraPositionStream(k) && !pAnim->GetCameraRotationStream(k)))
                continue;
            Math::Vector3f p = m.position;
            Math::Quatf q = m.orientation;
            state.EvalCamera(u32(j), k, p, q);
            Math::Quatf delta;
            Math::Quatf::Delta(delta, q, m.orientation);
            Math::Quatf dq;
            Math::Quatf::SlerpFromIdentity(dq, delta, w2);
            ApplyOffset(R, T, dq, (p - m.position) * w2);
            remaining = (1.0f - w) * remaining;
            if (remaining <= 0.0f)
                break;
        }
    }
    // The view matrix is replaced even when nothing plays; R and T then still hold the model's own
    // orientation and position.
    Math::Matrix43f view;
    Math::Matrix43f::FromQuatf(view, R, T);
    camera.SetViewMatrix(view);
}

void PlayBlender::ReportBadControl(const void* pNode, u32 track, const char* what)
{
    // insert tells whether the pair is new, so a track that fails in every build is reported once.
    // The text is not part of the key, and the node serves only as an identity.
    if (m_reportedControls.insert({pNode, track}).second)
        dbChannelf('ANIM', "ANIM -- '%s': control track %u %s; the track is skipped", m_RenderModel.GetName(),
                   track, what);
}

void PlayBlender::buildControls(AnimPose& pose, s32 numStates)
{
    PROFILE_SCOPE("PlayBlender::buildControls");
    m_shaderAnimated = 0;
    m_visibilityAnimated = 0;
    for (s32 s = 0; s < numStates; ++s)
    {
        PlayState& state = *m_pPlayList->GetPlayingState(s);
        const f32 w = state.GetBlendWeight();
        if (w == 0.0f || state.GetMotion()->GetAnimNodeCount() == 0)
            continue;
        for (s32 j = 0; j < state.GetMotion()->GetAnimNodeCount(); ++j)
        {
            const AnimListNode* pNode;
            const Anim* pAnim = StateAnim(state, j, &pNode);
            if (!pAnim)
                continue;
            for (u32 t = 0; t < pAnim->GetControlStreamCount(); ++t)
            {
                // The plain blend weight applies, with no share of what remains: two states at 0.5
                // that both give a mesh the value 1 add up to 1.
                const f32 v = state.EvalControl(u32(j), t) * w;
                const Anim::ControlTarget& target = pAnim->GetControlInfo(t);
                // A track beyond the node's mappings counts as unmapped. Unmapped tracks are
                // skipped silently, while a mapping outside the pose is reported.
                const u32 m = t < pNode->GetNumControlMappings() ? pNode->GetControlMapping(t) : kNoMapping;
                if (target.type == Anim::Control_Shader)
                {
                    if (m == kNoMapping)
                        continue;
                    // Channel and field come from the file: checked before they address anything.
                    if (m >= pose.m_shaderValues.size() || target.channel >= AnimPose::ShaderChannelCount ||
                        target.field >= 5)
                    {
                        ReportBadControl(pNode, t, "drives a shader value outside the model");
                        continue;
                    }
                    // Each channel holds five fields in a row, so channel 2, field 3 is element
                    // 13. The bound on the field keeps it from reaching into the next channel.
                    pose.m_shaderValues[m][target.channel * 5 + target.field] += v;
                    m_shaderAnimated = 1;
                }
                else if (target.type == Anim::Control_Mesh && target.field == Anim::MeshField_Visibility)
                {
                    if (m == kNoMapping)
                        continue;
                    if (m >= pose.m_visibilityValues.size())
                    {
                        ReportBadControl(pNode, t, "drives a mesh outside the model");
                        continue;
                    }
                    pose.m_visibilityValues[m] += v;
                    // Judged for each contribution and not on the sum, so tracks that add only
                    // zeros leave the flag off.
                    if (v > 0.0f)
                        m_visibilityAnimated = 1;
                }
            }
        }
    }
}

void PlayBlender::BuildBoundVolume(BoundVolume& out, const Math::Matrix43f& world)
{
    const ra::MeshGroup* pMeshGroup = m_RenderModel.GetMeshGroup();
    const s32 numStates = m_pPlayList->GetStateCount();
    if (numStates > 0)
    {
        // The box stays in m_boundsMin and m_boundsMax until the list changes. The flag lives on
        // the list and is cleared below, so two blenders sharing one list would take the change
        // from each other.
        if (m_pPlayList->IsBoundsDirty())
        {
            // The box starts inside out, so the first animation box replaces both corners without
            // a special case.
            Math::Vector3f min(kFloatMax, kFloatMax, kFloatMax);
            Math::Vector3f max(-kFloatMax, -kFloatMax, -kFloatMax);
            bool any = false;
            for (s32 s = 0; s < numStates; ++s)
            {
                const PlayState& state = *m_pPlayList->GetPlayingState(s);
                if (state.GetBlendWeight() == 0.0f)
                    continue;
                for (s32 j = 0; j < state.GetMotion()->GetAnimNodeCount(); ++j)
                {
                    const AnimListNode* pNode = state.GetMotion()->GetAnimNode(j);
                    if (!pNode->HasBounds())
                        continue;
                    any = true;
                    min = Math::Vector3f(std::min(min.x, pNode->GetBoundsMin().x),
                                         std::min(min.y, pNode->GetBoundsMin().y),
                                         std::min(min.z, pNode->GetBoundsMin().z));
                    max = Math::Vector3f(std::max(max.x, pNode->GetBoundsMax().x),
                                         std::max(max.y, pNode->GetBoundsMax().y),
                                         std::max(max.z, pNode->GetBoundsMax().z));
                }
            }
            // A box shrunk to a single point is treated like none, and the mesh group's box stands
            // in.
            if (any && (min.x != max.x || min.y != max.y || min.z != max.z))
            {
                m_boundsMin[0] = min.x, m_boundsMin[1] = min.y, m_boundsMin[2] = min.z;
                m_boundsMax[0] = max.x, m_boundsMax[1] = max.y, m_boundsMax[2] = max.z;
            }
            else if (pMeshGroup)
            {
                const OBBf& box = pMeshGroup->GetBoundVolume().GetOBB();
                const Math::Vector3f lo = box.GetCentre() - box.GetScale();
                const Math::Vector3f hi = box.GetCentre() + box.GetScale();
                m_boundsMin[0] = lo.x, m_boundsMin[1] = lo.y, m_boundsMin[2] = lo.z;
                m_boundsMax[0] = hi.x, m_boundsMax[1] = hi.y, m_boundsMax[2] = hi.z;
            }
            m_pPlayList->ClearBoundsDirty();
        }
        OBBf box;
        box.ConstructFromMinMax(Math::Vector3f(m_boundsMin[0], m_boundsMin[1], m_boundsMin[2]),
                                Math::Vector3f(m_boundsMax[0], m_boundsMax[1], m_boundsMax[2]));
        out.SetFromOBB(box);
        dbAssert(out.GetOBB().GetScale().x != 0.0f);
        dbAssert(out.GetOBB().GetScale().y != 0.0f);
        dbAssert(out.GetOBB().GetScale().z != 0.0f);
    }
    else if (pMeshGroup)
        out = pMeshGroup->GetBoundVolume();
    if (m_scale == 1.0f)
        out.Transform(world);
    else
        out.Transform(Math::Matrix43f::MakeScale(Math::Vector3f(m_scale, m_scale, m_scale)) * world);
}

bool PlayBlender::IsBoneAnimated(u32 boneIndex) const
{
    // Looks only at weights and mappings, not at the strength that remains, so it can name a bone
    // whose state buildBone never reaches because earlier states used everything up.
    for (s32 s = 0; s < m_pPlayList->GetStateCount(); ++s)
    {
        const PlayState& state = *m_pPlayList->GetPlayingState(s);
        if (state.GetBlendWeight() == 0.0f)
            continue;
        for (s32 j = 0; j < state.GetMotion()->GetAnimNodeCount(); ++j)
        {
            const AnimListNode* pNode;
            const Anim* pAnim = StateAnim(state, j, &pNode);
            if (!pAnim || boneIndex >= pNode->GetBoneMappingCount())
                continue;
            const u32 k = pNode->GetBoneMapping(boneIndex);
            if (k != kNoMapping && k < pAnim->GetBoneCount() && pAnim->GetBoneFlag(k))
                return true;
        }
    }
    return false;
}

bool PlayBlender::CanShowMeshes() const
{
    const s32 numStates = m_pPlayList->GetStateCount();
    if (numStates == 0)
        return true;
    for (s32 s = 0; s < numStates; ++s)
    {
        const PlayState& state = *m_pPlayList->GetPlayingState(s);
        // States of weight zero count too, and so does a control track of any kind, so true means
        // only that a mesh may show. False is definite: with no control tracks, the visibility
        // values stay at the zeros BuildPose fills in.
        for (s32 j = 0; j < state.GetMotion()->GetAnimNodeCount(); ++j)
        {
            const AnimListNode* pNode;
            const Anim* pAnim = StateAnim(state, j, &pNode);
            if (pAnim && pAnim->GetControlStreamCount() > 0)
                return true;
        }
    }
    return false;
}
