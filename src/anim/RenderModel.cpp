/*
 * Ties a model's mesh group, skeleton, animation list, markers and cameras together and answers
 * lookups by name or index. Markers share one index range with the bones: the model's own markers
 * come first, the skeleton's bones follow. Parent bones are resolved both when a marker is set and
 * when a skeleton arrives, so the two may come in either order. The reference pose is built once,
 * from the mesh group and the skeleton present at that moment.
 */
#include "anim/RenderModel.h"

#include "anim/AnimList.h"
#include "anim/AnimPose.h"
#include "anim/MeshGroup.h"
#include "anim/Motion.h"
#include "core/Debug.h"
#include "core/Profile.h"
#include "core/Random.h"
#include "model/Shader.h"
#include "model/Skeleton.h"

RenderModel::RenderModel() : m_pMotionList(new MotionList) {}

RenderModel::~RenderModel()
{
    // The action tree's entries only refer to motions and conditions, and motions only to animation
    // nodes: the tree goes before the motions, the motions before the animation list that owns the
    // nodes. The lists held by value follow in reverse order of declaration.
    m_pMeshGroup.reset();
    m_pSkeleton.reset();
    m_actionTree.Clear();
    m_pMotionList.reset();
    m_pAnimList.reset();
}

// A null group is refused and the previous one stays.
void RenderModel::SetMeshGroup(ra::MeshGroup* pMeshGroup)
{
    dbAssert(pMeshGroup);
    if (!pMeshGroup)
        return;
    m_pMeshGroup.reset(pMeshGroup);
    const BoundVolume& bv = m_pMeshGroup->GetBoundVolume();
    // An invalid volume leaves the footprint and the box values as they were.
    if (!bv.IsValid())
        return;
    const OBBf& box = bv.GetOBB();
    const Math::Vector3f& c = box.GetCentre();
    const Math::Vector3f& e = box.GetScale();
    const Math::Matrix3f& o = box.GetOrientation();
    // Scale and centre along x and z are taken as they stand; the box's orientation does not enter
    // the footprint.
    m_footprint[0] = e.x;
    m_footprint[1] = e.z;
    m_footprint[2] = c.x;
    m_footprint[3] = c.z;
    // Readers of m_box depend on this order: centre, scale, then the three orientation rows.
    const f32 values[15] = {c.x,        c.y,        c.z,        e.x,        e.y,
                            e.z,        o.row[0].x, o.row[0].y, o.row[0].z, o.row[1].x,
                            o.row[1].y, o.row[1].z, o.row[2].x, o.row[2].y, o.row[2].z};
    std::copy(values, values + 15, m_box);
}

void RenderModel::SetAnimList(AnimList* pAnimList)
{
    m_pAnimList.reset(pAnimList);
}

void RenderModel::SetSkeleton(Skeleton* pSkeleton)
{
    m_pSkeleton.reset(pSkeleton);
    if (!m_pSkeleton)
        return;
    // Parent indices mean something only within one skeleton, so all of them are looked up again.
    // Dropping the skeleton with null leaves the old indices in place, which GetMarkerTransform
    // allows for.
    for (Marker& marker : m_cMarkers)
        marker.parentIndex = ResolveParent(marker.parentName);
}

// Needs a skeleton; both callers test for one first.
u32 RenderModel::ResolveParent(const ra::Name& parentName) const
{
    return m_pSkeleton->FindBone(parentName);
}

AnimList* RenderModel::GetAnimList() const
{
    dbAssert(m_pAnimList.get());
    return m_pAnimList.get();
}

const BoundVolume& RenderModel::GetBoundVolume() const
{
    dbAssert(m_pMeshGroup.get());
    static const BoundVolume s_invalid;
    return m_pMeshGroup ? m_pMeshGroup->GetBoundVolume() : s_invalid;
}

// CreateRefPose must have run with a mesh group set, since there is no substitute pose to return.
const AnimPose& RenderModel::GetRefPose() const
{
    dbAssert(m_pRefPose.get());
    return *m_pRefPose;
}

// --- markers -------------------------------------------------------------------------------------

bool RenderModel::CheckOwnMarker(u32 index) const
{
    dbAssert(index != InvalidIndex);
    dbAssert(index < m_cMarkers.size());
    return index < m_cMarkers.size();
}

// Checks the combined range, while CheckOwnMarker stops at the model's own markers. With 3 own
// markers and 20 bones this accepts 0 to 22, the other 0 to 2.
bool RenderModel::CheckMarker(u32 index) const
{
    const u32 markerCount = GetMarkerCount();
    dbAssert(index != InvalidIndex);
    dbAssert(index < markerCount);
    return index < markerCount;
}

// Bone indices start after the own markers, so changing the count shifts the index of every bone
// and makes marker indices kept from before stale.
void RenderModel::SetMarkerCount(u32 count)
{
    m_cMarkers.resize(count);
}

void RenderModel::SetMarker(u32 index, const Marker& marker)
{
    if (!CheckOwnMarker(index))
        return;
    m_cMarkers[index] = marker;
    // With a skeleton the parent name decides, and the index passed in is overwritten; without one
    // that index stays until SetSkeleton resolves it.
    if (m_pSkeleton)
        m_cMarkers[index].parentIndex = ResolveParent(marker.parentName);
}

RenderModel::Marker& RenderModel::GetMarker(u32 index)
{
    static Marker s_none;
    if (!CheckOwnMarker(index))
        return s_none = Marker();
    return m_cMarkers[index];
}

const RenderModel::Marker& RenderModel::GetMarker(u32 index) const
{
    return const_cast<RenderModel*>(this)->GetMarker(index);
}

u32 RenderModel::GetMarkerCount() const
{
    const u32 markerCount = u32(m_cMarkers.size()) + (m_pSkeleton ? m_pSkeleton->GetBoneCount() : 0);
    return markerCount;
}

ra::Name RenderModel::GetMarkerName(u32 index) const
{
    if (!CheckMarker(index))
        return ra::Name::INVALID;
    if (index < m_cMarkers.size())
        return m_cMarkers[index].name;
    // An index past the own markers can pass CheckMarker only if a skeleton supplied the extra
    // count. With 3 own markers, index 5 is bone 2.
    dbAssert(m_pSkeleton.get());
    return m_pSkeleton->GetBone(index - GetOwnMarkerCount()).GetName();
}

u32 RenderModel::GetMarkerBoneIndex(u32 index) const
{
    if (!CheckMarker(index))
        return InvalidIndex;
    if (index < m_cMarkers.size())
        return m_cMarkers[index].parentIndex;
    return index - GetOwnMarkerCount();
}

// A bone used as a marker has no offset from itself, so it gives the identity, as does a bad
// index.
void RenderModel::GetMarkerLocalTransform(u32 index, Math::Matrix43f& out) const
{
    out = Math::Matrix43f::Identity();
    if (CheckMarker(index) && index < m_cMarkers.size())
        out = m_cMarkers[index].transform;
}

void RenderModel::GetMarkerTransform(u32 index, Math::Matrix43f& out) const
{
    out = Math::Matrix43f::Identity();
    if (!CheckMarker(index))
        return;
    if (index >= m_cMarkers.size())
    {
        out = m_pSkeleton->GetBone(index - GetOwnMarkerCount()).GetRefTransform();
        return;
    }
    const Marker& marker = m_cMarkers[index];
    if (marker.parentIndex == InvalidIndex)
    {
        out = marker.transform;
        return;
    }
    dbAssert(m_pSkeleton.get());
    dbAssert(m_pSkeleton && marker.parentIndex < m_pSkeleton->GetBoneCount());
    // The parent index can outlive its skeleton or be set before one exists; the marker's own
    // transform is then used without a parent.
    if (!m_pSkeleton || marker.parentIndex >= m_pSkeleton->GetBoneCount())
    {
        out = marker.transform;
        return;
    }
    // The marker's transform is relative to its parent bone and stands on the left; swapping the
    // factors would give a different result.
    out = marker.transform * m_pSkeleton->GetBone(marker.parentIndex).GetRefTransform();
}

u32 RenderModel::FindMarker(const ra::Name& name) const
{
    PROFILE_SCOPE("RenderModel::FindMarker");
    const u32 markerCount = GetMarkerCount();
    // Leaves before the random draw, which needs at least one marker to choose from.
    if (markerCount == 0)
        return InvalidIndex;
    // This name and the next are reserved and tested first, so a marker carrying either is not
    // found by it. Root means the first bone, or the first own marker when there is no skeleton.
    if (name == ra::MakeName("root"))
        return m_pSkeleton ? GetOwnMarkerCount() : 0;
    // Draws anew on each call, from own markers and bones alike.
    if (name == ra::MakeName("random"))
        return Random::GlobalIntBelow(markerCount);
    // Own markers are searched before bones, so they win when names clash; among duplicates the
    // lowest index wins.
    for (u32 i = 0; i < m_cMarkers.size(); ++i)
        if (m_cMarkers[i].name == name)
            return i;
    if (m_pSkeleton)
    {
        const u32 bone = m_pSkeleton->FindBone(name);
        if (bone != Bone::InvalidIndex)
            return GetOwnMarkerCount() + bone;
    }
    return InvalidIndex;
}

// Appends to the list without clearing it. Bone names are left out although FindMarker accepts
// them, and the two reserved names come first, so places in the list are not marker indices.
void RenderModel::GetMarkerNames(std::vector<std::string>& out) const
{
    out.push_back("root");
    out.push_back("random");
    for (const Marker& marker : m_cMarkers)
    {
        const char* text = ra::GetNameString(marker.name);
        // A std::string must not be built from a null pointer, so a name without text becomes an
        // empty entry.
        out.push_back(text ? text : "");
    }
}

// --- cameras -------------------------------------------------------------------------------------

bool RenderModel::CheckCamera(u32 index) const
{
    dbAssert(index != InvalidIndex);
    dbAssert(index < m_cCameras.size());
    return index < m_cCameras.size();
}

void RenderModel::SetCameraCount(u32 count)
{
    m_cCameras.resize(count);
}

void RenderModel::SetCamera(u32 index, const Camera& camera)
{
    if (CheckCamera(index))
        m_cCameras[index] = camera;
}

RenderModel::Camera& RenderModel::GetCamera(u32 index)
{
    static Camera s_none;
    if (!CheckCamera(index))
        return s_none = Camera();
    return m_cCameras[index];
}

const RenderModel::Camera& RenderModel::GetCamera(u32 index) const
{
    return const_cast<RenderModel*>(this)->GetCamera(index);
}

// The first match wins; unlike FindMarker, no name is reserved here.
u32 RenderModel::FindCamera(const ra::Name& name) const
{
    for (u32 i = 0; i < m_cCameras.size(); ++i)
        if (m_cCameras[i].name == name)
            return i;
    return InvalidIndex;
}

// --- reference pose and drawing ------------------------------------------------------------------

void RenderModel::CreateRefPose()
{
    dbAssert(m_pMeshGroup.get());
    // An existing pose is kept, so a mesh group or skeleton set after the first successful call
    // does not reach it.
    if (!m_pMeshGroup || m_pRefPose)
        return;
    m_pRefPose.reset(new AnimPose(*this));
    // Every channel's animated value starts at its second colour: the alpha byte for opacity, the
    // green byte for the others.
    for (u32 s = 0; s < m_pMeshGroup->GetShaderCount(); ++s)
    {
        const Inventory::Ref<Shader>& shaderRef = m_pMeshGroup->GetShader(s);
        dbAssert(shaderRef.IsValid());
        // A missing shader is skipped and its values stay as the AnimPose constructor left them.
        if (!shaderRef.IsValid())
            continue;
        const Shader* shader = shaderRef.Get();
        f32 records[AnimPose::ShaderValueCount];
        for (u32 c = 0; c < AnimPose::ShaderChannelCount; ++c)
        {
            const u32 colour = shader->GetChannelColour2(c);
            // For colour 0x80FF4000 opacity reads 0x80, which is 128 / 255 or about 0.50, and any
            // other channel reads 0x40, about 0.25.
            const u32 level = c == Shader::CN_Opacity ? colour >> 24 : (colour >> 8) & 0xFF;
            // Five floats per channel lie back to back, so channel 2 starts at record 10;
            // ShaderValueCount has to cover five times the channel count.
            f32* record = &records[c * 5];
            record[0] = f32(level) / 255.0f;
            record[1] = 0.0f;
            record[2] = 0.0f;
            record[3] = 1.0f;
            record[4] = 1.0f;
        }
        m_pRefPose->SetShaderValues(s, records);
    }
    // Bones stand at their reference transforms; without a skeleton only the shader values are
    // filled in.
    if (m_pSkeleton)
        for (u32 b = 0; b < m_pSkeleton->GetBoneCount(); ++b)
            m_pRefPose->SetBoneMatrix(b, m_pSkeleton->GetBone(b).GetRefTransform());
}

// Without a mesh group nothing is drawn; otherwise the group receives all arguments unchanged,
// skipDraw included.
void RenderModel::Display(const AnimPose& pose, u32 polyLevel, const Math::Matrix43f* transform,
                          Texture* fowTexture, f32 fowWidth, f32 fowHeight, bool skipDraw) const
{
    dbAssert(m_pMeshGroup.get());
    if (m_pMeshGroup)
        m_pMeshGroup->Display(pose, polyLevel, transform, fowTexture, fowWidth, fowHeight, skipDraw);
}
