/*
 * Puts one shared object in front of a sound device: Create picks the device by name, and later
 * calls check their arguments before handing them on to it. The device pointer lives in an Impl
 * record, next to a list that pairs end-of-sound callbacks with handles. Play3D adds to that list,
 * Stop blanks entries in it, and Update, which must be called regularly, fires and removes those
 * whose sound has finished. Create has to succeed before Instance is used, and Destroy fires the
 * callbacks still waiting before it releases the device. Patches and samples are purged and
 * reloaded through the warehouse, not the device.
 */
#include "sound/SEInterface.h"

#include "core/Debug.h"
#include "core/Warehouse.h"
#include "ipp/ipps.h"
#include "platform/Window.h"
#include "sound/FDAudioDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Null means no interface exists. Create sets it before the device is made and puts it back to
// null if that fails.
SEInterface* SEInterface::s_instance = nullptr;

struct SEInterface::Impl
{
    // An entry with an invalid handle is dead: Stop and Update blank entries that way, and the
    // erase at the end of Update drops them.
    struct CallbackEntry
    {
        Callback callback;
        se::SoundHandle handle;
    };

    se::Device* m_pDevice = nullptr;
    std::string m_deviceName;
    void* m_window = nullptr;
    u8 m_modeSet = 0;
    // Both switches start on, which matches what the static queries at the end answer when there
    // is no instance.
    u8 m_loadPatches = 1;
    u8 m_trimContainers = 1;
    std::vector<CallbackEntry> m_callbacks;
};

namespace
{
// A fade or duration from the caller in seconds: a negative or NaN one is reported and taken as
// none, so that the sound still stops, pauses or changes as asked.
f32 CheckedSeconds(const char* call, f32 seconds)
{
    // Written as >= because a comparison with NaN is false, so NaN falls through to the warning
    // together with negative times; -0.5 comes back as 0.
    if (seconds >= 0.0f)
        return seconds;
    dbWarningf("SEInterface::%s: time %g s is not zero or more; using 0", call, double(seconds));
    return 0.0f;
}

// Whether a play request's volume and fade-in time are usable; a sound asked for with a negative
// or NaN one is refused rather than started at a guess.
bool PlayValuesUsable(const char* call, f32 volume, f32 fadeIn)
{
    // Both tests must hold, and NaN fails either one. There is no upper limit here, unlike in
    // SetVolume.
    if (volume >= 0.0f && fadeIn >= 0.0f)
        return true;
    dbWarningf("SEInterface::%s: refused: volume %g and fade-in %g s must be zero or more", call,
               double(volume), double(fadeIn));
    return false;
}

// The destructor comes through here too, so a host whose warehouse is not up must pass without
// touching it.
void PurgeType(Inv::ResourceTypeInfo* info)
{
    if (Inv::Warehouse::IsInitialized())
        Inv::Warehouse::Instance()->PurgeUnreferencedType(info);
}

// Applies Pause or Resume, given as a member pointer, to the handles the device lists. The result
// of each call is ignored, so one refusal does not keep the rest from being asked.
void ForEachSound(se::Device& device, bool (se::Device::*op)(se::SoundHandle, f32), f32 fade)
{
    // The handles are gathered into a local list first, so the loop does not depend on the
    // device's own bookkeeping while op changes sounds.
    std::vector<se::SoundHandle> handles;
    device.GetHandles(handles);
    for (se::SoundHandle handle : handles)
        (device.*op)(handle, fade);
}

void PurgeAndReloadType(Inv::ResourceTypeInfo* info)
{
    if (Inv::Warehouse::IsInitialized())
    {
        // Purging comes before reloading so that unreferenced entries are dropped rather than
        // loaded again.
        Inv::Warehouse::Instance()->PurgeUnreferencedType(info);
        Inv::Warehouse::Instance()->ReloadType(info);
    }
}
} // namespace

SEInterface::SEInterface() : m_pimpl(new Impl) {}

// The device must already be released and its pointer nulled, as Destroy does; after a failed
// CreateDevice the pointer was never set.
SEInterface::~SEInterface()
{
    dbAssert(m_pimpl->m_pDevice == NULL);
    PurgePatchType();
    PurgeSampleType();
}

SEInterface::Impl& SEInterface::State() const
{
    dbAssert(m_pimpl);
    return *m_pimpl;
}

// Returns false when an interface already exists, when context is null or when the device cannot
// be made. Here context is only tested for null; the window handed to the device comes from the
// platform layer.
bool SEInterface::Create(const char* deviceName, const void* context, bool loadPatches, bool trimContainers)
{
    if (s_instance || !context)
        return false;
    ippInit();
    s_instance = new SEInterface;
    // Read directly: a host without a window (a tool, a test) is no error here.
    s_instance->State().m_window = Win32::hWndParent;
    if (!s_instance->CreateDevice(deviceName))
    {
        // CreateDevice stores the device only once it is initialised, so the destructor's assert
        // holds on this path.
        delete s_instance;
        s_instance = nullptr;
        return false;
    }
    // Set after the device is up; while CreateDevice runs, both switches still have their
    // defaults.
    s_instance->State().m_loadPatches = loadPatches;
    s_instance->State().m_trimContainers = trimContainers;
    return true;
}

void SEInterface::Destroy()
{
    dbAssert(s_instance != NULL);
    if (!s_instance)
        return;
    Impl& state = s_instance->State();
    if (state.m_pDevice)
    {
        // Shutting down ends every sound, so each one's callback fires as it would on an Update.
        state.m_pDevice->Shutdown();
        // The list is swapped out before the calls, so a callback that adds an entry cannot
        // disturb this loop. Whatever is added meanwhile is cleared below without being called.
        std::vector<Impl::CallbackEntry> ended;
        ended.swap(state.m_callbacks);
        for (Impl::CallbackEntry& entry : ended)
            if (entry.callback)
                entry.callback();
        state.m_pDevice->Release();
        state.m_pDevice = nullptr;
    }
    state.m_callbacks.clear();
    delete s_instance;
    s_instance = nullptr;
}

SEInterface& SEInterface::Instance()
{
    dbAssert(s_instance);
    return *s_instance;
}

// The list is one static vector rebuilt on each call, so references to its elements do not outlive
// the next call. It does not name the "NULL" device, which CreateDevice accepts as well.
const std::vector<SEInterface::DeviceDescription>& SEInterface::EnumerateDevices()
{
    static std::vector<DeviceDescription> s_devices;
    s_devices.clear();
    s_devices.push_back({"FDAudio", FDAudioDeviceDescription(), {se::DeviceMode{16, 2, 22050, 8, 128}}});
    return s_devices;
}

bool SEInterface::CreateDevice(const char* name)
{
    Impl& state = State();
    se::Device* device = nullptr;
    // strcmp needs a real string, so a null name is replaced before the comparisons.
    const char* text = name ? name : "";
    if (strcmp(text, "NULL") == 0)
        device = CreateNullAudioDevice();
    else if (strcmp(text, "FDAudio") == 0)
        device = CreateFDAudioDevice();
    else
    {
        dbFatal("Unkown device, failed to initialize: '%s'", text);
        return false;
    }
    if (!device)
        return false;
    // The window may be null in a host without one. A device that fails here is released at once
    // and never reaches m_pDevice.
    if (!device->Initialise(state.m_window))
    {
        device->Release();
        return false;
    }
    state.m_pDevice = device;
    state.m_deviceName = text;
    return true;
}

se::Device* SEInterface::GetDevice()
{
    return State().m_pDevice;
}

bool SEInterface::SetMode(const se::DeviceMode& caps, const se::DeviceSettings& settings)
{
    Impl& state = State();
    dbAssert(state.m_pDevice);
    if (!state.m_pDevice)
        return false;
    // Both ends are allowed: with limits of 8 and 128, 8 and 128 voices pass while 7 and 129 are
    // refused before the device is restarted.
    if (settings.numVoices < caps.minVoices || settings.numVoices > caps.maxVoices)
        return false;
    if (!state.m_pDevice->Restart(caps, settings))
        return false;
    state.m_modeSet = 1;
    return true;
}

// Advances the device first, so that the statuses read below are current, then fires the callbacks
// of finished sounds. Entries a callback appends are visited in the same pass, because the size is
// read again on each turn.
void SEInterface::Update(f32 elapsedSeconds)
{
    Impl& state = State();
    dbAssert(state.m_pDevice);
    if (!state.m_pDevice)
        return;
    state.m_pDevice->Update(elapsedSeconds);
    bool cleared = false;
    // By index: a callback may start another sound and so append to the vector.
    for (size_t i = 0; i < state.m_callbacks.size(); ++i)
    {
        Impl::CallbackEntry& entry = state.m_callbacks[i];
        // An entry blanked by Stop has an invalid handle; it skips the status query and goes on to
        // be removed without a call.
        if (entry.handle.IsValid() && state.m_pDevice->GetStatus(entry.handle) != ChannelStatus_Finished)
            continue;
        // The callback is copied and the entry blanked before the call: a callback that starts a
        // sound may make the vector grow, which leaves the entry reference dangling. Blanking
        // first also means it cannot fire twice.
        Callback call = entry.callback;
        entry.callback = nullptr;
        entry.handle = se::SoundHandle();
        cleared = true;
        if (call)
            call();
    }
    // Removal waits until the loop is over, since erasing inside it would shift the indexes.
    if (cleared)
        state.m_callbacks.erase(std::remove_if(state.m_callbacks.begin(), state.m_callbacks.end(),
                                               [](const Impl::CallbackEntry& e)
                                               { return !e.handle.IsValid(); }),
                                state.m_callbacks.end());
}

// An invalid handle is the answer to any refusal, whether by the checks here or by the device.
// Patches are not checked for being positional, which lets Play use this path too.
se::SoundHandle SEInterface::Play3D(const PatchRef& patch, const Math::Vector3f& position, f32 volume,
                                    f32 fadeIn, const Callback& callback, u8 flag)
{
    Impl& state = State();
    dbAssert(state.m_pDevice);
    if (!PlayValuesUsable("Play3D", volume, fadeIn) || !patch.IsValid() || !state.m_pDevice)
        return se::SoundHandle();
    se::PlayRequest request;
    request.flag = flag;
    request.volume = volume;
    request.position = position;
    se::SoundHandle handle;
    if (!state.m_pDevice->Play(handle, patch, request, fadeIn))
        return se::SoundHandle();
    // Registered only after the device has accepted the sound, so a failed play never fires its
    // callback.
    if (callback)
        state.m_callbacks.push_back({callback, handle});
    return handle;
}

// Takes only non-positional patches and plays them through Play3D at the origin. The values are
// checked here first so that a warning names Play.
se::SoundHandle SEInterface::Play(const PatchRef& patch, f32 volume, f32 fadeIn, const Callback& callback,
                                  u8 flag)
{
    if (!PlayValuesUsable("Play", volume, fadeIn) || !patch.IsValid())
        return se::SoundHandle();
    se::SoundPatch* data = patch.Get();
    if (data->GetType3D() != 0)
    {
        dbChannelf('SND', "Failed to play 3D patch through non-positional interface, %s", data->GetName());
        return se::SoundHandle();
    }
    return Play3D(patch, Math::Vector3f(0.0f, 0.0f, 0.0f), volume, fadeIn, callback, flag);
}

// A sound stopped this way does not fire its callback: the entry is blanked before the device is
// asked, even if the device then returns false.
bool SEInterface::Stop(se::SoundHandle handle, f32 fade)
{
    Impl& state = State();
    dbAssert(state.m_pDevice);
    if (!handle.IsValid() || !state.m_pDevice)
        return false;
    for (Impl::CallbackEntry& entry : state.m_callbacks)
        if (entry.handle == handle)
        {
            // Cleared here, removed by the next Update's pass.
            entry.callback = nullptr;
            entry.handle = se::SoundHandle();
        }
    return state.m_pDevice->Stop(handle, CheckedSeconds("Stop", fade));
}

// Opens a method by declaring state and leaving with the given result when there is no device,
// should execution go on past the assert. It declares a variable, so use it once per scope,
// without a semicolon; an empty argument gives a plain return for void methods.
#define SE_DEVICE_OR(result)                                                                                 \
    Impl& state = State();                                                                                   \
    dbAssert(state.m_pDevice);                                                                               \
    if (!state.m_pDevice)                                                                                    \
        return result;

// An invalid handle returns false before the fade is looked at, so a bad fade is then not
// reported.
bool SEInterface::Pause(se::SoundHandle handle, f32 fade)
{
    SE_DEVICE_OR(false)
    return handle.IsValid() && state.m_pDevice->Pause(handle, CheckedSeconds("Pause", fade));
}

bool SEInterface::Resume(se::SoundHandle handle, f32 fade)
{
    SE_DEVICE_OR(false)
    return handle.IsValid() && state.m_pDevice->Resume(handle, CheckedSeconds("Resume", fade));
}

// The fade is checked once for the whole call, giving one warning at most instead of one per
// sound.
void SEInterface::PauseAll(f32 fade)
{
    SE_DEVICE_OR()
    ForEachSound(*state.m_pDevice, &se::Device::Pause, CheckedSeconds("PauseAll", fade));
}

void SEInterface::ResumeAll(f32 fade)
{
    SE_DEVICE_OR()
    ForEachSound(*state.m_pDevice, &se::Device::Resume, CheckedSeconds("ResumeAll", fade));
}

u32 SEInterface::GetNumActiveSounds()
{
    SE_DEVICE_OR(0)
    std::vector<se::SoundHandle> handles;
    state.m_pDevice->GetHandles(handles);
    u32 count = 0;
    for (se::SoundHandle handle : handles)
    {
        u32 status = state.m_pDevice->GetStatus(handle);
        // The test adds 1 or 0, so handles that are playing, paused and finished count as 1 + 1 +
        // 0 = 2.
        count += status == ChannelStatus_Playing || status == ChannelStatus_Paused;
    }
    return count;
}

bool SEInterface::IsPlaying(se::SoundHandle handle)
{
    SE_DEVICE_OR(false)
    return handle.IsValid() && state.m_pDevice->GetStatus(handle) == ChannelStatus_Playing;
}

bool SEInterface::IsPaused(se::SoundHandle handle)
{
    SE_DEVICE_OR(false)
    return handle.IsValid() && state.m_pDevice->GetStatus(handle) == ChannelStatus_Paused;
}

// Anything neither paused nor playing counts as stopped, including an invalid handle.
bool SEInterface::IsStopped(se::SoundHandle handle)
{
    if (!handle.IsValid())
        return true;
    if (IsPaused(handle))
        return false;
    return !IsPlaying(handle);
}

bool SEInterface::SetVolume(se::SoundHandle handle, f32 fVolume, f32 fDuration)
{
    SE_DEVICE_OR(false)
    if (!handle.IsValid())
        return false;
    // NaN must be caught first: it would pass the range test below, as both comparisons are false,
    // and reach the device.
    if (std::isnan(fVolume))
    {
        dbWarningf("SEInterface::SetVolume: refused: the volume is not a number");
        return false;
    }
    if (fVolume < 0.0f || fVolume > 1.0f)
    {
        // A volume of 1.5 becomes 1 and -0.2 becomes 0; the change still goes ahead after the
        // warning.
        const f32 clamped = std::clamp(fVolume, 0.0f, 1.0f);
        dbWarningf("SEInterface::SetVolume: volume %g lies outside 0 to 1; using %g", double(fVolume),
                   double(clamped));
        fVolume = clamped;
    }
    return state.m_pDevice->SetVolume(handle, fVolume, CheckedSeconds("SetVolume", fDuration));
}

bool SEInterface::SetPitch(se::SoundHandle handle, f32 pitch)
{
    SE_DEVICE_OR(false)
    return handle.IsValid() && state.m_pDevice->SetPitch(handle, pitch);
}

bool SEInterface::SetPosition(se::SoundHandle handle, const Math::Vector3f& position)
{
    SE_DEVICE_OR(false)
    return handle.IsValid() && state.m_pDevice->SetPosition(handle, position);
}

bool SEInterface::SetVelocity(se::SoundHandle handle, const Math::Vector3f& velocity)
{
    SE_DEVICE_OR(false)
    return handle.IsValid() && state.m_pDevice->SetVelocity(handle, velocity);
}

bool SEInterface::SetOrientation(se::SoundHandle handle, const Math::Vector3f& a, const Math::Vector3f& b)
{
    SE_DEVICE_OR(false)
    return handle.IsValid() && state.m_pDevice->SetOrientation(handle, a, b);
}

bool SEInterface::SetOrientation(se::SoundHandle handle, const Math::Vector3f& a)
{
    return SetOrientation(handle, a, Math::Vector3f(0.0f, 0.0f, 0.0f));
}

bool SEInterface::SetVoiceOption(se::SoundHandle handle, f32 value)
{
    SE_DEVICE_OR(false)
    return handle.IsValid() && state.m_pDevice->SetVoiceOption(handle, value);
}

// Gives 0 for an invalid handle as well, so 0 alone does not show that a sound has just begun.
f64 SEInterface::GetPlayTime(se::SoundHandle handle)
{
    SE_DEVICE_OR(0.0)
    return handle.IsValid() ? state.m_pDevice->GetPlayTime(handle) : 0.0;
}

f64 SEInterface::GetDuration(se::SoundHandle handle)
{
    SE_DEVICE_OR(0.0)
    return handle.IsValid() ? state.m_pDevice->GetDuration(handle) : 0.0;
}

u32 SEInterface::GetNumLockedResources()
{
    SE_DEVICE_OR(0)
    return state.m_pDevice->GetNumLockedResources();
}

void SEInterface::SetStatLogging(bool on)
{
    SE_DEVICE_OR()
    state.m_pDevice->SetStatLogging(on);
}

void SEInterface::SetListenerPosition(const Math::Vector3f& position)
{
    SE_DEVICE_OR()
    state.m_pDevice->SetListenerPosition(position);
}

void SEInterface::SetListenerOrientation(const Math::Vector3f& a, const Math::Vector3f& b)
{
    SE_DEVICE_OR()
    state.m_pDevice->SetListenerOrientation(a, b);
}

void SEInterface::SetListenerVelocity(const Math::Vector3f& velocity)
{
    SE_DEVICE_OR()
    state.m_pDevice->SetListenerVelocity(velocity);
}

#undef SE_DEVICE_OR

// Only whether the name resolves matters; the resolved path is thrown away.
bool SEInterface::IsValidPatch(const char* name)
{
    State();
    char path[260];
    return name && se::SoundPatch::ResolvePatchPath(name, path, sizeof path);
}

void SEInterface::PreloadPatch(const char* name, const char* reason)
{
    State();
    if (!name)
        return;
    // This reference is local, so the call itself holds on to nothing after it returns.
    PatchRef patch;
    if (Inventory::Find(patch, name))
        return;
    if (!IsValidPatch(name))
        dbChannelf('SND', "Failed to preload patch '%s'\n\t%s", name, reason ? reason : "");
    Inventory::Load(patch, name);
}

void SEInterface::PurgePatches()
{
    PurgePatchType();
    PurgeSampleType();
}

void SEInterface::ReloadPatches()
{
    ReloadPatchType();
    ReloadSampleType();
}

void SEInterface::PurgePatchType()
{
    PurgeType(se::SoundPatch::GetResourceType());
}

void SEInterface::PurgeSampleType()
{
    PurgeType(se::SoundSample::GetResourceType());
}

void SEInterface::ReloadPatchType()
{
    PurgeAndReloadType(se::SoundPatch::GetResourceType());
}

void SEInterface::ReloadSampleType()
{
    PurgeAndReloadType(se::SoundSample::GetResourceType());
}

void SEInterface::SetLoadPatches(bool on)
{
    State().m_loadPatches = on;
}

bool SEInterface::GetLoadPatches() const
{
    return State().m_loadPatches != 0;
}

void SEInterface::SetTrimContainers(bool on)
{
    State().m_trimContainers = on;
}

bool SEInterface::GetTrimContainers() const
{
    return State().m_trimContainers != 0;
}

// Can be asked before Create or after Destroy, when it answers true.
bool SEInterface::LoadPatchesEnabled()
{
    return !s_instance || s_instance->GetLoadPatches();
}

bool SEInterface::TrimContainersEnabled()
{
    return !s_instance || s_instance->GetTrimContainers();
}
