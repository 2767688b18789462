/*
 * Holds one model's pose as arrays of bone matrices, cameras, shader values and mesh visibilities,
 * sized from the model when the reference pose is built. Setters and ComputeVisibility then
 * overwrite entries, and callers read them back by index. Two steps carry the result outward:
 * ApplyShaderAnimation writes the shader values into the model's shaders, and
 * NotifyEventsOfPosition hands bone matrices to the attached event updates. Both use what the
 * arrays hold at the call, so the pose must be filled in first. The pose owns its event updates
 * and deletes them.
 */
#include "anim/AnimPose.h"

#include "anim/AnimList.h"
#include "anim/MeshGroup.h"
#include "anim/RenderModel.h"
#include "core/Debug.h"
#include "core/Profile.h"
#include "math/DebugRender.h"
#include "model/Shader.h"
#include "model/Skeleton.h"

#include <cmath>

AnimPose::AnimPose(const RenderModel& model) : m_RenderModel(model)
{
    BuildReferencePose();
}

// Each pose deletes the updates in its own list, so the copy starts with an empty one; sharing the
// pointers would delete them twice.
AnimPose::AnimPose(const AnimPose& other)
    : m_RenderModel(other.m_RenderModel), m_boneMatrices(other.m_boneMatrices), m_cameras(other.m_cameras),
      m_shaderValues(other.m_shaderValues), m_visibilityValues(other.m_visibilityValues)
{
}

AnimPose& AnimPose::operator=(const AnimPose& other)
{
    // The model is held by reference and cannot be rebound, so both poses must belong to the same
    // one for the array sizes to keep matching it.
    dbAssert(&m_RenderModel == &other.m_RenderModel);
    if (this == &other)
        return *this;
    // Only the arrays are replaced; updates already attached to this pose stay and follow the new
    // matrices.
    m_boneMatrices = other.m_boneMatrices;
    m_cameras = other.m_cameras;
    m_shaderValues = other.m_shaderValues;
    m_visibilityValues = other.m_visibilityValues;
    return *this;
}

AnimPose::~AnimPose()
{
    DeleteEventUpdates();
}

void AnimPose::DeleteEventUpdates()
{
    // The list stores bare pointers, so clearing it alone would leak the updates.
    for (EventEntry& entry : m_eventUpdates)
        delete entry.update;
    m_eventUpdates.clear();
}

const AnimPose::ShaderValues& AnimPose::DefaultShaderValues()
{
    static const ShaderValues s_values = []
    {
        // Value initialisation zeroes the offsets, which leaves the value and the two scales to
        // set to 1. Channel 2, for example, starts at 10: value at 10, offsets at 11 and 12,
        // scales at 13 and 14.
        ShaderValues values{};
        for (u32 c = 0; c < ShaderChannelCount; ++c)
        {
            values[c * 5 + 0] = 1.0f;
            values[c * 5 + 3] = 1.0f;
            values[c * 5 + 4] = 1.0f;
        }
        return values;
    }();
    return s_values;
}

void AnimPose::BuildReferencePose()
{
    if (const Skeleton* skeleton = m_RenderModel.GetSkeleton())
    {
        // Fresh records also clear the set flags, so a bone counts as unset here although it holds
        // its reference matrix.
        m_boneMatrices.assign(skeleton->GetBoneCount(), BoneRecord());
        for (u32 b = 0; b < skeleton->GetBoneCount(); ++b)
            m_boneMatrices[b].matrix = skeleton->GetBone(b).GetRefTransform();
    }

    m_cameras.resize(m_RenderModel.GetCameraCount());
    for (u32 i = 0; i < m_RenderModel.GetCameraCount(); ++i)
    {
        const RenderModel::Camera& source = m_RenderModel.GetCamera(i);
        Math::Matrix43f view;
        Math::Matrix43f::FromQuatf(view, source.orientation, source.position);
        m_cameras[i].SetViewMatrix(view);
        m_cameras[i].SetFov(source.fov);
        m_cameras[i].SetNear(source.nearPlane);
        m_cameras[i].SetFar(source.farPlane);
    }

    const ra::MeshGroup* group = m_RenderModel.GetMeshGroup();
    // Without a mesh group both arrays become empty. Otherwise every mesh starts visible, whereas
    // ComputeVisibility starts from hidden.
    m_shaderValues.assign(group ? group->GetShaderCount() : 0, DefaultShaderValues());
    m_visibilityValues.assign(group ? group->GetMeshCount() : 0, 1.0f);
}

void AnimPose::SetBoneMatrix(u32 index, const Math::Matrix43f& matrix)
{
    dbAssert(index < m_boneMatrices.size());
    if (index >= m_boneMatrices.size())
        return;
    m_boneMatrices[index].matrix = matrix;
    m_boneMatrices[index].set = 1;
}

const Math::Matrix43f& AnimPose::GetBoneMatrix(u32 index) const
{
    dbAssert(index < m_boneMatrices.size());
    return index < m_boneMatrices.size() ? m_boneMatrices[index].matrix : Math::Matrix43f::Identity();
}

bool AnimPose::IsBoneMatrixSet(u32 index) const
{
    dbAssert(index < m_boneMatrices.size());
    return index < m_boneMatrices.size() && m_boneMatrices[index].set != 0;
}

::Camera& AnimPose::GetCamera(u32 index)
{
    // Every bad index shares one static camera, reset on each such call so that what an earlier
    // caller wrote into it does not reach the next.
    dbAssert(index < m_cameras.size());
    static ::Camera s_none;
    return index < m_cameras.size() ? m_cameras[index] : (s_none = ::Camera());
}

const ::Camera& AnimPose::GetCamera(u32 index) const
{
    return const_cast<AnimPose*>(this)->GetCamera(index);
}

// Reads all 30 floats through the pointer, so the caller must supply a full set; a bad index or
// null leaves the pose unchanged.
void AnimPose::SetShaderValues(u32 shaderIndex, const f32 values[ShaderValueCount])
{
    const u32 index = shaderIndex;
    dbAssert(index < m_shaderValues.size());
    if (index >= m_shaderValues.size() || !values)
        return;
    std::copy(values, values + ShaderValueCount, m_shaderValues[index].begin());
}

const AnimPose::ShaderValues& AnimPose::GetShaderValues(u32 shaderIndex) const
{
    const u32 index = shaderIndex;
    dbAssert(index < m_shaderValues.size());
    return index < m_shaderValues.size() ? m_shaderValues[index] : DefaultShaderValues();
}

bool AnimPose::IsVisible(u32 meshIndex) const
{
    // The test is strict: summed tracks that come to 0 or less hide the mesh, and so does an index
    // out of range.
    return GetVisibility(meshIndex) > 0.0f;
}

f32 AnimPose::GetVisibility(u32 meshIndex) const
{
    const u32 index = meshIndex;
    dbAssert(index < m_visibilityValues.size());
    return index < m_visibilityValues.size() ? m_visibilityValues[index] : 0.0f;
}

void AnimPose::SetVisible(u32 meshIndex, bool visible)
{
    const u32 index = meshIndex;
    dbAssert(index < m_visibilityValues.size());
    if (index < m_visibilityValues.size())
        m_visibilityValues[index] = visible ? 1.0f : 0.0f;
}

void AnimPose::ComputeVisibility(const AnimListNode& node, f32 time)
{
    // Clearing comes before the animation check, so a node without an animation leaves every mesh
    // hidden.
    std::fill(m_visibilityValues.begin(), m_visibilityValues.end(), 0.0f);
    const Inventory::Ref<Anim>& m_AnimRef = node.GetAnim();
    dbAssert(m_AnimRef.IsValid());
    if (!m_AnimRef.IsValid())
        return;
    const Anim* anim = m_AnimRef.Get();
    // Stream c is looked up in both the animation and the node's table, so the shorter one bounds
    // the loop.
    const u32 count = std::min(anim->GetControlStreamCount(), node.GetNumControlMappings());
    for (u32 c = 0; c < count; ++c)
    {
        const Anim::ControlTarget& target = anim->GetControlInfo(c);
        const u32 mesh = node.GetControlMapping(c);
        if (target.type != Anim::Control_Mesh || target.field != Anim::MeshField_Visibility ||
            mesh == 0xFFFFFFFF || mesh >= m_visibilityValues.size())
            continue;
        Anim::Hint hint = 0;
        // Tracks bound to the same mesh add up without clamping: two at 0.5 give 1.0, while 0.5
        // and -0.5 give 0, which IsVisible reports as hidden.
        m_visibilityValues[mesh] += anim->EvaluateControl(c, time, true, hint);
    }
}

namespace
{
// The low eight bits of value x 255.99 truncated toward zero; values beyond the integers wrap to 0.
u32 ChannelLevel(f32 value)
{
    const f64 scaled = std::trunc(f64(value) * 255.99);
    // Written as a negated range test so that NaN, which fails both comparisons, also returns 0
    // and never reaches the integer cast. In range, 1.0 gives 255 and 0.5 gives 127.
    if (!(scaled > -9.0e18 && scaled < 9.0e18))
        return 0;
    return u32(s64(scaled)) & 0xFF;
}
} // namespace

void AnimPose::ApplyShaderAnimation() const
{
    PROFILE_SCOPE("AnimPose::ApplyShaderAnimation");
    const ra::MeshGroup* group = m_RenderModel.GetMeshGroup();
    const AnimList* list = m_RenderModel.GetAnimList();
    if (!group || !list)
        return;
    const u32 count = std::min(group->GetShaderCount(), u32(m_shaderValues.size()));
    for (u32 s = 0; s < count; ++s)
    {
        // Shaders that no animation drives are skipped and keep their current colours and
        // matrices.
        if (!list->IsShaderAnimated(s) || !group->GetShader(s).IsValid())
            continue;
        Shader* shader = group->GetShader(s).Get();
        for (u32 c = 0; c < ShaderChannelCount; ++c)
        {
            const f32* record = &m_shaderValues[s][c * 5];
            const f32 uOff = record[1], vOff = record[2], uScale = record[3], vScale = record[4];
            const u32 b = ChannelLevel(record[0]);
            // Opacity puts the level in the top byte over white; other channels repeat it in the
            // three lower bytes under a full top byte. A level of 0x7F gives 0x7FFFFFFF for
            // opacity and 0xFF7F7F7F otherwise.
            shader->SetChannelColour(c, c == Shader::CN_Opacity ? b * 0x01000000u + 0x00FFFFFFu
                                                                : 0xFF000000u + b * 0x010101u);
            Math::Matrix4f a, m;
            shader->GetChannelMatrix1(c, a);
            a.InvertAffine();
            shader->GetChannelMatrix2(c, m);
            // Offsets are turned by the second matrix's rows, and scaling is done about 0.5 once
            // that matrix's translation is added, which is then taken off again. With scale 1 and
            // no offset the terms cancel and a keeps its translation. With both translations 0 and
            // scale 2 the result is -0.5, so under an identity upper part 0.5 maps to 2 x 0.5 -
            // 0.5 = 0.5 and stays put.
            a.row[2].x = uScale * (a.row[2].x + m.row[2].x - 0.5f + uOff * m.row[0].x + vOff * m.row[1].x) +
                         0.5f - m.row[2].x;
            a.row[2].y = vScale * (a.row[2].y + m.row[2].y - 0.5f + uOff * m.row[0].y + vOff * m.row[1].y) +
                         0.5f - m.row[2].y;
            // Row 2 is left out because its scale is already applied above.
            a.row[0].x *= uScale;
            a.row[1].x *= uScale;
            a.row[0].y *= vScale;
            a.row[1].y *= vScale;
            shader->SetChannelMatrix(c, a);
        }
    }
}

AnimPose::EventList::iterator AnimPose::AddEventUpdate(u32 parentIndex, EventUpdate* pUpdate)
{
    dbAssert(pUpdate);
    if (!pUpdate)
        return m_eventUpdates.end();
    if (const Skeleton* skeleton = m_RenderModel.GetSkeleton())
    {
        // -1 hangs the update on the model itself: its marker had no bone.
        dbAssert(parentIndex == Bone::InvalidIndex || parentIndex < skeleton->GetBoneCount());
        // As an unsigned value -1 is 0xFFFFFFFF, so it fails the bone count test and stays as it
        // is; other indices out of range are turned into it.
        if (parentIndex >= skeleton->GetBoneCount() || parentIndex >= m_boneMatrices.size())
            parentIndex = 0xFFFFFFFF;
    }
    else
    {
        dbAssert(parentIndex == Bone::InvalidIndex);
        parentIndex = Bone::InvalidIndex;
    }
    // List iterators survive changes to other entries, so the returned one stays valid until this
    // entry is erased.
    return m_eventUpdates.insert(m_eventUpdates.end(), EventEntry{parentIndex, pUpdate});
}

void AnimPose::RemoveEventUpdate(EventUpdate* pUpdate)
{
    for (auto it = m_eventUpdates.begin(); it != m_eventUpdates.end(); ++it)
        if (it->update == pUpdate)
        {
            // The pointer is read through the entry, so the update is deleted before the entry is
            // erased; returning at once avoids stepping an iterator that is no longer valid.
            delete it->update;
            m_eventUpdates.erase(it);
            return;
        }
}

void AnimPose::NotifyEventsOfPosition()
{
    PROFILE_SCOPE("AnimPose::NotifyEventsOfPosition");
    for (auto it = m_eventUpdates.begin(); it != m_eventUpdates.end();)
    {
        // Updates hung on the model itself receive identity, since bone matrices are in model
        // space.
        const Math::Matrix43f& parent =
            it->parentIndex != 0xFFFFFFFF && it->parentIndex < m_boneMatrices.size()
                ? m_boneMatrices[it->parentIndex].matrix
                : Math::Matrix43f::Identity();
        // The loop still holds this entry's iterator, so an Update that wants to end must return
        // false rather than call RemoveEventUpdate on itself.
        if (it->update->Update(parent))
        {
            ++it;
            continue;
        }
        delete it->update;
        // Erasing yields the next entry, which is why the loop header has no increment.
        it = m_eventUpdates.erase(it);
    }
}

void AnimPose::DebugDrawBones() const
{
    const Skeleton* skeleton = m_RenderModel.GetSkeleton();
    if (!skeleton)
        return;
    const char* channel = DebugRender::GetGlobalChannel();
    const u32 count = std::min<u32>(skeleton->GetBoneCount(), u32(m_boneMatrices.size()));
    for (u32 b = 0; b < count; ++b)
    {
        const Math::Matrix43f& m = m_boneMatrices[b].matrix;
        const Math::Vector3f& position = m.row[3];
        if (const Bone* parent = skeleton->GetBone(b).GetParent())
        {
            const u32 p = parent->GetSkeletonIndex();
            if (p < m_boneMatrices.size())
                DebugRender::DrawLine({position, m_boneMatrices[p].matrix.row[3], 0xFFFFFFFF}, channel);
        }
        const u32 colours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
        // The cross reaches 0.03 along each matrix row in both directions, so a scaled bone draws
        // a larger or smaller one.
        for (u32 axis = 0; axis < 3; ++axis)
            DebugRender::DrawLine(
                {position - m.row[axis] * 0.03f, position + m.row[axis] * 0.03f, colours[axis]}, channel);
    }
}
