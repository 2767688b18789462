#pragma once
// The worker that makes the sound: every 11 ms it tops the output buffer up to ten mixed blocks,
// then takes the device's requests and relays the streamer's answers. Voices add their decoded
// coefficients into one accumulator per side, and one inverse transform per side turns each block
// into 256 stereo frames at 22050 Hz.
//
// The update step and the mixing of one block are public so that a test can drive them on its own
// thread with an output buffer and clock of its own (InitWithOutput), with no timer or streamer.
#include "dsound/DSound.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "sound/FDACoefPair.h"
#include "sound/MixerBuffer.h"
#include "sound/MixerChannel.h"

#include <memory>
#include <vector>

class MixerThread : public Plat::Thread::ThreadObj
{
public:
    static constexpr u32 k_MaxChannels = 1024;
    // Blocks kept ahead of the play cursor.
    static constexpr u32 k_TargetBlocks = 10;
    static constexpr u32 k_TimerPeriodMs = 11;
    static constexpr u32 k_BufferBytes = 16384;
    // 16-bit values per block: 256 stereo frames.
    static constexpr u32 k_BlockSamples = 512;
    // Fewer free voices than this after a request makes one stealable voice fade out.
    static constexpr u32 k_MinFreeVoices = 5;
    // Patches of at least this priority take a voice at once when none is free.
    static constexpr s32 k_StealPriority = 75;
    static constexpr f32 k_StealFadeSeconds = 1.0f;
    // Streams the streamer serves at once: two of its pool buffers each.
    static constexpr u32 k_MaxStreams = 50;
    // At most this many late blocks (about 2 s) are dropped from the voices in one step; a longer
    // stall leaves its sounds that much later.
    static constexpr u32 k_MaxDroppedBlocks = 172;

    struct InitParams
    {
        Plat::Thread::MessageQueue* mixerQueue = nullptr;
        Plat::Thread::MessageQueue* deviceQueue = nullptr;
        // Null exactly when noSound is set.
        IDirectSound8* directSound = nullptr;
        u32 numChannels = 0;
        u8 noSound = 1;
    };

    class Factory : public Plat::Thread::ThreadOwner::ThreadObjFactory
    {
    public:
        explicit Factory(const InitParams& init) : m_init(init) {}
        Plat::Thread::ThreadObj* Create() override;

    private:
        InitParams m_init;
    };

    explicit MixerThread(const InitParams& init);
    ~MixerThread() override;

    bool Init() override;
    void Shutdown() override;
    u32 Run(Plat::Handle stopEvent) override;

    // Init without threads or timer: mixes into the given buffer (owned from now on). Stream
    // requests stay in the streamer request queue for the caller.
    bool InitWithOutput(MixerBuffer* output);
    // Shutdown for InitWithOutput: ends every voice, then frees the output and the codec tables.
    void ShutdownWithoutThreads();

    // One timer period: late blocks dropped, fill, then requests, then streamer answers, then
    // statistics.
    void UpdateStep();
    // Test seam: a function the running thread calls at the start of each timer period (before
    // UpdateStep), or null for none. A test stalls the mixer with it.
    using StepHook = void (*)();
    static void SetStepHook(StepHook hook);
    // The frames the card has played since the running mixer's output started, as the mixer last
    // followed them (at the end of each timer period, after that period's requests): the output's
    // own clock, against which a test places in what was heard the moment it asked for a sound;
    // 0 again once that mixer has shut down.
    static u64 GetFramesPlayed();
    // Mixes one block into the output buffer.
    void MixBlock();
    // The same block as MixBlock, left in the two sample blocks instead of the output buffer.
    void MixBlockSamples();
    const f32* GetLeftSamples() const { return m_samplesLeft; }
    const f32* GetRightSamples() const { return m_samplesRight; }

    const std::vector<MixerChannel>& GetVoices() const { return m_voices; }
    const MixerListener& GetListener() const { return m_listener; }
    const MixerStreams& GetStreams() const { return m_streams; }
    Plat::Thread::MessageQueue& GetStreamerRequestQueue() { return m_streamerRequests; }
    Plat::Thread::MessageQueue& GetStreamerAnswerQueue() { return m_streamerAnswers; }
    bool IsStatLogging() const { return m_statLogging != 0; }

private:
    bool CreateOutput();
    void InitCodec();
    void EndAllVoices();
    // Drops from every voice the blocks the output skipped since it last said; returns how many.
    u32 DropLateBlocks();
    void HandleDeviceRequests();
    void HandleStreamerAnswers();
    void HandleRequest(Plat::Thread::MessageQueue::Message* message);
    void PlayRequest(const MixerMsgPlaySound& play);
    // The voice to give up, or null when none may be: 3D, not looping, silent first, else lowest
    // priority, then quietest, then earliest; only voices that stream when a stream is wanted.
    MixerChannel* ChooseVoiceToSteal(bool streaming);
    MixerChannel* StealVoice(bool immediate, bool streaming = false);
    template <class F> void OfferToVoices(F offer);

    Plat::Thread::MessageQueue m_streamerRequests;
    Plat::Thread::MessageQueue m_streamerAnswers;
    Plat::Thread::ThreadOwner m_streamerOwner;
    std::unique_ptr<Plat::Thread::ThreadOwner::ThreadObjFactory> m_streamerFactory;
    Plat::Thread::MessageQueue* m_mixerQueue;
    Plat::Thread::MessageQueue* m_deviceQueue;
    u8 m_noSound;
    IDirectSound8* m_pIDirectSound = nullptr;
    IDirectSoundBuffer8* m_pPrimaryBuffer = nullptr;
    std::unique_ptr<MixerBuffer> m_output;
    Plat::Handle m_timer = nullptr;
    FDACoefPair m_accLeft;
    FDACoefPair m_accRight;
    f32 m_stateLeft[512];
    f32 m_stateRight[512];
    f32 m_samplesLeft[512];
    f32 m_samplesRight[512];
    MixerListener m_listener;
    std::vector<MixerChannel> m_voices;
    MixerStreams m_streams{k_MaxStreams};
    u8 m_statLogging = 0;
    f32 m_streamSeconds = 0.0f;
    bool m_codecReady = false;
};
