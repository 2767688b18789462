/*
 * Runs one mixer voice from Play to its end. Play turns a patch into a playlist, fixes the random
 * gain, pitch and silence for the whole run and starts the first sample; each MixBlock call then
 * decodes one block per channel, shapes it, adds it to the output and decides whether to loop, go
 * on to the next entry, pause or finish. Control calls mostly just change the state or begin a
 * fade, which later MixBlock calls carry out. Voices may share a MixerStreams list that keeps a
 * streamed sample to one voice at a time. Progress goes to the device queue and stream changes to
 * the streamer queue, both sent before Reset clears the fields they report.
 */
#include "sound/MixerChannel.h"

#include "core/Debug.h"
#include "core/PseudoDesRandom.h"
#include "core/Random.h"
#include "platform/Time.h"
#include "sound/FDASndSample.h"
#include "sound/SoundPatch.h"
#include "sound/SoundSample.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr f32 Pi = 3.1415927f;
constexpr f32 HalfPi = 1.5707964f;
constexpr f32 TwoPi = 6.2831855f;
// Hz per coefficient index. HzToCoef truncates, so 1000 Hz gives 11.61 and becomes index 11.
constexpr f64 CoefHz = 86.1328125;
// Rounds of the per-call generators, as the process-wide one.
constexpr u32 RandomRounds = 4;

bool Finite(const Math::Vector3f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

Math::Vector3f Minus(const Math::Vector3f& a, const Math::Vector3f& b)
{
    return a - b;
}

// The unit vector along v, or the fallback when v has no usable length.
Math::Vector3f NormaliseOr(const Math::Vector3f& v, const Math::Vector3f& fallback)
{
    const f32 length = v.Length();
    // Written as a negated test so that a NaN length also takes the fallback.
    if (!(length > 1e-20f) || !std::isfinite(length))
        return fallback;
    return {v.x / length, v.y / length, v.z / length};
}

// An effect bound in Hz as a coefficient index.
u32 HzToCoef(s32 hz)
{
    const f64 k = std::trunc(f64(hz) / CoefHz);
    // Negative bounds become index 0 and large ones stop at 65535, so the conversion to u32 stays
    // in range.
    return k <= 0.0 ? 0u : u32(std::min(k, 65535.0));
}

const char* SampleName(const se::SoundSample* sample)
{
    if (!sample)
        return "";
    const char* name = sample->GetName();
    return name && name[0] ? name : sample->GetFileName();
}
} // namespace

MixerListener::MixerListener()
{
    for (u32 i = 0; i < 180; ++i)
    {
        // Entry i holds 1 + cos(180 - i degrees), floored at 0.23: entries 0 to 39 sit on the
        // floor, entry 90 is 1 and entry 179 is almost 2. UpdateCardioid reads the table from both
        // ends, forwards for the low bands and backwards for the high ones.
        const f32 radians = f32(180 - i) * (TwoPi / 360.0f);
        const f32 value = f32(std::cos(f64(radians))) + 1.0f;
        cardioidTable[i] = value < 0.23f ? 0.23f : value;
    }
}

bool MixerStreams::IsStreaming(const se::SoundSample* sample) const
{
    return std::find(m_samples.begin(), m_samples.end(), sample) != m_samples.end();
}

void MixerStreams::Add(const se::SoundSample* sample)
{
    // The voices ask first (MayStream), so neither can happen.
    if (IsStreaming(sample) || IsFull())
    {
        dbBreak();
        return;
    }
    m_samples.push_back(sample);
}

// A sample that is not in the list is ignored, so removing twice does no harm.
void MixerStreams::Remove(const se::SoundSample* sample)
{
    auto it = std::find(m_samples.begin(), m_samples.end(), sample);
    if (it != m_samples.end())
        m_samples.erase(it);
}

// Counts whole blocks, dropping the rest: with blocks of about 11.6 ms, one second is 86. Negative
// and NaN times give 0, and huge ones stop at 0xFFFFFFFE because the conversion would otherwise
// overflow.
u32 MixerChannel::SecondsToBlocks(f32 seconds)
{
    const f64 blocks = std::trunc(f64(seconds) * 1000.0 / BlockMs);
    if (!(blocks > 0.0))
        return 0;
    return blocks >= f64(0xFFFFFFFEu) ? 0xFFFFFFFEu : u32(blocks);
}

MixerChannel::MixerChannel()
{
    // Has to be set before Reset, which copies it into m_volume.
    m_userVolume = 1.0f;
    Reset();
}

// Returns the voice to the free state. The patch and sample pointers are dropped, not deleted,
// since the voice does not own them. m_userVolume, the queues and the stream list are kept, and no
// message is sent, so a caller with something to report must do it first.
void MixerChannel::Reset()
{
    m_state = CS_Free;
    m_handle = InvalidHandle;
    m_pPatch = nullptr;
    m_pSoundSample = nullptr;
    m_block = NoBlock;
    m_playlist.clear();
    m_volume = m_userVolume;
    m_loopsLeft = 0;
    m_loopStartBlock = 0;
    m_loopEndBlock = 0;
    m_playFlag = 1;
    m_fadeTarget = 0.0f;
    m_fadeStep = 0.0f;
    m_fadeBlocks = 0;
    m_fadeLocked = 0;
    m_loudness = 0.0f;
    m_silence = 0.0f;
    m_silenceBlocks = 0;
    m_pitch = 1.0f;
    m_position = {0.0f, 0.0f, 0.0f};
    m_front = {0.0f, 0.0f, 1.0f};
    m_up = {0.0f, 1.0f, 0.0f};
    m_velocity = {0.0f, 0.0f, 0.0f};
    m_envelope = nullptr;
    m_envelopeCount = 0;
    for (u32 b = 0; b < NumEqBands; ++b)
    {
        m_eq[b] = 1.0f;
        m_cardioidGains[b] = 1.0f;
    }
    m_cardioid = 0;
    m_cardioidLowBand = 0;
    m_cardioidHighBand = 0;
    m_cardioidScale = 1.0f;
    m_doppler = 1.0f;
    m_effectsOn = 0;
    m_effects = FDAMixParams();
    m_emptyWarned = 0;
}

f32 MixerChannel::Random01()
{
    // A fresh generator per call; the call count keeps two calls within one counter tick apart.
    static thread_local u32 s_calls = 0;
    PseudoDesRandom generator(RandomRounds);
    generator.Seed(u32(Plat::GetPerfCounter()) ^ (++s_calls * 0x9E3779B9u));
    return Random::GetUnitFloat(generator);
}

s32 MixerChannel::RandomInt(s32 min, s32 max)
{
    static thread_local u32 s_calls = 0;
    PseudoDesRandom generator(RandomRounds);
    // The multiplier differs from the one in Random01 because each function has its own call
    // count: with equal counts in the same tick the two would otherwise share a seed.
    generator.Seed(u32(Plat::GetPerfCounter()) ^ (++s_calls * 0x85EBCA6Bu));
    return Random::GetIntRange(generator, min, max);
}

// Spreads a value evenly to both sides by a share of itself. Base 0.8 with randval 0.25 and a draw
// of 0.5 gives 0.9 or 0.7, depending on the second draw, which picks the sign.
f32 MixerChannel::Randomise(f32 baseval, f32 randval)
{
    dbAssert(baseval >= 0.0f);
    dbAssert(randval >= 0.0f && randval <= 1.0f);
    // Past the assertions the values are clamped: a result below 0 has no meaning.
    if (!(baseval >= 0.0f) || !std::isfinite(baseval))
        baseval = 0.0f;
    randval = randval >= 0.0f ? std::min(randval, 1.0f) : 0.0f;
    const f32 r = Random01();
    const f32 sign = Random01() >= 0.5f ? 1.0f : -1.0f;
    return baseval + r * randval * baseval * sign;
}

// Fills the playlist from the patch: the first sample of a plain patch, or for a container all
// samples in order (1), all of them shuffled (2) or one picked by weight (3). MixBlock calls it
// again when a looping container runs out, so the shuffle and the weighted pick are drawn anew for
// each round.
bool MixerChannel::BuildPlaylist()
{
    m_playlist.clear();
    if (!m_pPatch || m_pPatch->GetNumSamples() == 0)
    {
        dbBreak();
        return false;
    }
    const std::vector<se::SoundPatch::SampleRef>& samples = m_pPatch->GetSamples();
    const u32 count = u32(samples.size());
    if (!m_pPatch->IsContainer())
    {
        m_playlist.push_back(samples[0].Get());
        return true;
    }
    switch (m_pPatch->GetContainerType())
    {
    case 1:
        for (const se::SoundPatch::SampleRef& sample : samples)
            m_playlist.push_back(sample.Get());
        return true;
    case 2:
    {
        std::vector<se::SoundSample*> remaining;
        for (const se::SoundPatch::SampleRef& sample : samples)
            remaining.push_back(sample.Get());
        // Drawing without putting back gives each entry exactly one turn per round.
        while (!remaining.empty())
        {
            const u32 pick = u32(RandomInt(0, s32(remaining.size()) - 1));
            // Guards the index; a negative draw becomes a huge u32 and also falls back to the
            // first entry.
            const u32 index = pick < remaining.size() ? pick : 0;
            m_playlist.push_back(remaining[index]);
            remaining.erase(remaining.begin() + index);
        }
        return true;
    }
    case 3:
    {
        const s32 total = m_pPatch->GetTotalWeight();
        if (total < 1)
        {
            dbBreak();
            return false;
        }
        // The pick lands in the running sum of the weights. With weights 1, 3 and 2 the total is
        // 6: a pick of 1 takes the first sample, 2 to 4 the second, 5 and 6 the third.
        const s32 pick = RandomInt(1, total);
        s32 sum = 0;
        for (u32 i = 0; i < count; ++i)
        {
            sum += samples[i].Get()->GetWeight();
            if (sum >= pick)
            {
                m_playlist.push_back(samples[i].Get());
                return true;
            }
        }
        // Reached only when the weights add up to less than the total the patch reported.
        dbBreak();
        return false;
    }
    default:
        dbBreak();
        return false;
    }
}

// Turns a frame offset into a block index no greater than the number of blocks; 0xFFFFFFFF stands
// for the end of the sample. With a block size of 256, frame 1000 of a stereo sample is 3 * 2 =
// block 6.
u32 MixerChannel::SampleToBlock(u32 offset) const
{
    const FDASndSample* data = m_pSoundSample ? m_pSoundSample->GetData() : nullptr;
    if (!data)
    {
        dbBreak();
        return 0;
    }
    const u32 numBlocks = data->GetNumBlocks();
    if (offset == 0xFFFFFFFFu)
        return numBlocks;
    // Blocks of a stereo sample alternate left and right: a frame index counts channels blocks.
    const u64 block = u64(offset / data->GetBlockSize()) * data->GetChannels();
    return block < numBlocks ? u32(block) : numBlocks;
}

// Tells whether the sample can start now. Samples that are not streamed pass, and so does
// everything when the voice has no stream list. A null sample passes too, so that StartSample
// reports it rather than silently skipping it.
bool MixerChannel::MayStream(const se::SoundSample* sample) const
{
    if (!m_streams || !sample || !sample->IsStreaming())
        return true;
    if (m_streams->IsStreaming(sample))
    {
        dbChannelf('SND', "Streaming sample %s is already playing. Skipping it.", SampleName(sample));
        return false;
    }
    if (m_streams->IsFull())
    {
        dbChannelf('SND', "Not enough free streams. Skipping: %s", SampleName(sample));
        return false;
    }
    return true;
}

// Takes the next playable entry off the playlist and prepares its loop, decoders and state. It
// does not register a stream: the caller posts StreamRegister after success, and must have
// unregistered the previous sample before the call, or that sample would still block its own
// restart. Returns false when no entry is left or the entry has no data.
bool MixerChannel::StartSample(bool silenceFlag)
{
    while (!m_playlist.empty() && !MayStream(m_playlist.front()))
        m_playlist.erase(m_playlist.begin());
    if (m_playlist.empty())
        return false;
    m_pSoundSample = m_playlist.front();
    m_playlist.erase(m_playlist.begin());
    const FDASndSample* data = m_pSoundSample ? m_pSoundSample->GetData() : nullptr;
    if (!data)
    {
        dbBreak();
        m_pSoundSample = nullptr;
        return false;
    }
    m_emptyWarned = 0;

    const bool isStreaming = m_pSoundSample->IsStreaming();
    const bool loops = m_pSoundSample->IsLooping() && !isStreaming;
    u32 loopStart = 0, loopEnd = 0xFFFFFFFFu;
    // m_loopsLeft is the number of passes still to play: 1 plays through to the end of the sample,
    // and 0 loops without end because MixBlock does not count it down.
    m_loopsLeft = 1;
    if (loops)
    {
        const s32 count = m_pSoundSample->GetLoopCount();
        const s32 countRand = m_pSoundSample->GetLoopCountRand();
        // A range given backwards, or a negative count, is not a range: the count alone holds.
        s32 chosen = count;
        // A second value of -1 means no range. A count of 2 with a second value of 5 draws between
        // 2 and 5 passes.
        if (u32(countRand) != 0xFFFFFFFFu && countRand >= count)
            chosen = RandomInt(count, countRand);
        // A negative count would turn into billions of passes as a u32, so it plays once.
        m_loopsLeft = chosen < 0 ? 1u : u32(chosen);
        loopStart = u32(m_pSoundSample->GetLoopStart());
        loopEnd = u32(m_pSoundSample->GetLoopEnd());
    }
    if (m_loopsLeft == 1)
    {
        m_loopStartBlock = 0;
        m_loopEndBlock = data->GetNumBlocks();
    }
    else
    {
        dbAssert(!isStreaming);
        m_loopStartBlock = SampleToBlock(loopStart);
        m_loopEndBlock = SampleToBlock(loopEnd);
        // An empty or backward loop region would spin on one block forever: play once instead.
        if (m_loopStartBlock >= m_loopEndBlock)
        {
            m_loopsLeft = 1;
            m_loopStartBlock = 0;
            m_loopEndBlock = data->GetNumBlocks();
        }
    }
    // A looped sample also starts at its first block: the part before the loop start is heard
    // once, on the way in.
    m_block = 0;

    if (isStreaming && (m_pSoundSample->IsLooping() || m_pSoundSample->GetStartOffset() > 0))
        dbChannelf('SND',
                   "Cannot play stream sample %s with loop points or start offset. Reset to non-looping.",
                   SampleName(m_pSoundSample));

    // There are decoders and coefficients for two channels only.
    const u32 channels = std::min(data->GetChannels(), 2u);
    for (u32 c = 0; c < channels; ++c)
        m_decoders[c].Init(data->GetBitRate(), data->GetBlockSize(),
                           data->GetByteRate() + FDASndSample::SlackBytes);
    m_coefs[0].Clear();
    m_coefs[1].Clear();

    // Play passes false, so the pause is heard between entries and not before the first one. The
    // sample is already loaded while the voice is silent.
    if (silenceFlag && m_silence > 0.0f)
    {
        m_silenceBlocks = SecondsToBlocks(m_silence);
        m_state = CS_Silent;
    }
    else
        m_state = CS_Playing;
    return true;
}

// Starts a patch on a free voice and returns false when the voice is busy or nothing can start.
// Failures after m_pPatch is set go through Reset, so the voice stays usable. Values that are
// negative or not finite are replaced here, because the block code multiplies with them unchecked.
bool MixerChannel::Play(u32 handle, se::SoundPatch* patch, const PlayRequest& request, f32 fadeIn)
{
    if (m_state != CS_Free)
        return false;
    if (!patch)
    {
        dbBreak();
        return false;
    }
    m_pPatch = patch;
    if (!BuildPlaylist())
    {
        // m_pPatch is already set, and a free voice must not keep it.
        Reset();
        return false;
    }

    const f32 volume = request.volume >= 0.0f && std::isfinite(request.volume) ? request.volume : 0.0f;
    m_volume = m_userVolume = volume;
    if (!m_fadeLocked)
    {
        // Starting from 0 lets Fade ramp up to the requested volume; with no fade time it jumps
        // there at once.
        m_volume = 0.0f;
        m_fadeTarget = m_fadeStep = 0.0f;
        m_fadeBlocks = 0;
        Fade(m_userVolume, std::isfinite(fadeIn) ? fadeIn : 0.0f, false);
    }
    m_handle = handle;

    const f32 patchVolume =
        std::isfinite(patch->GetVolume()) && patch->GetVolume() > 0.0f ? patch->GetVolume() : 0.0f;
    // Drawn once per Play, like the silence and pitch below, so repeats and later entries of the
    // playlist keep the same gain.
    m_gain = patch->GetVolumeRand() > 0.0f ? Randomise(patchVolume, patch->GetVolumeRand()) : patchVolume;
    const f32 silenceBreak = patch->GetSilenceBreak(), silenceRandom = patch->GetSilenceRandom();
    // Lies between the two patch values: a break of 1 and a random value of 3 with a draw of 0.5
    // give 2 seconds.
    m_silence =
        silenceRandom > 0.0f ? silenceBreak + Random01() * (silenceRandom - silenceBreak) : silenceBreak;
    if (!(m_silence > 0.0f) || !std::isfinite(m_silence))
        m_silence = 0.0f;
    m_pitch = patch->GetPitchRand() > 0.0f ? Randomise(patch->GetPitch(), patch->GetPitchRand())
                                           : patch->GetPitch();
    // A pitch at or below 0 has no spectrum to read from: such a patch plays unshifted.
    if (!(m_pitch > 0.0f) || !std::isfinite(m_pitch))
        m_pitch = 1.0f;

    if (patch->Is3D())
    {
        m_envelope = patch->GetEnvelope();
        // Gains walks this many points, so the patch's envelope must hold five. Without an
        // envelope it returns the same gain on both sides.
        m_envelopeCount = 5;
        m_position = Finite(request.position) ? request.position : Math::Vector3f(0.0f, 0.0f, 0.0f);
        if (patch->GetType3D() == se::S3_Cardiod)
        {
            m_cardioid = 1;
            m_cardioidScale = std::isfinite(patch->GetCardiodScale()) ? patch->GetCardiodScale() : 0.0f;
            m_cardioidLowBand = FDAFreqToBand(patch->GetCardiodLowFreq());
            m_cardioidHighBand = FDAFreqToBand(patch->GetCardiodHighFreq());
            // Bands given backwards would leave the rise between them undefined.
            if (m_cardioidHighBand < m_cardioidLowBand)
                m_cardioidHighBand = m_cardioidLowBand;
        }
    }
    m_doppler = std::isfinite(patch->GetDoppler()) ? patch->GetDoppler() : 0.0f;

    const se::SoundEffects& effects = patch->GetEffects();
    if (effects.IsActive())
    {
        m_effectsOn = 1;
        FDAMixParams& p = m_effects;
        p = FDAMixParams();
        p.frame = 0;
        // The patch gives its bounds in Hz, while the block effects work on coefficient indices.
        p.lo = HzToCoef(effects.filterMinFreq);
        p.hi = HzToCoef(effects.filterMaxFreq);
        p.sweepStart = HzToCoef(effects.toneMinFreq);
        p.sweepEnd = HzToCoef(effects.toneMaxFreq);
        p.sweepOn = u32(effects.toneDuration);
        p.sweepOff = u32(effects.toneMute);
        p.sweepSteps = u32(effects.toneCount);
        p.dropPeriod = u32(effects.breakMaxRate);
        p.dropChance = u32(effects.breakMaxDur);
        p.corruptPeriod = u32(effects.noiseMaxRate);
        p.corruptChance = u32(effects.noiseMaxDur);
        p.gain = effects.scaleLevel;
        p.noise = effects.noiseLevel;
        p.sweepLevel = effects.toneLevel;
        p.clip = effects.limiterLevel;
        p.freqScale = effects.pitchShift;
        // The distance equalizer is applied by ApplyEffects as a step of its own, not through
        // these parameters.
        p.eq = nullptr;
    }

    m_playFlag = request.flag;
    // Nothing to start: every sample was skipped, or one without data was reported.
    if (!StartSample(false))
    {
        Reset();
        return false;
    }
    // Only after StartSample, since PostStream reads the sample it selected.
    PostStream(StreamerMsg_StreamRegister);
    return true;
}

// Sets up a linear ramp that Compute3D steps once per block: from 1 to 0 over 86 blocks the step
// is about -0.0116. A locked fade, as used by Stop, Pause and Resume, cannot be replaced by an
// unlocked one, so a volume change cannot undo a stop in progress.
bool MixerChannel::Fade(f32 target, f32 seconds, bool locked)
{
    if (m_fadeLocked && !locked)
        return false;
    const u32 blocks = SecondsToBlocks(seconds);
    // A fade shorter than one block is a jump: it could never step.
    if (blocks == 0)
    {
        m_volume = target;
        m_fadeTarget = m_fadeStep = 0.0f;
        m_fadeBlocks = 0;
        m_fadeLocked = 0;
        return true;
    }
    m_fadeTarget = target;
    m_fadeBlocks = blocks;
    // Measured from the present volume, so a fade that interrupts another goes on from where that
    // one had got to.
    m_fadeStep = (target - m_volume) / f32(blocks);
    m_fadeLocked = locked ? 1 : 0;
    return true;
}

// Begins the end of the sound without finishing it. MixBlock ends the voice once the fade is over,
// so even a fade time of 0 takes one more block. A second Stop is accepted and leaves the running
// fade as it is.
bool MixerChannel::Stop(u32 handle, f32 fadeTime)
{
    if (handle != m_handle)
        return false;
    switch (m_state)
    {
    case CS_Playing:
    case CS_Paused:
    case CS_Pausing:
    case CS_Silent:
        // During a fade m_volume is only a passing value, so the fade's target is kept as the
        // volume the sound was meant to have.
        m_userVolume = IsFading() ? m_fadeTarget : m_volume;
        m_state = CS_Stopping;
        Fade(0.0f, fadeTime, true);
        return true;
    case CS_Stopping:
        return true;
    // A free voice holds InvalidHandle, so only a call with that handle gets here.
    default:
        dbBreak();
        return false;
    }
}

// Fades a playing voice out; MixBlock switches it to paused when the fade ends. In any other state
// but free the call succeeds and changes nothing, so a voice in the silence between entries goes
// on counting.
bool MixerChannel::Pause(u32 handle, f32 fadeTime)
{
    if (handle != m_handle)
        return false;
    if (m_state == CS_Free)
    {
        dbBreak();
        return false;
    }
    if (m_state == CS_Playing)
    {
        m_userVolume = IsFading() ? m_fadeTarget : m_volume;
        m_state = CS_Pausing;
        Fade(0.0f, fadeTime, true);
    }
    return true;
}

bool MixerChannel::Resume(u32 handle, f32 fadeTime)
{
    if (handle != m_handle)
        return false;
    if (m_state == CS_Free)
    {
        dbBreak();
        return false;
    }
    if (m_state == CS_Paused || m_state == CS_Pausing)
    {
        m_state = CS_Playing;
        // Starts from the volume reached so far, so a pause cut short rises again without a jump.
        // A volume set during the pause fade was stored in m_userVolume and is the target here.
        Fade(m_userVolume, fadeTime, true);
    }
    return true;
}

// Accepts volumes from 0 to 1; NaN fails the test as well. While a locked fade runs the value is
// stored for Resume, but the call still returns false because the audible volume does not follow
// it.
bool MixerChannel::SetVolume(u32 handle, f32 volume, f32 fadeTime)
{
    if (handle != m_handle)
        return false;
    if (!(volume >= 0.0f && volume <= 1.0f))
    {
        dbBreak();
        return false;
    }
    m_userVolume = volume;
    if (m_fadeLocked)
        return false;
    return Fade(volume, fadeTime, false);
}

// Heard from the next mixed block on, since ApplyEffects reads m_pitch for each block.
bool MixerChannel::SetPitch(u32 handle, f32 pitch)
{
    if (handle != m_handle)
        return false;
    if (!(pitch > 0.0f) || !std::isfinite(pitch))
        return false;
    m_pitch = pitch;
    return true;
}

bool MixerChannel::SetPosition(u32 handle, const Math::Vector3f& position)
{
    if (handle != m_handle || !Finite(position))
        return false;
    m_position = position;
    return true;
}

bool MixerChannel::SetVelocity(u32 handle, const Math::Vector3f& velocity)
{
    if (handle != m_handle || !Finite(velocity))
        return false;
    m_velocity = velocity;
    return true;
}

// Sets the direction UpdateCardioid measures against. The front may have any length but zero,
// because it is normalised when used.
bool MixerChannel::SetOrientation(u32 handle, const Math::Vector3f& front, const Math::Vector3f& up)
{
    if (handle != m_handle)
        return false;
    if (!Finite(front) || !Finite(up) || front.LengthSquared() == 0.0f)
    {
        dbBreak();
        return false;
    }
    m_front = front;
    // A zero up names no direction (a front alone was given): the current up stays.
    if (up.LengthSquared() != 0.0f)
        m_up = up;
    return true;
}

bool MixerChannel::Kill(u32 handle)
{
    if (handle != m_handle)
        return false;
    if (m_state == CS_Free)
    {
        dbBreak();
        return false;
    }
    // Must come before Finish, whose Reset clears the sample that PostStream looks at. There is no
    // fade: the voice is free on return.
    PostStream(StreamerMsg_StreamUnregister);
    Finish();
    return true;
}

// Reports the handle, sample and block as they stand now, so it has to run before Reset. The
// message passes to the queue, and its receiver deletes it.
void MixerChannel::PostUpdate(u32 status)
{
    if (!m_deviceQueue)
        return;
    DeviceMsgChannelUpdate* message = new DeviceMsgChannelUpdate;
    message->handle = m_handle;
    message->state = status;
    message->sample = m_pSoundSample;
    message->block = m_block;
    m_deviceQueue->Post(message);
}

void MixerChannel::Finish()
{
    PostUpdate(ChannelStatus_Finished);
    Reset();
}

// Keeps the shared stream list and the streamer in step, and does nothing for a sample that is not
// streamed. The list is updated even without a streamer queue, so the one-voice rule still holds.
void MixerChannel::PostStream(u32 id)
{
    if (!m_pSoundSample || !m_pSoundSample->IsStreaming())
        return;
    if (m_streams && id == StreamerMsg_StreamRegister)
        m_streams->Add(m_pSoundSample);
    else if (m_streams && id == StreamerMsg_StreamUnregister)
        m_streams->Remove(m_pSoundSample);
    if (!m_streamerQueue)
        return;
    Plat::Thread::MessageQueue::Message* message = nullptr;
    if (id == StreamerMsg_StreamRegister)
    {
        StreamerMsgStreamRegister* m = new StreamerMsgStreamRegister;
        m->sample = m_pSoundSample;
        message = m;
    }
    else if (id == StreamerMsg_StreamUnregister)
    {
        StreamerMsgStreamUnregister* m = new StreamerMsgStreamUnregister;
        m->sample = m_pSoundSample;
        message = m;
    }
    else
    {
        StreamerMsgStreamUpdate* m = new StreamerMsgStreamUpdate;
        m->sample = m_pSoundSample;
        // MixBlock has already moved on to the next block, so the block just played is one less:
        // after block 0 m_block is 1 and 0 is sent.
        m->block = m_block - 1;
        message = m;
    }
    m_streamerQueue->Post(message);
}

// Gives the horizontal angle of the source in degrees: 0 ahead, 90 to the right, -90 to the left
// and 180 behind. Height is ignored, and a source exactly at the listener, above or below gives 0,
// which means no panning.
f32 MixerChannel::SourceAzimuth(const MixerListener& listener) const
{
    const Math::Vector3f f = NormaliseOr(listener.front, {1.0f, 0.0f, 0.0f});
    const Math::Vector3f a = NormaliseOr(listener.up, {0.0f, 0.0f, 0.0f});
    // Removing the part of up that lies along the front makes the two perpendicular, so a tilted
    // up does not skew the side axis.
    const f32 along = Dot(a, f);
    Math::Vector3f u = NormaliseOr(Minus(a, {f.x * along, f.y * along, f.z * along}), {0.0f, 0.0f, 0.0f});
    if (u.LengthSquared() == 0.0f)
    {
        // An up along the front (or none) leaves no vertical: take the world axis furthest from
        // the front and make it perpendicular.
        const f32 ax = std::fabs(f.x), ay = std::fabs(f.y), az = std::fabs(f.z);
        const Math::Vector3f axis = ay <= ax && ay <= az ? Math::Vector3f(0.0f, 1.0f, 0.0f)
                                    : az <= ax           ? Math::Vector3f(0.0f, 0.0f, 1.0f)
                                                         : Math::Vector3f(1.0f, 0.0f, 0.0f);
        const f32 k = Dot(axis, f);
        u = NormaliseOr(Minus(axis, {f.x * k, f.y * k, f.z * k}), {0.0f, 1.0f, 0.0f});
    }
    const Math::Vector3f side = Cross(f, u);
    const Math::Vector3f d = Minus(m_position, listener.position);
    // The offset in the listener's frame: x to the side, y up, z behind.
    const f32 vx = Dot(d, side);
    const f32 vz = -Dot(d, f);
    const f32 q = vx * vx + vz * vz;
    if (!(q > 0.0f) || !std::isfinite(q))
        return 0.0f;
    const f32 k = FastInvSqrt(q);
    // Straight ahead x is 0 and z is -1, for which atan2 gives -90 degrees; adding 90 makes that
    // 0. A source on the left comes out at 270 and the next step wraps it to -90.
    f32 angle = f32(std::atan2(f64(k * vz), f64(k * vx))) + HalfPi;
    if (angle > Pi)
        angle -= TwoPi;
    const f32 degrees = angle * 360.0f / TwoPi;
    return std::isfinite(degrees) ? degrees : 0.0f;
}

// Computes both side gains, and the equalizer when eq is given, without changing the voice. The
// envelope is a list of points with rising distance; the gain is interpolated between the two
// around the listener's distance, then panned.
void MixerChannel::Gains(const MixerListener& listener, f32 volume, f32& gL, f32& gR, f32* eq) const
{
    const f32 base = volume * m_gain;
    gL = gR = base;
    if (!m_envelope || m_envelopeCount == 0)
        return;
    const f32 d = Minus(listener.position, m_position).Length();
    // Up to the distance of the second point the angle stays 0, so a close source is heard equally
    // on both sides.
    f32 angle = 0.0f;
    if (m_envelopeCount > 1 && d > m_envelope[1].distance)
        angle = SourceAzimuth(listener);
    u32 k = 1;
    // Finds the first point at or beyond the distance. The negated test lets a NaN distance run
    // off the end and come out silent.
    while (k < m_envelopeCount && !(d <= m_envelope[k].distance))
        ++k;
    if (k >= m_envelopeCount)
    {
        gL = gR = 0.0f;
        return;
    }
    const se::SoundEnvelopePoint& near = m_envelope[k - 1];
    const se::SoundEnvelopePoint& far = m_envelope[k];
    const f32 span = far.distance - near.distance;
    // Equal (or backward) distances have no span to interpolate over: the nearer point holds.
    f32 t = span > 0.0f ? (far.distance - d) / span : 1.0f;
    if (!(t >= 0.0f))
        t = 0.0f;
    if (t > 1.0f)
        t = 1.0f;
    // With 10 units at volume 1 and 20 units at volume 0.5, a distance of 12.5 gives t = 0.75 and
    // 0.5 + 0.75 * 0.5 = 0.875. Closer than the first point, t is held at 1.
    const f32 g = base * (far.volume + t * (near.volume - far.volume));
    gL = gR = std::isfinite(g) ? g : 0.0f;
    // Only the far side is lowered: at 45 degrees the left gain is halved and at 90 it is 0.
    if (angle > 0.0f)
        gL *= (90.0f - angle) / 90.0f;
    else if (angle < 0.0f)
        gR *= (angle + 90.0f) / 90.0f;
    // Past 90 degrees the panned gain turns negative. Its absolute value rises again, so 135
    // degrees sounds like 45 and a source straight behind is equal on both sides.
    gL = std::min(std::fabs(gL), 1.0f);
    gR = std::min(std::fabs(gR), 1.0f);
    if (eq)
        for (u32 b = 0; b < 8; ++b)
        {
            const f32 value = far.equalizer[b] + t * (near.equalizer[b] - far.equalizer[b]);
            eq[b] = std::isfinite(value) ? value : 1.0f;
        }
}

// Gives the gains the voice would have now, without stepping the fade or touching the equalizer.
void MixerChannel::PeekGains(const MixerListener& listener, f32& gL, f32& gR) const
{
    Gains(listener, m_volume, gL, gR, nullptr);
}

// Moves the fade one step, so it must run exactly once per mixed block. MixBlock returns before it
// for paused and silent voices, whose fades therefore stand still.
void MixerChannel::Compute3D(const MixerListener& listener, f32& gL, f32& gR)
{
    if (m_fadeBlocks > 0)
    {
        m_volume += m_fadeStep;
        if (--m_fadeBlocks == 0)
        {
            // Lands exactly on the target, dropping the rounding error the steps have gathered.
            // MixBlock takes the end of the count as the signal to complete a pause or stop.
            m_volume = m_fadeTarget;
            m_fadeTarget = m_fadeStep = 0.0f;
            m_fadeLocked = 0;
        }
    }
    Gains(listener, m_volume, gL, gR, m_eq);
}

// Shapes the sound by how far the listener is off the source's front. At scale 1 a listener
// straight ahead gets 0.23 in the low bands and almost 2 in the high ones, and one behind gets the
// reverse; at scale 0 all gains are 1.
void MixerChannel::UpdateCardioid(const MixerListener& listener)
{
    const Math::Vector3f toListener = Minus(listener.position, m_position);
    u32 angle = 0;
    if (toListener.LengthSquared() > 0.0f)
    {
        const Math::Vector3f dir = NormaliseOr(toListener, {0.0f, 0.0f, 0.0f});
        const Math::Vector3f front = NormaliseOr(m_front, {0.0f, 0.0f, 1.0f});
        // Rounding can put the product of two unit vectors just past +-1.
        const f32 cosine = std::clamp(Dot(dir, front), -1.0f, 1.0f);
        const f64 degrees = std::trunc(std::acos(f64(cosine)) * 360.0 / f64(TwoPi));
        if (!(degrees >= 0.0))
        {
            dbBreak();
            return;
        }
        // Straight behind is 180 degrees, one past the table.
        angle = degrees >= 179.0 ? 179u : u32(degrees);
    }
    const f32 lo = 1.0f + (listener.cardioidTable[angle] - 1.0f) * m_cardioidScale;
    const f32 hi = 1.0f + (listener.cardioidTable[179 - angle] - 1.0f) * m_cardioidScale;
    const u32 low = std::min(m_cardioidLowBand, NumEqBands);
    const u32 high = std::min(std::max(m_cardioidHighBand, low), NumEqBands);
    // Bands between the two limits rise or fall in a line: with low 2 and high 6, band 4 lies
    // halfway. Equal limits leave no such band, so the division by high - low is not reached.
    for (u32 b = 0; b < NumEqBands; ++b)
    {
        if (b < low)
            m_cardioidGains[b] = lo;
        else if (b < high)
            m_cardioidGains[b] = lo + f32(b - low) * (hi - lo) / f32(high - low);
        else
            m_cardioidGains[b] = hi;
    }
}

f32 MixerChannel::DopplerFactor(const MixerListener& listener) const
{
    const Math::Vector3f r = Minus(m_velocity, listener.velocity);
    // Positive when the source closes on the listener: the factor then drops below 1, and a
    // spectrum read at i x factor moves up.
    const f32 s = Dot(r, Minus(listener.position, m_position));
    // No relative motion, motion across the line between the two, or a shared position all leave
    // the pitch alone.
    if (s == 0.0f || !std::isfinite(s))
        return 1.0f;
    const f32 speed = r.Length();
    // Only the sign of s is used; the size comes from the full relative speed. At speed 100 and
    // m_doppler 1 the factor is 0.98 when closing and 1.05 when moving apart.
    const f32 f =
        s > 0.0f ? 1.0f - (speed / 1000.0f) * 0.2f * m_doppler : 1.0f + (speed / 1000.0f) * 0.5f * m_doppler;
    // A factor at or below 0 (or not finite) has no spectrum to read from.
    return f > 0.0f && std::isfinite(f) ? f : 1.0f;
}

// Shapes one decoded channel in place. Compute3D must have run for this block, because the last
// step uses the m_eq it filled; without an envelope those gains stay at 1.
void MixerChannel::ApplyEffects(FDACoefPair& pair, const MixerListener& listener)
{
    FDAPitchShift(pair, m_pitch);
    if (m_cardioid)
    {
        UpdateCardioid(listener);
        FDAOctaveEQ(pair, m_cardioidGains);
    }
    if (m_doppler > 0.0f)
    {
        const f32 f = DopplerFactor(listener);
        if (f != 1.0f)
            FDAPitchShift(pair, f);
    }
    if (m_effectsOn)
    {
        FDABandFreqScale(pair, m_effects);
        FDASweepTone(pair, m_effects);
        FDABandDropout(pair, m_effects);
        FDABandNoise(pair, m_effects);
        FDABandClip(pair, m_effects);
        FDABandLimit(pair, m_effects);
        // Advances with each call, which gives the effects their sense of time.
        ++m_effects.frame;
    }
    FDAOctaveEQ(pair, m_eq);
}

// Plays one block of the voice, adding it to left and right, and then moves the state on. A free
// voice returns at once; otherwise a status goes to the device, unless the voice turns out to have
// no data.
void MixerChannel::MixBlock(FDACoefPair& left, FDACoefPair& right, const MixerListener& listener)
{
    if (m_state == CS_Free)
        return;
    if (m_state != CS_Playing && m_state != CS_Pausing && m_state != CS_Stopping)
    {
        dbAssert(m_state == CS_Paused || m_state == CS_Silent);
        if (m_state == CS_Silent)
        {
            dbAssert(m_pSoundSample != NULL);
            // With n blocks of silence, n calls report a pause and the sample is first heard on
            // the call after them.
            if (m_silenceBlocks > 0)
                --m_silenceBlocks;
            if (m_silenceBlocks == 0)
                m_state = CS_Playing;
        }
        else
            m_silenceBlocks = 0;
        PostUpdate(ChannelStatus_Paused);
        return;
    }
    if (m_block == NoBlock || !m_pSoundSample || !m_pSoundSample->GetData())
    {
        dbBreak();
        return;
    }

    f32 gL = 0.0f, gR = 0.0f;
    Compute3D(listener, gL, gR);
    // The louder side, taken after distance, panning and fade.
    m_loudness = std::max(gL, gR);

    const FDASndSample* data = m_pSoundSample->GetData();
    const bool streaming = m_pSoundSample->IsStreaming();
    const u32 channels = std::min(data->GetChannels(), 2u);
    // Channels lie in alternating blocks, so a stereo sample uses up two blocks per call and a
    // mono one a single block.
    for (u32 c = 0; c < channels; ++c)
    {
        const u8* block = data->GetBlock(m_block);
        if (block)
        {
            m_emptyWarned = 0;
            m_decoders[c].DecodeBlock(&block, m_coefs[c]);
            ApplyEffects(m_coefs[c], listener);
            FDAAddScaledPair(c == 0 ? left : right, m_coefs[c], c == 0 ? gL : gR);
        }
        else
        {
            // Nothing of an earlier block may stand in for it (a mono sample feeds right from here).
            m_coefs[c].Clear();
            if (!m_emptyWarned)
            {
                m_emptyWarned = 1;
                dbChannelf('SND', "Warning mixing empty blocks for %s. Possibly error in streaming.",
                           SampleName(m_pSoundSample));
            }
        }
        // Advances even when the block was missing, so a late stream loses that piece but keeps
        // its timing.
        ++m_block;
        if (streaming)
            PostStream(StreamerMsg_StreamUpdate);
    }
    // A mono block is decoded and shaped once, then added to the right with that side's own gain.
    if (channels == 1)
        FDAAddScaledPair(right, m_coefs[0], gR);

    if (m_state == CS_Pausing && !IsFading())
        m_state = CS_Paused;
    else if (m_state == CS_Stopping && !IsFading())
    {
        // Before Finish, which clears the sample the message names.
        PostStream(StreamerMsg_StreamUnregister);
        Finish();
        return;
    }
    else if (m_loopsLeft == 1)
    {
        if (m_block >= data->GetNumBlocks())
        {
            // Sent before StartSample replaces the current sample, and so that the freed place in
            // the stream list can be used by the next entry, even if that is the same sample.
            PostStream(StreamerMsg_StreamUnregister);
            bool started = StartSample(m_silence > 0.0f);
            // Only when the playlist has nothing more to start; a looping container then begins a
            // new round, again after its silence.
            if (!started && m_pPatch && m_pPatch->IsLoopingContainer())
                started = BuildPlaylist() && StartSample(m_silence > 0.0f);
            if (!started)
            {
                Finish();
                return;
            }
            PostStream(StreamerMsg_StreamRegister);
        }
    }
    else if (m_block >= m_loopEndBlock)
    {
        // With 3 passes the count falls to 2 and then 1 as the region repeats, after which the
        // branch above plays the last pass on to the end of the sample.
        if (m_loopsLeft != 0)
            --m_loopsLeft;
        m_block = m_loopStartBlock;
    }
    PostUpdate(ChannelStatus_Playing);
}
