#pragma once
// The audio device behind the sound facade: it turns every request into a message for the mixer
// thread and learns from the mixer's answers, drained in Update, which sounds still play. A
// device is destroyed only through its Release.
#include "core/Inventory.h"
#include "math/Vector3f.h"
#include "sound/FDAudioMessages.h"
#include "sound/SoundHandle.h"
#include "sound/SoundPatch.h"

#include <vector>

namespace se
{
// Bits per sample, channels, sample rate and the range of voice counts a device offers.
struct DeviceMode
{
    u32 bitsPerSample = 0;
    u32 channels = 0;
    u32 sampleRate = 0;
    u32 minVoices = 0;
    u32 maxVoices = 0;
};

struct DeviceSettings
{
    u8 useHardware = 0;
    u32 numVoices = 0;
};

class Device
{
public:
    using PatchRef = Inventory::Ref<SoundPatch>;
    using SampleRef = Inventory::Ref<SoundSample>;

    virtual void Release() = 0;
    virtual bool Initialise(void* window) = 0;
    virtual void Shutdown() = 0;
    virtual const char* GetName() const = 0;
    virtual const char* GetDescription() const = 0;
    virtual bool Restart(const DeviceMode& mode, const DeviceSettings& settings) = 0;
    virtual bool GetSettings(DeviceMode& mode, DeviceSettings& settings) const = 0;
    virtual void Update(f32 elapsed) = 0;
    virtual void SetListenerPosition(const Math::Vector3f& position) = 0;
    virtual void SetListenerOrientation(const Math::Vector3f& a, const Math::Vector3f& b) = 0;
    virtual void SetListenerVelocity(const Math::Vector3f& velocity) = 0;
    // Kept for callers of the interface; devices accept it and do nothing.
    virtual bool SetDeviceOption(u32 option, u32 value) = 0;
    virtual bool SetOrientation(SoundHandle handle, const Math::Vector3f& a, const Math::Vector3f& b) = 0;
    virtual bool SetPosition(SoundHandle handle, const Math::Vector3f& position) = 0;
    virtual bool SetVelocity(SoundHandle handle, const Math::Vector3f& velocity) = 0;
    virtual bool SetPitch(SoundHandle handle, f32 pitch) = 0;
    virtual bool SetVolume(SoundHandle handle, f32 volume, f32 duration) = 0;
    // Accepted and ignored by the devices here.
    virtual bool SetVoiceOption(SoundHandle handle, f32 value) = 0;
    virtual bool Play(SoundHandle& out, const PatchRef& patch, const PlayRequest& request, f32 fadeIn) = 0;
    virtual bool Stop(SoundHandle handle, f32 fade) = 0;
    virtual u32 GetStatus(SoundHandle handle) const = 0;
    virtual PatchRef GetPatch(SoundHandle handle) const = 0;
    virtual SampleRef GetSample(SoundHandle handle) const = 0;
    virtual f64 GetPlayTime(SoundHandle handle) const = 0;
    virtual f64 GetDuration(SoundHandle handle) const = 0;
    virtual bool Pause(SoundHandle handle, f32 fade) = 0;
    virtual bool Resume(SoundHandle handle, f32 fade) = 0;
    virtual void GetHandles(std::vector<SoundHandle>& out) const = 0;
    virtual u32 GetNumLockedResources() const = 0;
    virtual void SetStatLogging(bool on) = 0;

protected:
    Device() = default;
    ~Device() = default;
};
} // namespace se
