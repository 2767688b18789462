#pragma once
// The library's own sound engine facade: one instance that owns the audio device chosen by name,
// forwards requests to it by handle, calls a completion callback once a sound it started has ended,
// and keeps sound patches in the Inventory. Used from the main thread only.
#include "core/Inventory.h"
#include "math/Vector3f.h"
#include "sound/SoundDevice.h"
#include "sound/SoundHandle.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class SEInterface
{
public:
    using PatchRef = Inventory::Ref<se::SoundPatch>;
    using Callback = std::function<void()>;

    struct DeviceDescription
    {
        std::string name;
        std::string description;
        std::vector<se::DeviceMode> modes;
    };

    // False when an instance exists, context is null, or the device does not initialise. An
    // unknown device name is fatal. The two switches are read by the patch loader.
    static bool Create(const char* deviceName, const void* context, bool loadPatches, bool trimContainers);
    static void Destroy();
    static SEInterface& Instance();
    static bool Exists() { return s_instance != nullptr; }
    static const std::vector<DeviceDescription>& EnumerateDevices();

    // False, without asking the device, when the voice count lies outside the mode's range.
    bool SetMode(const se::DeviceMode& caps, const se::DeviceSettings& settings);
    void Update(f32 elapsedSeconds);

    se::SoundHandle Play3D(const PatchRef& patch, const Math::Vector3f& position, f32 volume, f32 fadeIn,
                           const Callback& callback, u8 flag);
    // Refuses 3D patches.
    se::SoundHandle Play(const PatchRef& patch, f32 volume, f32 fadeIn, const Callback& callback, u8 flag);
    // The sound's callback is dropped without being called.
    bool Stop(se::SoundHandle handle, f32 fade);
    bool Pause(se::SoundHandle handle, f32 fade);
    bool Resume(se::SoundHandle handle, f32 fade);
    void PauseAll(f32 fade);
    void ResumeAll(f32 fade);
    u32 GetNumActiveSounds();
    bool IsPlaying(se::SoundHandle handle);
    bool IsPaused(se::SoundHandle handle);
    bool IsStopped(se::SoundHandle handle);
    bool SetVolume(se::SoundHandle handle, f32 volume, f32 duration);
    bool SetPitch(se::SoundHandle handle, f32 pitch);
    bool SetPosition(se::SoundHandle handle, const Math::Vector3f& position);
    bool SetVelocity(se::SoundHandle handle, const Math::Vector3f& velocity);
    bool SetOrientation(se::SoundHandle handle, const Math::Vector3f& a, const Math::Vector3f& b);
    bool SetOrientation(se::SoundHandle handle, const Math::Vector3f& a);
    bool SetVoiceOption(se::SoundHandle handle, f32 value);
    f64 GetPlayTime(se::SoundHandle handle);
    f64 GetDuration(se::SoundHandle handle);
    u32 GetNumLockedResources();
    void SetStatLogging(bool on);
    void SetListenerPosition(const Math::Vector3f& position);
    void SetListenerOrientation(const Math::Vector3f& a, const Math::Vector3f& b);
    void SetListenerVelocity(const Math::Vector3f& velocity);

    // The patch name resolves to a patch file or folder.
    bool IsValidPatch(const char* name);
    // Loads the patch into the Inventory unless it is there; a name that does not resolve is
    // reported with the reason and becomes the default patch.
    void PreloadPatch(const char* name, const char* reason);
    void PurgePatches();
    void ReloadPatches();
    void PurgePatchType();
    void PurgeSampleType();
    void ReloadPatchType();
    void ReloadSampleType();

    void SetLoadPatches(bool on);
    bool GetLoadPatches() const;
    void SetTrimContainers(bool on);
    bool GetTrimContainers() const;

    // The switches as the patch loader sees them: on while no facade exists.
    static bool LoadPatchesEnabled();
    static bool TrimContainersEnabled();

    // The open device, for tests and tools that look beneath the facade.
    se::Device* GetDevice();

private:
    struct Impl;

    SEInterface();
    ~SEInterface();
    SEInterface(const SEInterface&) = delete;
    SEInterface& operator=(const SEInterface&) = delete;

    bool CreateDevice(const char* name);
    Impl& State() const;

    std::unique_ptr<Impl> m_pimpl;
    static SEInterface* s_instance;
};
