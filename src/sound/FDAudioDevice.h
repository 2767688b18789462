#pragma once
// The audio device of both names "FDAudio" and "NULL" (silence comes from the settings given to
// Restart). It lives on the main thread, never touches audio data, and keeps one record per started
// sound; the mixer thread's answers, drained in Update, keep those records current.
#include "dsound/DSound.h"
#include "filesystem/StatGraph.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "sound/MixerThread.h"
#include "sound/SoundDevice.h"

#include <memory>
#include <vector>

class FDAudioDevice : public se::Device
{
public:
    // One coded block lasts this many milliseconds at every supported rate.
    static constexpr f64 k_BlockMs = 11.609977722167969;

    struct ChannelRecord
    {
        se::SoundHandle handle;
        u32 state = ChannelStatus_Playing;
        PatchRef patch;
        SampleRef sample;
        u32 position = 0;
    };

    FDAudioDevice();
    virtual ~FDAudioDevice();

    void Release() override;
    bool Initialise(void* window) override;
    void Shutdown() override;
    const char* GetName() const override;
    const char* GetDescription() const override;
    bool Restart(const se::DeviceMode& mode, const se::DeviceSettings& settings) override;
    bool GetSettings(se::DeviceMode& mode, se::DeviceSettings& settings) const override;
    void Update(f32 elapsed) override;
    void SetListenerPosition(const Math::Vector3f& position) override;
    void SetListenerOrientation(const Math::Vector3f& a, const Math::Vector3f& b) override;
    void SetListenerVelocity(const Math::Vector3f& velocity) override;
    bool SetDeviceOption(u32 option, u32 value) override;
    bool SetOrientation(se::SoundHandle handle, const Math::Vector3f& a, const Math::Vector3f& b) override;
    bool SetPosition(se::SoundHandle handle, const Math::Vector3f& position) override;
    bool SetVelocity(se::SoundHandle handle, const Math::Vector3f& velocity) override;
    bool SetPitch(se::SoundHandle handle, f32 pitch) override;
    bool SetVolume(se::SoundHandle handle, f32 volume, f32 duration) override;
    bool SetVoiceOption(se::SoundHandle handle, f32 value) override;
    // Refused while the mixer is not running.
    bool Play(se::SoundHandle& out, const PatchRef& patch, const se::PlayRequest& request,
              f32 fadeIn) override;
    bool Stop(se::SoundHandle handle, f32 fade) override;
    u32 GetStatus(se::SoundHandle handle) const override;
    PatchRef GetPatch(se::SoundHandle handle) const override;
    SampleRef GetSample(se::SoundHandle handle) const override;
    f64 GetPlayTime(se::SoundHandle handle) const override;
    f64 GetDuration(se::SoundHandle handle) const override;
    bool Pause(se::SoundHandle handle, f32 fade) override;
    bool Resume(se::SoundHandle handle, f32 fade) override;
    void GetHandles(std::vector<se::SoundHandle>& out) const override;
    u32 GetNumLockedResources() const override;
    void SetStatLogging(bool on) override;

    bool IsRunning() const { return m_running != 0; }
    // Requests for the mixer that it has not taken yet.
    Plat::Thread::MessageQueue& GetMixerQueue() { return m_mixerQueue; }
    // Answers of the mixer that Update has not drained yet.
    Plat::Thread::MessageQueue& GetDeviceQueue() { return m_deviceQueue; }
    // Drains the answers as Update does, without touching the statistics.
    void DrainDeviceQueue();
    // The ALSA device that "FDAudio" plays on: the run option "alsadevice", else "default".
    static std::string GetOutputName();

private:
    bool CreateDirectSound();
    void StopMixer();
    void EndAllRecords();
    ChannelRecord* FindRecord(u32 handle);
    const ChannelRecord* FindRecord(u32 handle) const;
    void RemoveRecord(ChannelRecord* record);
    void RegisterSample(ChannelRecord& record, se::SoundSample* sample);
    f64 BlocksToSeconds(se::SoundHandle handle, bool whole) const;
    void HandleMessage(Plat::Thread::MessageQueue::Message* message);
    template <class M, class F> bool PostForHandle(se::SoundHandle handle, F fill);
    template <class M> bool PostFade(const char* call, se::SoundHandle handle, f32 fade);

    u8 m_running = 0;
    se::DeviceMode m_mode;
    se::DeviceSettings m_settings;
    std::vector<ChannelRecord> m_channelList;
    std::vector<SampleRef> m_lockedRes;
    void* m_window = nullptr;
    IDirectSound8* m_pIDirectSound = nullptr;
    Plat::Thread::MessageQueue m_mixerQueue;
    Plat::Thread::MessageQueue m_deviceQueue;
    Plat::Handle m_deviceQueueWait = nullptr;
    std::unique_ptr<MixerThread::Factory> m_mixerFactory;
    Plat::Thread::ThreadOwner m_mixerOwner;
    StatGraph::ChannelHandle m_statChanInUse;
    StatGraph::ChannelHandle m_statStreamChanInUse;
    StatGraph::ChannelHandle m_statReqRejected;
    StatGraph::ChannelHandle m_statMixDuration;
    StatGraph::ChannelHandle m_statStreamDuration;
    u8 m_statLogging = 0;
    u32 m_requestsRejected = 0;
};

se::Device* CreateFDAudioDevice();
se::Device* CreateNullAudioDevice();
const char* FDAudioDeviceDescription();
