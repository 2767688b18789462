#pragma once
// One voice of the mixer thread: plays a sound patch block by block in the coefficient domain.
// Each block it decodes the patch's current sample, applies pitch, directivity, Doppler, the
// patch's effects and the distance equaliser to the coefficients, and adds them with left and
// right gains into the mixer's two accumulators. It runs fades, pause and stop, loops, the
// silence between container entries and the 3D distance curve and panning, and tells the device
// and the streamer what it does through their queues. Only the mixer thread touches a channel.
#include "math/Vector3f.h"
#include "sound/FDACoefPair.h"
#include "sound/FDADecoder.h"
#include "sound/FDAMixParams.h"
#include "sound/FDAudioMessages.h"

#include <vector>

namespace se
{
class SoundPatch;
class SoundSample;
struct SoundEnvelopePoint;
} // namespace se

// The one listener of a mixer thread.
struct MixerListener
{
    MixerListener();

    Math::Vector3f position{0.0f, 0.0f, 0.0f};
    Math::Vector3f up{1.0f, 0.0f, 0.0f};
    Math::Vector3f front{0.0f, 1.0f, 0.0f};
    Math::Vector3f velocity{0.0f, 0.0f, 0.0f};
    // cos((180 - i) degrees) + 1, at least 0.23: the directivity gain i degrees off a source's back.
    f32 cardioidTable[180];
};

// The samples that the voices of one mixer stream. A streaming sample keeps its windows in itself,
// so it streams on one voice at a time, and the streamer lends two pool buffers to each stream, so
// it serves a fixed number of them. Only the mixer thread uses it.
class MixerStreams
{
public:
    explicit MixerStreams(u32 capacity) : m_capacity(capacity) { m_samples.reserve(capacity); }

    bool IsStreaming(const se::SoundSample* sample) const;
    bool IsFull() const { return m_samples.size() >= m_capacity; }
    u32 GetCount() const { return u32(m_samples.size()); }
    u32 GetCapacity() const { return m_capacity; }
    void Add(const se::SoundSample* sample);
    void Remove(const se::SoundSample* sample);

private:
    u32 m_capacity;
    std::vector<const se::SoundSample*> m_samples;
};

class MixerChannel
{
public:
    enum State : u32
    {
        CS_Free = 0,
        CS_Playing = 1,
        CS_Paused = 2,
        CS_Pausing = 3,
        CS_Silent = 4, // waiting before the next sample of a container
        CS_Stopping = 5,
    };

    using PlayRequest = se::PlayRequest;

    static constexpr u32 InvalidHandle = 0xFFFFFFFFu;
    static constexpr u32 NoBlock = 0xFFFFFFFFu;
    static constexpr u32 NumEqBands = 9;
    // One block lasts this long at every sample rate.
    static constexpr f64 BlockMs = 11.609977722167969;
    // Whole blocks in a time, at least 0 and below 2^32 - 1 whatever the value.
    static u32 SecondsToBlocks(f32 seconds);

    MixerChannel();
    ~MixerChannel() = default;
    MixerChannel(const MixerChannel&) = default;
    MixerChannel& operator=(const MixerChannel&) = default;

    // Channel updates go to the device queue, stream requests to the streamer queue; a null queue
    // receives nothing.
    void SetDeviceQueue(Plat::Thread::MessageQueue* queue) { m_deviceQueue = queue; }
    void SetStreamerQueue(Plat::Thread::MessageQueue* queue) { m_streamerQueue = queue; }
    void SetQueues(Plat::Thread::MessageQueue* deviceQueue, Plat::Thread::MessageQueue* streamerQueue)
    {
        m_deviceQueue = deviceQueue;
        m_streamerQueue = streamerQueue;
    }
    // The streams of all voices of the mixer; with none, every streaming sample may start.
    void SetStreams(MixerStreams* streams) { m_streams = streams; }

    void Reset();
    bool IsFading() const { return m_fadeBlocks > 0; }

    // Starts the patch on a free channel; false when the channel is busy or the patch has nothing
    // to play. A streaming sample that already streams on another voice, or for which no stream
    // is free, is skipped (the next one of a container plays instead).
    bool Play(u32 handle, se::SoundPatch* patch, const PlayRequest& request, f32 fadeIn);
    // Every operation naming a handle returns false and does nothing for another handle.
    bool Stop(u32 handle, f32 fadeTime);
    bool Pause(u32 handle, f32 fadeTime);
    bool Resume(u32 handle, f32 fadeTime);
    bool SetVolume(u32 handle, f32 volume, f32 fadeTime);
    // A pitch at or below 0, or not finite, is refused.
    bool SetPitch(u32 handle, f32 pitch);
    // Vectors that are not finite are refused; so is a zero front. A zero up keeps the current up.
    bool SetPosition(u32 handle, const Math::Vector3f& position);
    bool SetVelocity(u32 handle, const Math::Vector3f& velocity);
    bool SetOrientation(u32 handle, const Math::Vector3f& front, const Math::Vector3f& up);
    // Ends the sound at once.
    bool Kill(u32 handle);

    // Adds this channel's next block into the accumulators; once per block.
    void MixBlock(FDACoefPair& left, FDACoefPair& right, const MixerListener& listener);

    // The larger of the left and right gains of the last block mixed (0 before the first).
    f32 GetLoudness() const { return m_loudness; }
    u32 GetState() const { return m_state; }
    u32 GetHandle() const { return m_handle; }
    se::SoundPatch* GetPatch() const { return m_pPatch; }
    se::SoundSample* GetSample() const { return m_pSoundSample; }
    u32 GetBlock() const { return m_block; }
    const Math::Vector3f& GetFront() const { return m_front; }
    const Math::Vector3f& GetUp() const { return m_up; }

    // For tests of the 3D and effect steps.
    f32 GetVolume() const { return m_volume; }
    f32 GetPitch() const { return m_pitch; }
    u32 GetLoopsLeft() const { return m_loopsLeft; }
    u32 GetSilenceBlocks() const { return m_silenceBlocks; }
    const f32* GetEq() const { return m_eq; }
    const f32* GetCardioidGains() const { return m_cardioidGains; }
    // The gains of the next block without running its fade step.
    void PeekGains(const MixerListener& listener, f32& gL, f32& gR) const;
    // Degrees of the source around the listener: 0 ahead, positive to the right.
    f32 SourceAzimuth(const MixerListener& listener) const;
    f32 DopplerFactor(const MixerListener& listener) const;
    void UpdateCardioid(const MixerListener& listener);

private:
    static f32 Random01();
    static s32 RandomInt(s32 min, s32 max);
    static f32 Randomise(f32 base, f32 rand);

    bool BuildPlaylist();
    bool StartSample(bool silenceFlag);
    // Whether the sample may start now: not streaming, or with a stream of its own.
    bool MayStream(const se::SoundSample* sample) const;
    u32 SampleToBlock(u32 offset) const;
    bool Fade(f32 target, f32 seconds, bool locked);
    void Compute3D(const MixerListener& listener, f32& gL, f32& gR);
    void Gains(const MixerListener& listener, f32 volume, f32& gL, f32& gR, f32* eq) const;
    void ApplyEffects(FDACoefPair& pair, const MixerListener& listener);

    void PostUpdate(u32 status);
    void Finish();
    void PostStream(u32 id);

    u32 m_state = CS_Free;
    se::SoundPatch* m_pPatch = nullptr;
    se::SoundSample* m_pSoundSample = nullptr;
    u32 m_block = NoBlock;
    std::vector<se::SoundSample*> m_playlist;
    u32 m_handle = InvalidHandle;
    Plat::Thread::MessageQueue* m_deviceQueue = nullptr;
    Plat::Thread::MessageQueue* m_streamerQueue = nullptr;
    MixerStreams* m_streams = nullptr;
    FDADecoder m_decoders[2];
    FDACoefPair m_coefs[2];
    u32 m_loopsLeft = 0;
    u32 m_loopStartBlock = 0;
    u32 m_loopEndBlock = 0;
    u8 m_playFlag = 1;
    f32 m_gain = 1.0f;
    f32 m_volume = 1.0f;
    f32 m_userVolume = 1.0f;
    f32 m_loudness = 0.0f;
    f32 m_fadeTarget = 0.0f;
    f32 m_fadeStep = 0.0f;
    u32 m_fadeBlocks = 0;
    u8 m_fadeLocked = 0;
    f32 m_pitch = 1.0f;
    f32 m_silence = 0.0f;
    u32 m_silenceBlocks = 0;
    Math::Vector3f m_position{0.0f, 0.0f, 0.0f};
    Math::Vector3f m_front{0.0f, 0.0f, 1.0f};
    Math::Vector3f m_up{0.0f, 1.0f, 0.0f};
    Math::Vector3f m_velocity{0.0f, 0.0f, 0.0f};
    const se::SoundEnvelopePoint* m_envelope = nullptr;
    u32 m_envelopeCount = 0;
    f32 m_eq[NumEqBands];
    u32 m_cardioid = 0;
    u32 m_cardioidLowBand = 0;
    u32 m_cardioidHighBand = 0;
    f32 m_cardioidScale = 1.0f;
    f32 m_cardioidGains[NumEqBands];
    f32 m_doppler = 1.0f;
    u32 m_effectsOn = 0;
    FDAMixParams m_effects;
    u8 m_emptyWarned = 0;
};
