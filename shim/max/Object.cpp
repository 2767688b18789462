/*
 * Answers the host's queries about meshes, cameras, lights and modifier stacks from plain stored
 * members. Camera settings ignore the time argument, so one value holds for all times. The target
 * distance is stored as well, so UpdateTargDistance has to run before GetTDist can reflect a moved
 * node or target.
 */
#include "max/Object.h"
#include "max/INode.h"

Mesh* TriObject::GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete)
{
    (void)t;
    (void)inode;
    (void)view;
    // The mesh is a member of this object, so the caller must not free it.
    needDelete = FALSE;
    return &mesh;
}

void CameraObject::GetClassName(TSTR& s)
{
    s = m_classID == ClassIDs::TargetCamera ? "Target Camera" : "Free Camera";
}

void CameraObject::UpdateTargDistance(TimeValue t, INode* inode)
{
    // Without a node or a target the earlier distance stays.
    Matrix3 target;
    if (inode && inode->GetTargetTM(t, target))
        m_targetDistance = (target.GetTrans() - inode->GetNodeTM(t).GetTrans()).Length();
}

float CameraObject::GetTDist(TimeValue t)
{
    (void)t;
    return m_targetDistance;
}

void CameraObject::SetTDist(TimeValue t, float distance)
{
    (void)t;
    m_targetDistance = distance;
}

float CameraObject::GetFOV(TimeValue t)
{
    (void)t;
    return m_fov;
}

void CameraObject::SetFOV(TimeValue t, float fov)
{
    (void)t;
    m_fov = fov;
}

float CameraObject::GetClipDist(TimeValue t, int which)
{
    (void)t;
    // Any selector other than CAM_YON_CLIP reads the near distance, whereas SetClipDist ignores
    // unknown selectors.
    return which == CAM_YON_CLIP ? m_farClip : m_nearClip;
}

void CameraObject::SetClipDist(TimeValue t, int which, float distance)
{
    (void)t;
    if (which == CAM_YON_CLIP)
        m_farClip = distance;
    else if (which == CAM_HITHER_CLIP)
        m_nearClip = distance;
}

void LightObject::GetClassName(TSTR& s)
{
    if (m_classID == ClassIDs::OmniLight)
        s = "Omni";
    else if (m_classID == ClassIDs::TargetSpotLight)
        s = "Target Spot";
    else if (m_classID == ClassIDs::FreeSpotLight)
        s = "Free Spot";
    else if (m_classID == ClassIDs::TargetDirectionalLight)
        s = "Target Direct";
    else
        s = "Directional";
}

Modifier* DerivedObject::GetModifier(int index)
{
    return index >= 0 && index < int(m_modifiers.size()) ? m_modifiers[size_t(index)] : nullptr;
}

void DerivedObject::AddModifier(Modifier* mod)
{
    // Inserting at the front makes the newest modifier index 0 and moves the others up by one;
    // null is ignored.
    if (mod)
        m_modifiers.insert(m_modifiers.begin(), mod);
}
