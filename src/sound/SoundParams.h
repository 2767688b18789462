/*
 * Holds plain value types whose member defaults form a complete starting record, together with
 * enums that index the static lookups. Comparison is memberwise and exact, floats included. A
 * record holds its envelope and effects by value, so copying a record or cache entry copies them
 * too.
 */
#pragma once
// The record of named parameters every sound sample and patch is played with, and the static
// tables of their value ranges and special values.
#include "core/Types.h"

namespace se
{
struct SoundEnvelopePoint
{
    f32 distance = 0.0f;
    f32 volume = 1.0f;
    f32 reverb = 0.0f;
    s32 duration = 0;
    f32 equalizer[8] = {1, 1, 1, 1, 1, 1, 1, 1};

    bool operator==(const SoundEnvelopePoint&) const = default;
};

struct SoundEffects
{
    s32 filterMinFreq = -1;
    s32 filterMaxFreq = -1;
    s32 toneMinFreq = -1;
    s32 toneMaxFreq = -1;
    s32 toneDuration = 0;
    s32 toneMute = 0;
    s32 toneCount = 0;
    s32 breakMaxRate = 0;
    s32 breakMaxDur = 0;
    s32 noiseMaxRate = 0;
    s32 noiseMaxDur = 0;
    f32 scaleLevel = 1.0f;
    f32 noiseLevel = 0.0f;
    f32 toneLevel = 0.0f;
    f32 limiterLevel = 1.0f;
    f32 pitchShift = 1.0f;
    f32 distance = 0.0f;
    f32 volume = 1.0f;
    f32 reverb = 0.0f;
    s32 duration = 0;
    f32 equalizer[8] = {1, 1, 1, 1, 1, 1, 1, 1};

    // IsActive relies on this covering every field, so a newly added field joins the test by
    // itself; a pitchShift of 1.01 alone makes the effects active.
    bool operator==(const SoundEffects&) const = default;
    // The mixer applies effects only when some field differs from its default.
    bool IsActive() const { return !(*this == SoundEffects()); }
};

struct SoundParamRecord
{
    s32 priority = 1;
    s32 weight = 1;
    f32 volume = 1.0f;
    f32 volumeRand = -1.0f;
    f32 pitch = 1.0f;
    f32 pitchRand = 0.0f;
    s32 source = 0;
    s32 patch = 0;
    s32 numChannels = 1;
    s32 maxPolyphony = 1;
    s32 loopStart = 0;
    // Equals SV_LoopEndAtSrcEnd and lies outside RNG_LoopPoint's 0 to 1000000, so it cannot be
    // mistaken for a position.
    s32 loopEnd = -1;
    s32 startOffset = 0;
    // Equals SV_LoopForever, below RNG_LoopCount's minimum of 1, so it is not a count of zero.
    s32 loopCount = 0;
    s32 loopCountRand = -1;
    s32 type3D = 0;
    f32 doppler = 0.0f;
    f32 coneMin = 0.0f;
    f32 coneMax = 0.0f;
    f32 cardiodScale = 0.0f;
    s32 cardiodLowFreq = -1;
    s32 cardiodHighFreq = -1;
    s32 containerType = 0;
    u8 loopingContainer = 0;
    u8 loadAllContainer = 0;
    f32 silenceBreak = 0.0f;
    f32 silenceRandom = 0.0f;
    // Each initializer sets only distance; the point's other fields keep their own defaults,
    // giving volume 1 at all five points from 0 to 4000.
    SoundEnvelopePoint envelope[5] = {{0.0f}, {1000.0f}, {2000.0f}, {3000.0f}, {4000.0f}};
    SoundEffects effects;

    bool operator==(const SoundParamRecord&) const = default;
};

// One cached unit: the record, which parameters the entry's own file stated, and whether the
// entry must be resolved again.
struct SoundParamEntry
{
    SoundParamRecord record;
    u32 setMask = 0;
    u8 hasOwnFile = 1;
    u8 stale = 0;
};

enum SoundSourceType
{
    ST_Single = 0,
    ST_Stream = 1,
};
enum SoundPatchType
{
    PT_Sfx = 0,
    PT_Music = 1,
    PT_Speech = 2,
};
enum Sound3DType
{
    S3_None = 0,
    S3_Cone = 1,
    S3_Cardiod = 2,
};

class SoundParams
{
public:
    enum Range
    {
        RNG_Priority,
        RNG_Volume,
        RNG_Pitch,
        RNG_Source,
        RNG_Patch,
        RNG_NumChannels,
        RNG_MaxPolyphony,
        RNG_LoopPoint,
        RNG_StartOffset,
        RNG_LoopCount,
        RNG_Type3D,
        RNG_Doppler,
        RNG_Cone,
        RNG_CardiodScale,
        RNG_CardiodFreq,
        RNG_ContainerType,
        RNG_Silence,
        RNG_Weight,
        RNG_Reverb,
        RNG_Unit,
        RNG_Duration,
        RNG_COUNT,
        // A fixed number that does not move as ranges are added: two more would make 22 a real
        // row, which GetRange would still answer with {0, 0}.
        RNG_None = 22,
    };
    enum Special
    {
        SV_NoVolumeRandom,
        SV_NoPitchRandom,
        SV_LoopEndAtSrcEnd,
        SV_LoopForever,
        SV_Unity,
        SV_NoLoopCountRand,
        SV_COUNT,
        // GetSpecialValue answers this with 0 and no assert, the same value as SV_LoopForever, so
        // the result alone cannot tell the two apart.
        SV_None = 7,
    };
    struct RangeF
    {
        f32 min;
        f32 max;
    };
    struct RangeI
    {
        s32 min;
        s32 max;
    };

    static RangeF GetRange(s32 type);
    static RangeI GetRangeInt(s32 type);
    static f32 GetSpecialValue(s32 type);
    static s32 GetSpecialValueInt(s32 type);
};
} // namespace se
