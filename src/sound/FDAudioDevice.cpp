/*
 * Runs the main-thread side of the mixer: calls on the device become messages in one queue, and
 * the mixer's answers come back through another. Play adds a record and posts a request; Update
 * drains the answers, which change that record or remove it, and the query methods read only the
 * records. So a query shows the state as of the last drain, not what the mixer is doing at that
 * moment. Restart starts the mixer thread, with a DirectSound object when hardware is wanted, and
 * StopMixer takes both down and clears what they left.
 */
#include "sound/FDAudioDevice.h"

#include "core/Debug.h"
#include "ipp/ipps.h"
#include "platform/RunOptions.h"

#include <algorithm>
#include <cmath>

namespace
{
// Handles come from one counter for the whole process, so no two devices ever issue the same one.
u32 s_nextHandle = 0;

constexpr const char* k_Description = "FDAudio transform-domain software mixer";
} // namespace

const char* FDAudioDeviceDescription()
{
    return k_Description;
}

se::Device* CreateFDAudioDevice()
{
    return new FDAudioDevice;
}

// The same class as the audible device: whether sound comes out is decided by useHardware in the
// settings passed to Restart.
se::Device* CreateNullAudioDevice()
{
    return new FDAudioDevice;
}

std::string FDAudioDevice::GetOutputName()
{
    std::string name;
    // An option that is present but empty counts as absent.
    if (!Plat::GetRunOptionString("alsadevice", name) || name.empty())
        name = "default";
    return name;
}

FDAudioDevice::FDAudioDevice()
{
    StatGraph::AddChannel(m_statChanInUse, "snd_chaninuse");
    StatGraph::AddChannel(m_statStreamChanInUse, "snd_streamchaninuse");
    StatGraph::AddChannel(m_statReqRejected, "snd_reqrejected");
    StatGraph::AddChannel(m_statMixDuration, "snd_mixduration");
    StatGraph::AddChannel(m_statStreamDuration, "snd_streamduration");
    // The future mixer learns the logging state first.
    auto* message = new MixerMsgSetStatLogging;
    message->on = m_statLogging;
    m_mixerQueue.Post(message);
}

FDAudioDevice::~FDAudioDevice()
{
    // This goes first because draining the last answers may still add samples to the graph
    // channels and wait on the queue's handle, both of which are given up below.
    StopMixer();
    StatGraph::RemoveChannel(m_statChanInUse);
    StatGraph::RemoveChannel(m_statStreamChanInUse);
    StatGraph::RemoveChannel(m_statReqRejected);
    StatGraph::RemoveChannel(m_statMixDuration);
    StatGraph::RemoveChannel(m_statStreamDuration);
    if (m_deviceQueueWait)
        m_deviceQueue.ReleaseWaitHandle(m_deviceQueueWait);
    m_deviceQueueWait = nullptr;
    m_lockedRes.clear();
    m_channelList.clear();
}

void FDAudioDevice::Release()
{
    delete this;
}

bool FDAudioDevice::Initialise(void* window)
{
    m_window = window;
    // Draining works without this handle too; it then simply skips the wait that goes with each
    // pop.
    m_deviceQueueWait = m_deviceQueue.GetWaitHandle();
    ippInit();
    return true;
}

void FDAudioDevice::Shutdown()
{
    StopMixer();
    if (m_deviceQueueWait)
        m_deviceQueue.ReleaseWaitHandle(m_deviceQueueWait);
    m_deviceQueueWait = nullptr;
    m_window = nullptr;
}

const char* FDAudioDevice::GetName() const
{
    return "FDAudio";
}

const char* FDAudioDevice::GetDescription() const
{
    return k_Description;
}

// Ends every sound along with the mixer: its voices are killed as it shuts down, their final
// answers and the streamer's unlocks are drained, and whatever record or lock is left goes too, so
// that a restarted mixer never hears of sounds it did not start.
void FDAudioDevice::StopMixer()
{
    if (!m_running)
        return;
    // The thread has to end before its factory and the DirectSound object go, since it was started
    // from the one and given the other.
    m_mixerOwner.Stop();
    m_mixerFactory.reset();
    if (m_pIDirectSound)
    {
        m_pIDirectSound->Release();
        m_pIDirectSound = nullptr;
    }
    m_running = 0;
    EndAllRecords();
}

void FDAudioDevice::EndAllRecords()
{
    // Requests the stopped mixer never took: those for sounds are void now; the listener and the
    // logging state carry over to the next mixer.
    std::vector<Plat::Thread::MessageQueue::Message*> keep;
    while (Plat::Thread::MessageQueue::Message* message = m_mixerQueue.Pop())
    {
        const u32 id = message->id;
        if (id == MixerMsg_SetListenerPosition || id == MixerMsg_SetListenerOrientation ||
            id == MixerMsg_SetListenerVelocity || id == MixerMsg_SetStatLogging)
            keep.push_back(message);
        else
            delete message;
    }
    // Posting back inside the loop above would make it pop the same messages for ever. They go
    // back in their old order, so the latest listener values still win.
    for (Plat::Thread::MessageQueue::Message* message : keep)
        m_mixerQueue.Post(message);
    // Drained before the lists are cleared, because the answers look up their records and the
    // unlocks look up their locks.
    DrainDeviceQueue();
    m_channelList.clear();
    m_lockedRes.clear();
}

// Creates and initialises the DirectSound object for the chosen output. Each failure path releases
// it and leaves the pointer null, which the assertion here relies on at the next start.
bool FDAudioDevice::CreateDirectSound()
{
    dbAssert(m_pIDirectSound == NULL);
    const std::string output = GetOutputName();
    if (FAILED(DirectSoundCreate8(output.c_str(), &m_pIDirectSound)) || !m_pIDirectSound)
    {
        m_pIDirectSound = nullptr;
        dbWarningf("FAUDIO -- Failed to create DirectSound8 object");
        return false;
    }
    if (FAILED(m_pIDirectSound->Initialize(nullptr)))
    {
        dbWarningf("FAUDIO -- Failed to initialize DirectSound8 object");
        m_pIDirectSound->Release();
        m_pIDirectSound = nullptr;
        return false;
    }
    // Uses the window given to Initialise, so that call has to come before a Restart that wants
    // hardware.
    if (FAILED(m_pIDirectSound->SetCooperativeLevel(m_window, DSSCL_PRIORITY)))
    {
        dbWarningf("FDAUDIO -- Failed to initialize DirectSound (SetCooperativeLevel).");
        m_pIDirectSound->Release();
        m_pIDirectSound = nullptr;
        return false;
    }
    return true;
}

// Stops a running mixer, with all its sounds, and starts a new one with the given settings. A
// sound card that cannot be opened is not a failure: the mixer then runs silent and the result can
// still be true. False means that the thread did not start, and the device is left stopped.
bool FDAudioDevice::Restart(const se::DeviceMode& mode, const se::DeviceSettings& settings)
{
    StopMixer();
    m_mode = mode;
    m_settings = settings;
    if (m_settings.useHardware && !CreateDirectSound())
    {
        dbWarningf("FDAUDIO -- Failed to initialize sound card. Sound disabled.");
        // Written to the stored settings, so GetSettings reports the silent mode actually in use
        // rather than the one asked for.
        m_settings.useHardware = 0;
    }
    MixerThread::InitParams init;
    init.mixerQueue = &m_mixerQueue;
    init.deviceQueue = &m_deviceQueue;
    init.directSound = m_pIDirectSound;
    init.numChannels = m_settings.numVoices;
    init.noSound = m_settings.useHardware ? 0 : 1;
    // Kept as a member because the factory has to outlast this call; StopMixer frees it once the
    // thread has ended.
    m_mixerFactory = std::make_unique<MixerThread::Factory>(init);
    if (!m_mixerOwner.Start(m_mixerFactory.get()))
    {
        m_mixerFactory.reset();
        if (m_pIDirectSound)
        {
            m_pIDirectSound->Release();
            m_pIDirectSound = nullptr;
        }
        return false;
    }
    m_running = 1;
    return true;
}

bool FDAudioDevice::GetSettings(se::DeviceMode& mode, se::DeviceSettings& settings) const
{
    if (!m_running)
        return false;
    mode = m_mode;
    settings = m_settings;
    return true;
}

// A linear search by handle value. The pointer is good only until the list next changes, as adding
// may move the records and removing shifts the last one.
FDAudioDevice::ChannelRecord* FDAudioDevice::FindRecord(u32 handle)
{
    for (ChannelRecord& record : m_channelList)
        if (record.handle.GetValue() == handle)
            return &record;
    return nullptr;
}

const FDAudioDevice::ChannelRecord* FDAudioDevice::FindRecord(u32 handle) const
{
    for (const ChannelRecord& record : m_channelList)
        if (record.handle.GetValue() == handle)
            return &record;
    return nullptr;
}

void FDAudioDevice::RemoveRecord(ChannelRecord* record)
{
    // The last record fills the gap, so removal is cheap but the order is not kept: taking B out
    // of A, B, C, D leaves A, D, C. The record must belong to m_channelList.
    ChannelRecord& last = m_channelList.back();
    if (record != &last)
        *record = last;
    m_channelList.pop_back();
}

// The mixer names the sample by a bare pointer. It is matched against the patch's own references,
// so that the record stores a SampleRef; a pointer that the patch does not list is a fatal error.
void FDAudioDevice::RegisterSample(ChannelRecord& record, se::SoundSample* sample)
{
    if (!record.patch.IsValid())
    {
        dbFatal("FDAUDIO -- Registering sound sample to invalid sound patch");
        return;
    }
    for (const SampleRef& ref : record.patch.Get()->GetSamples())
        if (ref.IsValid() && ref.Get() == sample)
        {
            record.sample = ref;
            return;
        }
    dbFatal("FDAUDIO -- Registering unknown sound sample");
}

// Applies one answer to the records, the locks or the graphs. The message still belongs to the
// caller, which deletes it afterwards.
void FDAudioDevice::HandleMessage(Plat::Thread::MessageQueue::Message* message)
{
    switch (message->id)
    {
    case DeviceMsg_ChannelPlay:
    {
        auto* play = static_cast<DeviceMsgChannelPlay*>(message);
        ChannelRecord* record = FindRecord(play->handle);
        dbAssert(record != nullptr && "iter != m_channelList.end()");
        if (!record)
            break;
        if (play->started)
        {
            record->state = ChannelStatus_Playing;
            RegisterSample(*record, play->sample);
        }
        else
        {
            // A refused sound loses its record, so GetStatus reports it as finished from here on.
            RemoveRecord(record);
            ++m_requestsRejected;
        }
        break;
    }
    case DeviceMsg_ChannelUpdate:
    {
        auto* update = static_cast<DeviceMsgChannelUpdate*>(message);
        ChannelRecord* record = FindRecord(update->handle);
        dbAssert(record != nullptr && "iter != m_channelList.end()");
        if (!record)
            break;
        // Any other state means that the sound is over, and its record goes. A live one takes the
        // sample now playing as well as the block, since BlocksToSeconds needs the two to match.
        if (update->state == ChannelStatus_Playing || update->state == ChannelStatus_Paused)
        {
            record->state = update->state;
            RegisterSample(*record, update->sample);
            record->position = update->block;
        }
        else
            RemoveRecord(record);
        break;
    }
    case DeviceMsg_StatUpdate:
    {
        auto* stat = static_cast<DeviceMsgStatUpdate*>(message);
        if (m_statLogging)
        {
            // The graphs take microseconds: 0.0025 s is entered as 2500.
            StatGraph::AddSample(m_statMixDuration, stat->mixSeconds * 1000000.0f);
            StatGraph::AddSample(m_statStreamDuration, stat->streamSeconds * 1000000.0f);
        }
        break;
    }
    case DeviceMsg_LockResource:
    {
        se::SoundSample* sample = static_cast<DeviceMsgLockResource*>(message)->sample;
        dbAssert(sample);
        if (!sample)
            break;
        SampleRef ref;
        // The message has only a bare pointer, so the reference to hold is looked up by the
        // sample's name.
        const bool found = Inventory::Find(ref, sample->GetName());
        dbAssert(found);
        dbAssert(ref.IsValid());
        if (ref.IsValid())
            m_lockedRes.push_back(ref);
        break;
    }
    case DeviceMsg_UnlockResource:
    {
        se::SoundSample* sample = static_cast<DeviceMsgUnlockResource*>(message)->sample;
        dbAssert(sample);
        if (!sample)
            break;
        // Each lock added its own entry, so one unlock takes out just one, even when the same
        // sample is locked several times.
        auto found = std::find_if(m_lockedRes.begin(), m_lockedRes.end(),
                                  [sample](const SampleRef& ref) { return ref.Get() == sample; });
        dbAssert(found != m_lockedRes.end());
        if (found == m_lockedRes.end())
            break;
        *found = m_lockedRes.back();
        m_lockedRes.pop_back();
        break;
    }
    default:
        dbBreak();
        break;
    }
}

void FDAudioDevice::DrainDeviceQueue()
{
    while (Plat::Thread::MessageQueue::Message* message = m_deviceQueue.Pop())
    {
        // One pop per signal keeps the wait handle's count with the queue.
        if (m_deviceQueueWait)
            Plat::WaitForSingle(m_deviceQueueWait, 0);
        HandleMessage(message);
        delete message;
    }
}

void FDAudioDevice::Update(f32)
{
    // Reset before the drain, which does the counting, so the graph shows the refusals found by
    // this update alone.
    m_requestsRejected = 0;
    DrainDeviceQueue();
    if (!m_statLogging)
        return;
    u32 inUse = 0, streaming = 0;
    for (const ChannelRecord& record : m_channelList)
    {
        if (record.state != ChannelStatus_Playing && record.state != ChannelStatus_Paused)
            continue;
        ++inUse;
        // Counts a sound whose patch has any streaming sample, even if the sample playing now is
        // not one of them.
        if (record.patch.IsValid() && record.patch.Get()->GetNumStreamingSamples() > 0)
            ++streaming;
    }
    StatGraph::AddSample(m_statChanInUse, f32(inUse));
    StatGraph::AddSample(m_statStreamChanInUse, f32(streaming));
    StatGraph::AddSample(m_statReqRejected, f32(m_requestsRejected));
}

void FDAudioDevice::SetListenerPosition(const Math::Vector3f& position)
{
    auto* message = new MixerMsgSetListenerPosition;
    message->position = position;
    m_mixerQueue.Post(message);
}

void FDAudioDevice::SetListenerOrientation(const Math::Vector3f& a, const Math::Vector3f& b)
{
    auto* message = new MixerMsgSetListenerOrientation;
    message->a = a;
    message->b = b;
    m_mixerQueue.Post(message);
}

void FDAudioDevice::SetListenerVelocity(const Math::Vector3f& velocity)
{
    auto* message = new MixerMsgSetListenerVelocity;
    message->velocity = velocity;
    m_mixerQueue.Post(message);
}

// Accepts every option and does nothing with it.
bool FDAudioDevice::SetDeviceOption(u32, u32)
{
    return true;
}

// Posts a request for one sound, filled by `fill`; nothing for the invalid handle.
template <class M, class F> bool FDAudioDevice::PostForHandle(se::SoundHandle handle, F fill)
{
    if (!handle.IsValid())
        return false;
    auto* message = new M;
    fill(*message);
    // Set after fill has run, so the handle is right whatever fill wrote. True means only that the
    // request was queued; the sound may already have ended.
    message->handle = handle.GetValue();
    m_mixerQueue.Post(message);
    return true;
}

bool FDAudioDevice::SetOrientation(se::SoundHandle handle, const Math::Vector3f& a, const Math::Vector3f& b)
{
    // The voice takes only a front with a direction (a zero up keeps its own): anything else is
    // refused here, before it could reach the mixer thread.
    auto finite = [](const Math::Vector3f& v)
    { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    if (!finite(a) || !finite(b) || a.LengthSquared() == 0.0f)
        return false;
    return PostForHandle<MixerMsgSetOrientation>(handle,
                                                 [&](MixerMsgSetOrientation& m)
                                                 {
                                                     m.a = a;
                                                     m.b = b;
                                                 });
}

bool FDAudioDevice::SetPosition(se::SoundHandle handle, const Math::Vector3f& position)
{
    return PostForHandle<MixerMsgSetPosition>(handle, [&](MixerMsgSetPosition& m) { m.position = position; });
}

bool FDAudioDevice::SetVelocity(se::SoundHandle handle, const Math::Vector3f& velocity)
{
    return PostForHandle<MixerMsgSetVelocity>(handle, [&](MixerMsgSetVelocity& m) { m.velocity = velocity; });
}

bool FDAudioDevice::SetPitch(se::SoundHandle handle, f32 pitch)
{
    return PostForHandle<MixerMsgSetPitch>(handle, [&](MixerMsgSetPitch& m) { m.pitch = pitch; });
}

bool FDAudioDevice::SetVolume(se::SoundHandle handle, f32 volume, f32 duration)
{
    // Written as a negated test so that a NaN duration is refused too, as every comparison with
    // NaN is false. An invalid handle skips the warning and is refused by PostForHandle.
    if (handle.IsValid() && !(duration >= 0.0f && !std::isnan(volume)))
    {
        dbWarningf("FDAUDIO -- SetVolume refused: volume %g, duration %g s", double(volume),
                   double(duration));
        return false;
    }
    return PostForHandle<MixerMsgSetVolume>(handle,
                                            [&](MixerMsgSetVolume& m)
                                            {
                                                // The sign is dropped and the size limited to 1:
                                                // -0.5 becomes 0.5, and 1.8 becomes 1.
                                                m.volume = std::min(std::fabs(volume), 1.0f);
                                                m.duration = duration;
                                            });
}

bool FDAudioDevice::SetVoiceOption(se::SoundHandle, f32)
{
    return true;
}

// Starts a sound by adding its record at once and posting the request, so GetStatus says playing
// before the mixer has answered. If the mixer refuses, a later drain removes the record. On a
// false return, out is left untouched and nothing is queued.
bool FDAudioDevice::Play(se::SoundHandle& out, const PatchRef& patch, const se::PlayRequest& request,
                         f32 fadeIn)
{
    if (!patch.IsValid())
        return false;
    // The negated comparison refuses NaN as well as negative values.
    if (!(fadeIn >= 0.0f))
    {
        dbWarningf("FDAUDIO -- Play refused: fade-in %g s is not zero or more", double(fadeIn));
        return false;
    }
    // A stopped mixer would never answer, and the record would play forever.
    if (!m_running)
        return false;
    const se::SoundHandle handle(s_nextHandle++);
    ChannelRecord record;
    record.handle = handle;
    record.state = ChannelStatus_Playing;
    record.patch = patch;
    record.sample = patch.Get()->GetSample(0);
    record.position = 0;
    m_channelList.push_back(record);

    auto* message = new MixerMsgPlaySound;
    message->fadeIn = fadeIn;
    // The message carries a bare pointer, while the record holds the patch reference until the
    // mixer reports the end of the sound or is stopped.
    message->patch = patch.Get();
    message->request.flag = request.flag;
    message->request.volume = request.volume;
    message->request.position = request.position;
    message->handle = handle.GetValue();
    m_mixerQueue.Post(message);
    out = handle;
    return true;
}

// The shared path of Stop, Pause and Resume: M selects the message and call names the method in
// the warning. Negative and NaN fades are refused; zero is allowed.
template <class M> bool FDAudioDevice::PostFade(const char* call, se::SoundHandle handle, f32 fade)
{
    if (handle.IsValid() && !(fade >= 0.0f))
    {
        dbWarningf("FDAUDIO -- %s refused: fade %g s is not zero or more", call, double(fade));
        return false;
    }
    return PostForHandle<M>(handle, [&](M& m) { m.fade = fade; });
}

bool FDAudioDevice::Stop(se::SoundHandle handle, f32 fade)
{
    return PostFade<MixerMsgStopSound>("Stop", handle, fade);
}

bool FDAudioDevice::Pause(se::SoundHandle handle, f32 fade)
{
    return PostFade<MixerMsgPauseSound>("Pause", handle, fade);
}

bool FDAudioDevice::Resume(se::SoundHandle handle, f32 fade)
{
    return PostFade<MixerMsgResumeSound>("Resume", handle, fade);
}

u32 FDAudioDevice::GetStatus(se::SoundHandle handle) const
{
    const ChannelRecord* record = FindRecord(handle.GetValue());
    // No record means finished, which covers sounds that ended, were refused or were never started
    // here.
    return record ? record->state : ChannelStatus_Finished;
}

se::Device::PatchRef FDAudioDevice::GetPatch(se::SoundHandle handle) const
{
    const ChannelRecord* record = FindRecord(handle.GetValue());
    return record ? record->patch : PatchRef();
}

se::Device::SampleRef FDAudioDevice::GetSample(se::SoundHandle handle) const
{
    const ChannelRecord* record = FindRecord(handle.GetValue());
    return record ? record->sample : SampleRef();
}

// Seconds of `blocks` coded blocks of the handle's sample; 0 when the handle has no record, and an
// assertion as well when its record has no sample.
f64 FDAudioDevice::BlocksToSeconds(se::SoundHandle handle, bool whole) const
{
    const ChannelRecord* record = FindRecord(handle.GetValue());
    if (!record)
        return 0.0;
    if (!record->sample.IsValid() || !record->sample.Get()->GetData())
    {
        dbBreak();
        return 0.0;
    }
    const FDASndSample* data = record->sample.Get()->GetData();
    const u32 blocks = whole ? data->GetNumBlocks() : record->position;
    // Blocks are counted over all channels, hence the division: 200 blocks of a stereo sample are
    // 100 per channel, about 1.161 s.
    return f64(blocks) * k_BlockMs / 1000.0 / f64(data->GetChannels());
}

// Moves in steps, as the position changes only when a drained update brings a new block number; it
// is 0 until the first one.
f64 FDAudioDevice::GetPlayTime(se::SoundHandle handle) const
{
    return BlocksToSeconds(handle, false);
}

f64 FDAudioDevice::GetDuration(se::SoundHandle handle) const
{
    return BlocksToSeconds(handle, true);
}

// Appends to out without clearing it, in the order of the record list, which removals may have
// changed.
void FDAudioDevice::GetHandles(std::vector<se::SoundHandle>& out) const
{
    for (const ChannelRecord& record : m_channelList)
        out.push_back(record.handle);
}

u32 FDAudioDevice::GetNumLockedResources() const
{
    return u32(m_lockedRes.size());
}

void FDAudioDevice::SetStatLogging(bool on)
{
    // The local flag takes effect at once and drops timing answers already on their way; the
    // message tells the mixer thread. With no mixer running it waits in the queue for the next
    // one.
    m_statLogging = on;
    auto* message = new MixerMsgSetStatLogging;
    message->on = on;
    m_mixerQueue.Post(message);
}
