#pragma once
// Effects that work on MDCT coefficients (coefficient k stands for k x 86.1328125 Hz): gains,
// equalisers, pitch and frequency scaling by resampling the spectrum, noise, tones, clipping,
// gating, echoes and signal damage. Every operation touches only the first FDAGetCoefCount()
// entries; bounds are clamped to that count. Levels are fractions of the 16-bit full scale 32767.
// Values that come from files are checked here: a pitch or frequency scale at or below 0 (or not
// finite), negative timings (the top bit set) and echo lines that are not whole blocks are refused
// with false and change nothing; a negative clip level counts as 0.
#include "core/Types.h"
#include "sound/FDACoefPair.h"

struct FDAMixParams
{
    u32 frame = 0; // advanced by the mixer channel after each block
    u32 lo = 0;    // band the operations act on: [lo, hi)
    u32 hi = 255;
    u32 sweepStart = 0; // sweep tone from this coefficient ...
    u32 sweepEnd = 0;   // ... to below this one
    u32 sweepOn = 0;    // frames of each tone burst
    u32 sweepOff = 0;   // frames of silence between bursts
    u32 sweepSteps = 0; // steps of the sweep within a burst
    u32 dropPeriod = 0;
    u32 dropChance = 0;
    u32 corruptPeriod = 0;
    u32 corruptChance = 0;
    f32 gain = 1.0f;
    f32 noise = 0.0f;
    f32 sweepLevel = 0.0f;
    f32 clip = 1.0f;         // 1 = off
    f32 freqScale = 1.0f;    // 1 = off
    const f32* eq = nullptr; // nine octave gains, or none
};

// Octave band b (0..8) is coefficients FDAOctaveBands()[b] to FDAOctaveBands()[b + 1] - 1 (10 edges).
const u32* FDAOctaveBands();
// The octave band of a frequency in Hz: 0..8, or 9 above the last.
u32 FDAFreqToBand(s32 hz);

// Plain vector operations.
bool FDACoefAdd(f32* a, const f32* b);
bool FDACoefMul(f32* a, const f32* b);
bool FDACoefMaxMagnitude(f32* a, const f32* b);
bool FDACoefScale(f32* a, f32 gain);
bool FDACoefAddScaled(f32* dst, const f32* src, f32 gain);
bool FDACoefBandLimit(f32* a, u32 lo, u32 hi);
bool FDACoefAddNoise(f32* a, f32 level, u32 lo, u32 hi);
bool FDACoefSetNoise(f32* a, f32 level, u32 lo, u32 hi);
// Output i takes the spectrum at i x pitch, linearly interpolated; above n / pitch it is 0.
bool FDAPitchShift(f32* a, f32 pitch);
// k > 0 moves entries down by k, k < 0 up by -k (|k| limited to n - 1), filling with 0.
bool FDACoefShift(f32* a, s32 k);
// cur null resets state to 0; else out = (cur + state) / 2 and state = cur.
bool FDACoefAverage(f32* out, const f32* cur, f32* state);
bool FDACoefGate(f32* a, f32 level);
bool FDACoefClip(f32* a, f32 level);
bool FDAOctaveEQ(f32* a, const f32* gains);
// A delay line of bufLen floats (whole blocks of 256: bufLen a non-zero multiple of 256, else
// false), written at pos (advanced by 256 per call). a null clears the line. The delay is at most
// the line's length.
bool FDAEcho(f32* a, f32 feedback, f32 delayMs, f32* buf, u32 bufLen, u32& pos);
bool FDAEQEcho(f32* a, const f32* gains, f32 delayMs, f32* buf, u32 bufLen, u32& pos);

// Operations on the band and settings of p.
bool FDABandGain(f32* a, const FDAMixParams& p);
bool FDABandAddGain(f32* dst, const f32* src, const FDAMixParams& p);
bool FDABandLimit(f32* a, const FDAMixParams& p);
bool FDABandNoise(f32* a, const FDAMixParams& p);
bool FDABandSetNoise(f32* a, const FDAMixParams& p);
// Stores sweepStart back, limited to sweepEnd - 1.
bool FDASweepTone(f32* a, FDAMixParams& p);
bool FDABandDropout(f32* a, const FDAMixParams& p);
bool FDADCDropout(f32* a, const FDAMixParams& p);
// The block to decode: `block` itself, or, when the corruption test fires, `copy` (at least
// `bytes` bytes) holding the block's `bytes` bytes with the first min(bits / 8, 256, bytes) of
// them replaced by rand() mod 254. The sample's own block is never written.
const u8* FDACorruptBlock(const u8* block, u32 bytes, u32 bits, const FDAMixParams& p, u8* copy);
bool FDABandFreqScale(f32* a, const FDAMixParams& p);
bool FDABandClip(f32* a, const FDAMixParams& p);
bool FDABandEQ(f32* a, const FDAMixParams& p);

// The same on both frames of a pair.
bool FDAAddScaledPair(FDACoefPair& dst, const FDACoefPair& src, f32 gain);
bool FDAPitchShift(FDACoefPair& pair, f32 pitch);
bool FDAOctaveEQ(FDACoefPair& pair, const f32* gains);
bool FDABandNoise(FDACoefPair& pair, const FDAMixParams& p);
bool FDASweepTone(FDACoefPair& pair, FDAMixParams& p);
bool FDABandDropout(FDACoefPair& pair, const FDAMixParams& p);
bool FDABandClip(FDACoefPair& pair, const FDAMixParams& p);
bool FDABandLimit(FDACoefPair& pair, const FDAMixParams& p);
bool FDABandFreqScale(FDACoefPair& pair, const FDAMixParams& p);

// rand() of the C runtime (15 bits) centred: (rand() & 0x7FFF) / 32767 - 0.5.
f32 FDARandomCentered();
// A uniform point in the unit disc, one coordinate per call: draws (x, y) and returns y, then
// returns the kept x on the next call.
f32 FDARandomDisc();
f32 FDAAbs(f32 x);
