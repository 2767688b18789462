/*
 * Turns sound requests into stereo output, one block at a time. On each timer expiry a step skips
 * blocks the card has already passed, mixes until enough blocks lie ahead, and only then handles
 * the device's requests and the streamer's answers. Voices add coefficients into two accumulators,
 * which are inverse transformed to samples and written to the output buffer. The voices, the
 * listener and the stream list are used without locks, so only the mixer thread may touch them
 * once it runs. Other threads reach it through queues and two atomics.
 */
#include "sound/MixerThread.h"

#include "core/Debug.h"
#include "filesystem/PerfBlock.h"
#include "platform/thread_os.h"
#include "sound/FDADecoder.h"
#include "sound/FDATransform.h"
#include "sound/SoundPatch.h"
#include "sound/StreamerThread.h"

#include <algorithm>
#include <atomic>
#include <cstring>

// Each admitted stream holds two of the streamer's pool buffers, so changing one constant without
// the other must not compile. With 8 buffers, for example, the limit would have to be 4.
static_assert(MixerThread::k_MaxStreams == StreamerThread::NumBuffers / 2, "two pool buffers a stream");

namespace
{
// Loaded once per timer expiry, so a hook set from another thread takes effect at the next step.
// Null means no hook.
std::atomic<MixerThread::StepHook> s_stepHook{nullptr};
// One counter for the whole process, not one per mixer. It is stored when Run starts and at the
// end of each step, and goes back to 0 at shutdown.
std::atomic<u64> s_framesPlayed{0};
// 16-bit stereo.
constexpr u32 k_FrameBytes = 4;
} // namespace

void MixerThread::SetStepHook(StepHook hook)
{
    s_stepHook.store(hook);
}

u64 MixerThread::GetFramesPlayed()
{
    return s_framesPlayed.load(std::memory_order_acquire);
}

Plat::Thread::ThreadObj* MixerThread::Factory::Create()
{
    return new MixerThread(m_init);
}

MixerThread::MixerThread(const InitParams& init)
    : Plat::Thread::ThreadObj("FDMixer"), m_mixerQueue(init.mixerQueue), m_deviceQueue(init.deviceQueue),
      m_noSound(init.noSound)
{
    if (m_noSound)
        dbAssert(!m_pIDirectSound && !init.directSound);
    else
    {
        // Outside no-sound mode the mixer takes its own reference. Shutdown gives it back and
        // clears the pointer, so the destructor releases only what Shutdown has not.
        dbAssert(init.directSound);
        m_pIDirectSound = init.directSound;
        if (m_pIDirectSound)
            m_pIDirectSound->AddRef();
    }
    dbAssert(init.numChannels <= k_MaxChannels);
    // Repeats the asserted limit as a clamp, so the count stays in range where asserts do nothing.
    const u32 count = init.numChannels <= k_MaxChannels ? init.numChannels : k_MaxChannels;
    MixerChannel prototype;
    m_voices.assign(count, prototype);
    for (MixerChannel& voice : m_voices)
    {
        // The voices keep pointers to members of this object, so it must stay at its address for
        // as long as they are used.
        voice.SetQueues(m_deviceQueue, &m_streamerRequests);
        voice.SetStreams(&m_streams);
    }
    // Cleared once here and not per block, because the inverse transform is handed the same state
    // again for every block.
    memset(m_stateLeft, 0, sizeof m_stateLeft);
    memset(m_stateRight, 0, sizeof m_stateRight);
    memset(m_samplesLeft, 0, sizeof m_samplesLeft);
    memset(m_samplesRight, 0, sizeof m_samplesRight);
    if (!FDADequantizerInit())
        dbTrace("Error: Unable to initialize FDAudio dequantizer");
}

MixerThread::~MixerThread()
{
    if (m_pIDirectSound)
        m_pIDirectSound->Release();
}

// On failure neither the output nor the primary buffer is left behind, which is why Init can
// return without calling Shutdown.
bool MixerThread::CreateOutput()
{
    if (m_noSound)
    {
        m_output.reset(CreateNullMixerBuffer(k_BufferBytes, k_BlockSamples));
        return m_output != nullptr;
    }
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    // DirectSound wants a size of 0 and no format for a primary buffer, so the format is set in a
    // separate call below.
    desc.dwBufferBytes = 0;
    if (!m_pIDirectSound || FAILED(m_pIDirectSound->CreateSoundBuffer(&desc, &m_pPrimaryBuffer, nullptr)) ||
        !m_pPrimaryBuffer)
    {
        m_pPrimaryBuffer = nullptr;
        dbWarningf("FDAUDIO -- Failed to create DirectSound buffer");
        return false;
    }
    // The fields depend on each other: 2 channels of 16 bits make 4 bytes a frame, and 22050
    // frames a second make 88200 bytes a second. The frame size must also agree with k_FrameBytes.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
    if (FAILED(m_pPrimaryBuffer->SetFormat(&format)))
    {
        dbWarningf("FDAUDIO -- Failed to set format for DirectSound buffer");
        m_output.reset();
        m_pPrimaryBuffer->Release();
        m_pPrimaryBuffer = nullptr;
        return false;
    }
    m_output.reset(CreateDSoundMixerBuffer(m_pIDirectSound, &format, k_BufferBytes, k_BlockSamples));
    if (!m_output)
    {
        m_pPrimaryBuffer->Release();
        m_pPrimaryBuffer = nullptr;
        return false;
    }
    return true;
}

void MixerThread::InitCodec()
{
    FDASetCoefCount(128);
    FDATransformInit();
    // Lets the shutdown methods undo the transform setup only if it was done: Init also calls
    // Shutdown when the streamer fails to start, before this point is reached.
    m_codecReady = true;
}

bool MixerThread::Init()
{
    dbAssert(m_mixerQueue);
    if (!m_mixerQueue || !m_deviceQueue)
        return false;
    if (!CreateOutput())
        return false;
    m_streamerFactory = std::make_unique<StreamerThread::Factory>(&m_streamerRequests, &m_streamerAnswers);
    // From here on a failure goes through Shutdown, since the output already exists.
    if (!m_streamerOwner.Start(m_streamerFactory.get()))
    {
        Shutdown();
        return false;
    }
    InitCodec();
    // timerfd has no resolution to raise: its expiries are as fine as the clock.
    m_timer = Plat::CreateWaitableTimer(false);
    if (!m_timer || !Plat::SetWaitableTimer(m_timer, 0, k_TimerPeriodMs))
    {
        if (m_timer)
            Plat::CloseHandle(m_timer);
        // Cleared so that Shutdown does not cancel and close the same handle again.
        m_timer = nullptr;
        Shutdown();
        return false;
    }
    return true;
}

// Takes ownership of the output. It starts neither a streamer nor a timer, so Run has nothing to
// wait on; ShutdownWithoutThreads is the matching end.
bool MixerThread::InitWithOutput(MixerBuffer* output)
{
    m_output.reset(output);
    if (!m_output)
        return false;
    InitCodec();
    return true;
}

// Voices end with the mixer, so that no sound outlives it: each posts its final update and, when
// it streams, its unregistration, which the streamer handles before it stops (its queue wakes it
// ahead of its stop event); its unlock answers are then passed on to the device.
void MixerThread::EndAllVoices()
{
    for (MixerChannel& voice : m_voices)
        if (voice.GetState() != MixerChannel::CS_Free)
            voice.Kill(voice.GetHandle());
}

void MixerThread::Shutdown()
{
    // Comes first, while the streamer still runs and can act on the unregistrations the voices
    // post.
    EndAllVoices();
    if (m_timer)
    {
        Plat::CancelWaitableTimer(m_timer);
        Plat::CloseHandle(m_timer);
        m_timer = nullptr;
    }
    // The buffers go before the DirectSound interface that made them.
    m_output.reset();
    s_framesPlayed.store(0, std::memory_order_release);
    if (m_pPrimaryBuffer)
    {
        m_pPrimaryBuffer->Release();
        m_pPrimaryBuffer = nullptr;
    }
    if (m_pIDirectSound)
    {
        m_pIDirectSound->Release();
        m_pIDirectSound = nullptr;
    }
    m_streamerOwner.Stop();
    m_streamerFactory.reset();
    // Drained after the streamer has stopped, so that the unlocks from its last work still reach
    // the device.
    HandleStreamerAnswers();
    if (m_codecReady)
        FDATransformShutdown();
    m_codecReady = false;
}

// Handles only the answers already queued, as there is no streamer to stop. A DirectSound
// reference, if held, is left to the destructor.
void MixerThread::ShutdownWithoutThreads()
{
    EndAllVoices();
    HandleStreamerAnswers();
    m_output.reset();
    s_framesPlayed.store(0, std::memory_order_release);
    if (m_codecReady)
        FDATransformShutdown();
    m_codecReady = false;
}

u32 MixerThread::Run(Plat::Handle stopEvent)
{
    XThread::ScopedHighPriority priority;
    // The buffer is filled to the target before the first wait, so output does not depend on how
    // soon the timer first expires.
    m_output->SetWriteAhead(k_TargetBlocks);
    for (u32 ahead = m_output->GetBlocksAhead(); ahead < k_TargetBlocks; ++ahead)
        MixBlock();
    // Bytes become stereo frames: 1024 bytes played count as 256 frames.
    s_framesPlayed.store(m_output->GetBytesPlayed() / k_FrameBytes, std::memory_order_release);
    const Plat::Handle handles[2] = {m_timer, stopEvent};
    for (;;)
    {
        const u32 result = Plat::WaitForMultiple(handles, 2, Plat::Infinite);
        if (result == Plat::Wait_Object0)
        {
            // Loaded into a local, so the pointer tested is the one called even if another thread
            // clears the hook in between.
            if (StepHook hook = s_stepHook.load())
                hook();
            UpdateStep();
        }
        else if (result == Plat::Wait_Object0 + 1)
            return 0;
        else
            dbBreak();
    }
}

// Mixing comes before the queues, so a request handled in this step is first heard in a block
// mixed afterwards, normally in the next step. If a request switches logging on during the step,
// an update is still posted at its end, with a mix time of 0.
void MixerThread::UpdateStep()
{
    PerfBlock perf("");
    if (m_statLogging)
    {
        m_streamSeconds = 0.0f;
        perf.Start();
    }
    DropLateBlocks();
    // Measured after the late blocks are skipped, so that the count starts from the place where
    // the next block will go.
    const u32 ahead = m_output->GetBlocksAhead();
    for (u32 i = ahead; i < k_TargetBlocks; ++i)
        MixBlock();
    f32 mixSeconds = 0.0f;
    if (m_statLogging)
    {
        // The mix time ends here and leaves out the message handling below.
        perf.End();
        mixSeconds = perf.GetSeconds();
    }
    HandleDeviceRequests();
    HandleStreamerAnswers();
    s_framesPlayed.store(m_output->GetBytesPlayed() / k_FrameBytes, std::memory_order_release);
    if (m_statLogging)
    {
        auto* stat = new DeviceMsgStatUpdate;
        stat->mixSeconds = mixSeconds;
        stat->streamSeconds = m_streamSeconds;
        m_deviceQueue->Post(stat);
    }
}

// Returns how many blocks were dropped. Each is mixed in full and its samples are left to be
// overwritten, which moves fades, loops and the transform state on: 3 late blocks advance every
// voice by about 34.8 ms. Beyond the cap the voices are not advanced, which bounds the work of
// catching up.
u32 MixerThread::DropLateBlocks()
{
    // The card has played these blocks without this mixer's sound (it fell behind): every voice
    // drops as much of its own time, so that sounds stay in time rather than coming late.
    const u32 late = std::min(m_output->SkipLateBlocks(), k_MaxDroppedBlocks);
    for (u32 i = 0; i < late; ++i)
        MixBlockSamples();
    return late;
}

// Advances every voice by one block, so it must run exactly once for each block of time, whether
// its samples are written or dropped.
void MixerThread::MixBlockSamples()
{
    // Voices add to the accumulators, so the previous block has to be cleared first.
    m_accLeft.Clear();
    m_accRight.Clear();
    for (MixerChannel& voice : m_voices)
        voice.MixBlock(m_accLeft, m_accRight, m_listener);
    FDAInverseByCode(m_accLeft, m_samplesLeft, m_stateLeft, 2, 2);
    FDAInverseByCode(m_accRight, m_samplesRight, m_stateRight, 2, 2);
}

// Dropping mixes into the same sample arrays, so they hold the newest block when the write comes.
// If the card passes 2 blocks while A is mixed, B and C are mixed in turn, the next check finds
// none late, and C is written. A write that comes too late repeats the check.
void MixerThread::MixBlock()
{
    MixBlockSamples();
    // A block the card reached while this one was mixed, or was being written, takes this one's
    // place among the dropped: the block written is mixed for the slot it goes to.
    do
        while (DropLateBlocks() > 0)
        {
        }
    while (!m_output->WriteBlockInTime(m_samplesLeft, m_samplesRight));
}

// Stops at the first voice that accepts. This relies on a voice returning false, and doing
// nothing, for a handle that is not its own. When no voice accepts, for instance because the sound
// has ended, the request has no effect.
template <class F> void MixerThread::OfferToVoices(F offer)
{
    for (MixerChannel& voice : m_voices)
        if (offer(voice))
            return;
}

void MixerThread::HandleDeviceRequests()
{
    while (Plat::Thread::MessageQueue::Message* message = m_mixerQueue->Pop())
    {
        HandleRequest(message);
        // The mixer owns a message once it is popped, so HandleRequest must not keep a pointer to
        // it.
        delete message;
    }
}

// The id alone selects the cast, so each id must be posted with its own message type.
void MixerThread::HandleRequest(Plat::Thread::MessageQueue::Message* message)
{
    switch (message->id)
    {
    case MixerMsg_PlaySound:
        PlayRequest(*static_cast<MixerMsgPlaySound*>(message));
        break;
    case MixerMsg_StopSound:
    {
        auto* m = static_cast<MixerMsgStopSound*>(message);
        OfferToVoices([m](MixerChannel& v) { return v.Stop(m->handle, m->fade); });
        break;
    }
    case MixerMsg_PauseSound:
    {
        auto* m = static_cast<MixerMsgPauseSound*>(message);
        OfferToVoices([m](MixerChannel& v) { return v.Pause(m->handle, m->fade); });
        break;
    }
    case MixerMsg_ResumeSound:
    {
        auto* m = static_cast<MixerMsgResumeSound*>(message);
        OfferToVoices([m](MixerChannel& v) { return v.Resume(m->handle, m->fade); });
        break;
    }
    case MixerMsg_SetListenerPosition:
        m_listener.position = static_cast<MixerMsgSetListenerPosition*>(message)->position;
        break;
    case MixerMsg_SetListenerOrientation:
    {
        auto* m = static_cast<MixerMsgSetListenerOrientation*>(message);
        // In orientation messages a is the front and b the up vector, for the listener and for
        // voices alike.
        m_listener.front = m->a;
        m_listener.up = m->b;
        break;
    }
    case MixerMsg_SetListenerVelocity:
        m_listener.velocity = static_cast<MixerMsgSetListenerVelocity*>(message)->velocity;
        break;
    case MixerMsg_SetOrientation:
    {
        auto* m = static_cast<MixerMsgSetOrientation*>(message);
        OfferToVoices([m](MixerChannel& v) { return v.SetOrientation(m->handle, m->a, m->b); });
        break;
    }
    case MixerMsg_SetPosition:
    {
        auto* m = static_cast<MixerMsgSetPosition*>(message);
        OfferToVoices([m](MixerChannel& v) { return v.SetPosition(m->handle, m->position); });
        break;
    }
    case MixerMsg_SetVelocity:
    {
        auto* m = static_cast<MixerMsgSetVelocity*>(message);
        OfferToVoices([m](MixerChannel& v) { return v.SetVelocity(m->handle, m->velocity); });
        break;
    }
    case MixerMsg_SetVolume:
    {
        auto* m = static_cast<MixerMsgSetVolume*>(message);
        OfferToVoices([m](MixerChannel& v) { return v.SetVolume(m->handle, m->volume, m->duration); });
        break;
    }
    case MixerMsg_SetPitch:
    {
        auto* m = static_cast<MixerMsgSetPitch*>(message);
        OfferToVoices([m](MixerChannel& v) { return v.SetPitch(m->handle, m->pitch); });
        break;
    }
    case MixerMsg_SetStatLogging:
    {
        m_statLogging = static_cast<MixerMsgSetStatLogging*>(message)->on;
        // The streamer measures its own time, so it has to be told as well; its figures come back
        // as answers.
        auto* relay = new StreamerMsgSetStatLogging;
        relay->on = m_statLogging;
        m_streamerRequests.Post(relay);
        break;
    }
    default:
        dbBreak();
        break;
    }
}

void MixerThread::HandleStreamerAnswers()
{
    while (Plat::Thread::MessageQueue::Message* message = m_streamerAnswers.Pop())
    {
        switch (message->id)
        {
        case MixerMsg_StreamerStatUpdate:
            // Several reports can arrive in one step, so they are summed: 0.002 and 0.003 give
            // 0.005.
            m_streamSeconds += static_cast<MixerMsgStreamerStatUpdate*>(message)->seconds;
            break;
        case MixerMsg_StreamerLockResource:
        {
            // The answer is deleted below, so the device gets a new message that carries the same
            // sample.
            auto* lock = new DeviceMsgLockResource;
            lock->sample = static_cast<MixerMsgStreamerLockResource*>(message)->sample;
            m_deviceQueue->Post(lock);
            break;
        }
        case MixerMsg_StreamerUnlockResource:
        {
            auto* unlock = new DeviceMsgUnlockResource;
            unlock->sample = static_cast<MixerMsgStreamerUnlockResource*>(message)->sample;
            m_deviceQueue->Post(unlock);
            break;
        }
        default:
            dbBreak();
            break;
        }
        delete message;
    }
}

// Posts exactly one answer for each request, whether or not a sound starts. The tests run in
// order: the patch's polyphony, one voice at most for a streaming patch, a free voice with a
// stream if needed, and last a stolen voice if the priority is high enough.
void MixerThread::PlayRequest(const MixerMsgPlaySound& play)
{
    se::SoundPatch* patch = play.patch;
    se::SoundSample* startedSample = nullptr;
    bool started = false;
    if (patch)
    {
        s32 samePatch = 0;
        u32 free = 0;
        for (const MixerChannel& voice : m_voices)
        {
            // Paused, silent and stopping voices are not free, so they still count towards the
            // patch's polyphony.
            if (voice.GetState() == MixerChannel::CS_Free)
                ++free;
            else if (voice.GetPatch() == patch)
                ++samePatch;
        }
        // A streaming patch needs a stream as much as a voice; without one the same rule holds.
        const bool noStream = patch->GetNumStreamingSamples() > 0 && m_streams.IsFull();
        // Refused without a log: with a polyphony of 2 and two voices on this patch, a third
        // request is answered as not started.
        if (samePatch >= patch->GetMaxPolyphony())
        {
        }
        else if (samePatch > 0 && patch->GetNumStreamingSamples() > 0)
            dbChannelf('SND', "Streaming patch %s cannot have more than 1 max polyphony", patch->GetName());
        else if (free > 0 && !noStream)
        {
            // Any free voice would answer alike: the first one decides.
            auto voice =
                std::find_if(m_voices.begin(), m_voices.end(),
                             [](const MixerChannel& v) { return v.GetState() == MixerChannel::CS_Free; });
            if (voice != m_voices.end() && voice->Play(play.handle, patch, play.request, play.fadeIn))
            {
                started = true;
                // Keeps the count right for the reserve check below.
                --free;
                startedSample = voice->GetSample();
            }
        }
        else if (patch->GetPriority() >= k_StealPriority)
        {
            // An immediate steal kills the old sound, so the same voice can play at once. When
            // streams are what is short, only a voice that holds one is worth taking.
            if (MixerChannel* voice = StealVoice(true, noStream))
                if (voice->Play(play.handle, patch, play.request, play.fadeIn))
                {
                    started = true;
                    startedSample = voice->GetSample();
                }
        }
        else if (noStream)
            dbChannelf('SND', "Not enough free streams. Skipping: %s", patch->GetName());
        // Fades one voice out ahead of need, so that a later request is likelier to find a free
        // one. This happens even if the current request was refused.
        if (free < k_MinFreeVoices)
            StealVoice(false);
    }
    auto* answer = new DeviceMsgChannelPlay;
    answer->handle = play.handle;
    answer->sample = started ? startedSample : nullptr;
    answer->started = started ? 1 : 0;
    m_deviceQueue->Post(answer);
}

// Only voices with 3D patches that do not loop qualify; null means there are none. The lowest
// priority wins, then the lowest loudness, and a full tie keeps the earlier voice. With priority 3
// at 0.2, priority 2 at 0.9 and priority 2 at 0.4, the third is chosen.
MixerChannel* MixerThread::ChooseVoiceToSteal(bool streaming)
{
    MixerChannel* best = nullptr;
    for (MixerChannel& voice : m_voices)
    {
        if (voice.GetState() == MixerChannel::CS_Free)
            continue;
        // Ending a voice without a stream would not free one.
        if (streaming && !(voice.GetSample() && m_streams.IsStreaming(voice.GetSample())))
            continue;
        se::SoundPatch* patch = voice.GetPatch();
        if (!patch)
        {
            dbBreak();
            continue;
        }
        if (!patch->Is3D() || patch->IsLooping())
            continue;
        // A voice whose last block had no gain is taken at once, whatever its priority, since
        // ending it is not heard.
        if (voice.GetLoudness() == 0.0f)
            return &voice;
        if (!best)
        {
            best = &voice;
            continue;
        }
        const s32 priority = patch->GetPriority();
        const s32 bestPriority = best->GetPatch()->GetPriority();
        if (priority < bestPriority ||
            (priority == bestPriority && voice.GetLoudness() < best->GetLoudness()))
            best = &voice;
    }
    return best;
}

// After an immediate steal the returned voice can be played on. Otherwise it goes on sounding
// through its fade and must not be reused yet.
MixerChannel* MixerThread::StealVoice(bool immediate, bool streaming)
{
    MixerChannel* voice = ChooseVoiceToSteal(streaming);
    if (!voice)
        return nullptr;
    // Taking a silent voice is not logged. The gain is shown as a percentage, so 0.25 prints as
    // 25.00%.
    if (voice->GetLoudness() > 0.0f)
        dbChannelf('SND', "Not enough free channels. Stopping: %s (vol: %.2f%%) (priority: %d)",
                   voice->GetPatch()->GetName(), voice->GetLoudness() * 100.0f,
                   voice->GetPatch()->GetPriority());
    if (immediate)
        voice->Kill(voice->GetHandle());
    else
        voice->Stop(voice->GetHandle(), k_StealFadeSeconds);
    return voice;
}
