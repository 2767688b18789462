#include "scene/RenderModelSoundUpdate.h"

#include "core/Profile.h"

void RenderModelSoundUpdate::Setup(RenderModelInstance* pInstance, const ra::Event&,
                                   const se::SoundManagerInterface::PatchRef& patch, se::SoundHandle handle,
                                   const Math::Matrix43f& local)
{
    m_pInstance = pInstance;
    m_patch = patch;
    m_handle = handle;
    m_silenced = false;
    m_localPosition = local.GetTranslation();
}

Math::Matrix43f RenderModelSoundUpdate::GetWorldTransform()
{
    return Math::Matrix43f::Identity();
}

bool RenderModelSoundUpdate::IsAudible()
{
    return true;
}

bool RenderModelSoundUpdate::Update(const Math::Matrix43f& parent)
{
    PROFILE_SCOPE("RenderModelSoundUpdate::Update");
    se::SoundManagerInterface* sounds = se::SoundManagerInterface::Instance();
    if (!sounds)
        return false;
    // Only a handle that names a sound can be asked whether it finished; the invalid one would
    // always read as finished and a silenced sound could never come back.
    if (m_handle.IsValid() && sounds->IsFinished(m_handle))
        return false;
    if (!m_handle.IsValid() && !m_silenced)
        return false;

    if (IsAudible())
    {
        Math::Vector3f position = m_localPosition;
        position *= parent;
        position *= GetWorldTransform();
        // A position that overflowed leaves the sound where it last was.
        if (!Math::IsFinite(position))
            return true;
        if (!m_handle.IsValid())
        {
            m_handle = sounds->Play3D(m_patch, position, {});
            if (!m_handle.IsValid())
                return false;
            m_silenced = false;
        }
        else
            sounds->SetPosition(m_handle, position);
        return true;
    }
    if (m_handle.IsValid())
    {
        sounds->Stop(m_handle, 0.0f);
        m_handle = se::SoundHandle::INVALID;
        m_silenced = true;
    }
    return true;
}
