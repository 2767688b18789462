#pragma once
// The abstract sound service that animation events talk to. The host application derives its sound
// manager from it and registers the instance; nothing in this library registers one. The slot order
// is part of the interface: the host implements every slot, and the callers use 0, 1, 2, 4, 6 and 18.
#include "core/Inventory.h"
#include "math/Vector3f.h"
#include "sound/SoundHandle.h"

#include <functional>

namespace se
{
class SoundPatch;

class SoundManagerInterface
{
public:
    using PatchRef = Inventory::Ref<SoundPatch>;
    // Called once when a started sound has ended; callers here always pass an empty one.
    using Callback = std::function<void()>;

    // 0: loads the patch ahead of use; `context` says who asked, for the messages of a failed load.
    virtual void Precache(const char* patchName, const char* context) = 0;
    // 1: the patch of that name; empty when there is none.
    virtual PatchRef GetPatch(const char* patchName) = 0;
    // 2: starts the patch at a world position; the invalid handle when nothing was started.
    virtual SoundHandle Play3D(PatchRef patch, const Math::Vector3f& position, const Callback& callback) = 0;
    // 3: starts the patch without a position.
    virtual SoundHandle Play(PatchRef patch, const Callback& callback) = 0;
    // 4: stops the sound, fading out over `fadeTime` seconds.
    virtual void Stop(SoundHandle handle, f32 fadeTime) = 0;
    // 5: pauses the sound.
    virtual void Pause(SoundHandle handle, f32 fadeTime) = 0;
    // 6: moves a playing sound.
    virtual void SetPosition(SoundHandle handle, const Math::Vector3f& position) = 0;
    // 7 to 17: the host's.
    virtual void Resume(SoundHandle handle, f32 fadeTime) = 0;
    virtual void SetVelocity(SoundHandle handle, const Math::Vector3f& velocity) = 0;
    virtual void SetListenerPosition(const Math::Vector3f& position) = 0;
    virtual void SetListenerOrientation(const Math::Vector3f& forward, const Math::Vector3f& up) = 0;
    virtual void SetListenerVelocity(const Math::Vector3f& velocity) = 0;
    virtual void SetVolume(SoundHandle handle, f32 volume, f32 duration) = 0;
    virtual void SetPitch(SoundHandle handle, f32 pitch) = 0;
    virtual void PauseAll(f32 fadeTime) = 0;
    virtual void ResumeAll(f32 fadeTime) = 0;
    virtual u32 GetNumActiveSounds() = 0;
    virtual void Update(f32 elapsedSeconds) = 0;
    // 18: false for a finished or invalid handle.
    virtual bool IsPlaying(SoundHandle handle) = 0;
    // 19: clears the registered instance, whichever instance is destroyed.
    virtual ~SoundManagerInterface();

    // True once the sound behind the handle has ended; callers stop tracking the handle then.
    bool IsFinished(SoundHandle handle) { return !IsPlaying(handle); }

    // Non-null registers (assertion "s_instance == NULL" when one is registered already); null
    // unregisters (assertion "s_instance != NULL" when none is).
    static void SetInstance(SoundManagerInterface* p);
    // Null when none is registered.
    static SoundManagerInterface* Instance() { return s_instance; }

private:
    static SoundManagerInterface* s_instance;
};
} // namespace se
