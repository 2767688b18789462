#pragma once
// Keeps a looping sound that an animation event started at its marker: every frame the pose hands
// it its bone's matrix and it moves the sound there. While the sound is not audible it is stopped,
// and played again from its patch once it is. It ends when the sound has finished or the sound
// service is gone; it never stops the sound itself.
#include "anim/AnimPose.h"
#include "math/Matrix43f.h"
#include "sound/SoundManagerInterface.h"

class RenderModelInstance;
namespace ra
{
class Event;
}

class RenderModelSoundUpdate : public AnimPose::EventUpdate
{
public:
    RenderModelSoundUpdate() = default;
    // Releases the patch; the sound plays on.
    ~RenderModelSoundUpdate() override = default;

    // Keeps its own reference to the patch and its own copy of the handle.
    virtual void Setup(RenderModelInstance* pInstance, const ra::Event& event,
                       const se::SoundManagerInterface::PatchRef& patch, se::SoundHandle handle,
                       const Math::Matrix43f& local);
    bool Update(const Math::Matrix43f& parent) override;

    virtual Math::Matrix43f GetWorldTransform();
    virtual bool IsAudible();

    RenderModelInstance* GetInstance() const { return m_pInstance; }
    const se::SoundManagerInterface::PatchRef& GetPatch() const { return m_patch; }
    se::SoundHandle GetHandle() const { return m_handle; }
    const Math::Vector3f& GetLocalPosition() const { return m_localPosition; }

private:
    RenderModelInstance* m_pInstance = nullptr;
    se::SoundManagerInterface::PatchRef m_patch;
    se::SoundHandle m_handle;
    Math::Vector3f m_localPosition = Math::Vector3f(0.0f, 0.0f, 0.0f);
    // The handle was given up on purpose while the sound was not audible; an invalid handle that
    // was not silenced ends the updater.
    bool m_silenced = false;
};
