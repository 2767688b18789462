/*
 * Filters arrays of spectrum coefficients in place and reports with a bool whether the settings
 * were usable. The FDACoef functions and their neighbours take plain arguments, while the FDABand
 * ones take the band and levels from FDAMixParams; both rest on the small helpers below, which
 * clip ranges to Count(). The pair overloads run the single-array version on a and then b.
 * Randomness comes from rand(), so the order of calls decides the results, and FDARandomDisc also
 * keeps half of its last point between calls. Echo lines and averaging state belong to the caller,
 * who passes them in again for each block.
 */
#include "sound/FDAMixParams.h"

#include "ipp/ipps.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
const u32 s_octaveBands[10] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256};
// Levels are multiplied by this before they meet coefficients, so a gate level of 0.01 means a
// magnitude of 327.67.
constexpr f32 FullScale = 32767.0f;
// EchoLine counts one 256-entry block of the delay line as this many milliseconds.
constexpr f64 BlockMs = 11.609977722167969;

u32 Count()
{
    return FDAGetCoefCount();
}

u32 Clamp(u32 v)
{
    return std::min(v, Count());
}

// An empty or reversed range does nothing, so callers may pass clamped bounds without comparing
// them, and IPP gets only positive lengths.
void Zero(f32* a, u32 from, u32 to)
{
    if (to > from)
        ippsZero_32f(a + from, int(to - from));
}

// A timing read from a file that was negative before it became unsigned.
bool Negative(u32 v)
{
    return (v & 0x80000000u) != 0;
}

// The finite test also rejects NaN, which would otherwise reach the conversions from float to
// integer.
bool UsableFactor(f32 f)
{
    return std::isfinite(f) && f > 0.0f;
}

// The dropout and corruption test: frame mod (rand() mod period + 1) > rand() mod chance.
bool Fires(u32 frame, u32 period, u32 chance)
{
    // Both period and chance must be non-zero, since each is a divisor; the callers test that
    // first. With frame 10, period 4 and draws 6 and 4 at chance 2: 6 % 4 + 1 = 3, r = 10 % 3 = 1,
    // and 1 > 4 % 2 = 0 fires. Frame 0 gives r = 0 and cannot fire.
    const u32 r = frame % (u32(std::rand()) % period + 1u);
    return r > u32(std::rand()) % chance;
}

// Skipping zeros keeps silent entries at exactly 0, even for an infinite g, where 0 x g would be
// NaN.
void ScaleNonZero(f32* a, u32 from, u32 to, f32 g)
{
    for (u32 i = from; i < to; ++i)
        if (a[i] != 0.0f)
            a[i] *= g;
}

void OctaveEQRange(f32* a, const f32* gains, u32 lo, u32 hi)
{
    const u32 n = Count();
    // The n > 0 test comes before n - 1, which would wrap at 0. With n = 200 the last band, 128 to
    // 255, is cut to 128 to 199; entries from 256 up have no gain and stay as they are.
    for (u32 b = 0; b < 9 && n > 0 && s_octaveBands[b] <= n - 1; ++b)
    {
        const u32 from = std::max(s_octaveBands[b], lo);
        const u32 to = std::min(std::min(s_octaveBands[b + 1], n), hi);
        if (gains[b] == 1.0f || from >= to)
            continue;
        if (gains[b] == 0.0f)
            Zero(a, from, to);
        else
            ippsMulC_32f_I(gains[b], a + from, int(to - from));
    }
}

// The feedback is applied when a block is stored, not when it is read: the delayed block is added
// to a, the sum is copied to the line, and only that copy is scaled or equalised. Each repeat
// therefore passes through the gain once more.
bool EchoLine(f32* a, f32 feedback, const f32* gains, f32 delayMs, f32* buf, u32 bufLen, u32& pos)
{
    if (bufLen < 256 || bufLen % 256 != 0 || !buf)
        return false;
    if (!a)
    {
        ippsZero_32f(buf, int(bufLen));
        pos = 0;
        return true;
    }
    // With the echo off, neither the line nor pos moves, so old content stays until a call with a
    // null clears it. The negated comparison also catches a NaN delay.
    if (feedback == 0.0f || !(delayMs > 0.0f))
        return true;
    // Wraps the position: the previous call may have left pos equal to bufLen.
    if (pos >= bufLen || pos % 256 != 0)
        pos = 0;
    // Truncating the line's length keeps the block count below the number of blocks in the line.
    // For bufLen 1024 the longest delay is 46 ms, and 46 / BlockMs gives 3 blocks of the 4.
    const f64 longest = std::trunc(f64(bufLen / 256) * BlockMs);
    const f64 delay = std::min(f64(delayMs), longest);
    const u32 blocks = u32(delay / BlockMs);
    // Signed, because the read position may fall before the start. A delay of 25 ms is 2 blocks;
    // at pos 256 in a line of 1024 this gives -256, which wraps to 768.
    s64 read = s64(pos) - 256 * s64(blocks);
    if (read < 0)
        read += bufLen;
    const u32 n = Count();
    ippsAdd_32f_I(buf + read, a, int(n));
    ippsCopy_32f(a, buf + pos, int(n));
    if (gains)
        OctaveEQRange(buf + pos, gains, 0, n);
    else
        FDACoefScale(buf + pos, feedback);
    pos += 256;
    return true;
}

// One point of FDARandomDisc, split over two calls and shared by every caller.
bool s_discHeld = false;
f32 s_discKept = 0.0f;
} // namespace

const u32* FDAOctaveBands()
{
    return s_octaveBands;
}

u32 FDAFreqToBand(s32 hz)
{
    // For 440 Hz the quotient 5.1 becomes 5; the first edge not below it is 8, at i = 4, so the
    // band is 3. Negative frequencies end up in band 0.
    const f64 x = std::trunc(f64(hz) / 86.1328125);
    for (u32 i = 1; i <= 9; ++i)
        if (x <= f64(s_octaveBands[i]))
            return i - 1;
    return 9;
}

bool FDACoefAdd(f32* a, const f32* b)
{
    ippsAdd_32f_I(b, a, int(Count()));
    return true;
}

bool FDACoefMul(f32* a, const f32* b)
{
    ippsMul_32f_I(b, a, int(Count()));
    return true;
}

// Keeps the sign of the winner; on equal magnitudes a stays.
bool FDACoefMaxMagnitude(f32* a, const f32* b)
{
    for (u32 i = 0; i < Count(); ++i)
        if (std::fabs(b[i]) > std::fabs(a[i]))
            a[i] = b[i];
    return true;
}

bool FDACoefScale(f32* a, f32 gain)
{
    if (gain == 1.0f)
        return true;
    // Clearing instead of multiplying leaves plain zeros even where an entry was NaN or infinite.
    if (gain == 0.0f)
        Zero(a, 0, Count());
    else
        ScaleNonZero(a, 0, Count(), gain);
    return true;
}

bool FDACoefAddScaled(f32* dst, const f32* src, f32 gain)
{
    if (gain == 0.0f)
        return true;
    if (gain == 1.0f)
        ippsAdd_32f_I(src, dst, int(Count()));
    else
        ippsAddProductC_32f(src, gain, dst, int(Count()));
    return true;
}

// When hi is not above lo, the two cleared ranges meet or overlap and the whole array becomes 0.
bool FDACoefBandLimit(f32* a, u32 lo, u32 hi)
{
    Zero(a, 0, Clamp(lo));
    Zero(a, Clamp(hi), Count());
    return true;
}

bool FDACoefAddNoise(f32* a, f32 level, u32 lo, u32 hi)
{
    // Returning early also draws no random numbers, so silent noise does not shift the sequence
    // for later users of rand().
    if (level == 0.0f)
        return true;
    for (u32 i = Clamp(lo); i < Clamp(hi); ++i)
        a[i] += FDARandomDisc() * level * FullScale;
    return true;
}

bool FDACoefSetNoise(f32* a, f32 level, u32 lo, u32 hi)
{
    Zero(a, 0, Count());
    return FDACoefAddNoise(a, level, lo, hi);
}

bool FDAPitchShift(f32* a, f32 pitch)
{
    if (pitch == 1.0f)
        return true;
    if (!UsableFactor(pitch))
        return false;
    const u32 n = Count();
    if (n == 0)
        return true;
    // The quotient is compared as f64 before the cast, because a tiny pitch gives a value too
    // large for u32. With n = 256, pitch 2 yields 128 outputs and pitch 0.5 is held to 256.
    const f64 outputs = std::trunc(f64(n) / f64(pitch));
    const u32 m = outputs < f64(n) ? u32(outputs) : n;
    // Stack buffers of Capacity entries: the coefficient count must not exceed it. The separate
    // result keeps source entries intact while later outputs still read them.
    f32 positions[FDACoefPair::Capacity], result[FDACoefPair::Capacity];
    s32 whole[FDACoefPair::Capacity];
    ippsVectorRamp_32f(positions, int(n), 0.0f, 1.0f);
    ippsMulC_32f_I(pitch, positions, int(n));
    ippsConvert_32f32s_Sfs(positions, whole, int(m), ippRndZero, 0);
    ippsZero_32f(result, int(n));
    for (u32 i = 0; i < m; ++i)
    {
        const u32 k = std::min(u32(std::max(whole[i], 0)), n - 1);
        const u32 upper = std::min(k + 1, n - 1);
        // At pitch 0.5, output 11 sits at 5.5, so k = 5 and the result lies halfway between a[5]
        // and a[6].
        result[i] = a[k] + (positions[i] - f32(k)) * (a[upper] - a[k]);
    }
    ippsCopy_32f(result, a, int(n));
    return true;
}

bool FDACoefShift(f32* a, s32 k)
{
    const u32 n = Count();
    if (k == 0 || n == 0)
        return true;
    const s64 limit = s64(n) - 1;
    // Working in s64 keeps the negation below valid for the lowest s32. With n = 256, k = 300
    // becomes 255: a[0] takes a[255] and the rest is cleared.
    const s64 shift = std::clamp(s64(k), -limit, limit);
    if (shift > 0)
    {
        ippsMove_32f(a + shift, a, int(n - shift));
        Zero(a, u32(n - shift), n);
    }
    else if (shift < 0)
    {
        ippsMove_32f(a, a - shift, int(n + shift));
        Zero(a, 0, u32(-shift));
    }
    return true;
}

bool FDACoefAverage(f32* out, const f32* cur, f32* state)
{
    const u32 n = Count();
    if (!cur)
    {
        Zero(state, 0, n);
        return true;
    }
    for (u32 i = 0; i < n; ++i)
        out[i] = (cur[i] + state[i]) * 0.5f;
    // The state keeps the unaveraged input, so each block influences just the next one. Out must
    // be a different array from cur, or the averaged values would be stored here.
    ippsCopy_32f(cur, state, int(n));
    return true;
}

bool FDACoefGate(f32* a, f32 level)
{
    if (level == 0.0f)
        return true;
    const f32 t = level * FullScale;
    for (u32 i = 0; i < Count(); ++i)
    {
        const f32 m = std::fabs(a[i]);
        if (m > 0.0f && m < t)
            a[i] = 0.0f;
    }
    return true;
}

bool FDACoefClip(f32* a, f32 level)
{
    if (level == 1.0f)
        return true;
    if (!(level > 0.0f))
    {
        Zero(a, 0, Count());
        return true;
    }
    const f32 t = level * FullScale;
    for (u32 i = 0; i < Count(); ++i)
        a[i] = std::clamp(a[i], -t, t);
    // Make-up gain starts below a level of 1/3 and brings the clip limit to a third of full scale:
    // at 0.25 the limit 8191.75 x 1.333 is about 10922. At 0.5 the factor is 0.667 and is not
    // applied.
    const f32 makeUp = 1.0f / (3.0f * level);
    if (makeUp > 1.0f)
        FDACoefScale(a, makeUp);
    return true;
}

bool FDAOctaveEQ(f32* a, const f32* gains)
{
    if (!gains)
        return false;
    OctaveEQRange(a, gains, 0, Count());
    return true;
}

bool FDAEcho(f32* a, f32 feedback, f32 delayMs, f32* buf, u32 bufLen, u32& pos)
{
    return EchoLine(a, feedback, nullptr, delayMs, buf, bufLen, pos);
}

bool FDAEQEcho(f32* a, const f32* gains, f32 delayMs, f32* buf, u32 bufLen, u32& pos)
{
    if (!gains)
        return false;
    // The feedback of 1 only gets past EchoLine's off test; the octave gains take its place when
    // the block is stored.
    return EchoLine(a, 1.0f, gains, delayMs, buf, bufLen, pos);
}

bool FDABandGain(f32* a, const FDAMixParams& p)
{
    if (p.gain == 1.0f)
        return true;
    if (p.gain == 0.0f)
        Zero(a, Clamp(p.lo), Clamp(p.hi));
    else
        ScaleNonZero(a, Clamp(p.lo), Clamp(p.hi), p.gain);
    return true;
}

bool FDABandAddGain(f32* dst, const f32* src, const FDAMixParams& p)
{
    if (p.gain == 0.0f)
        return true;
    for (u32 i = Clamp(p.lo); i < Clamp(p.hi); ++i)
    {
        if (dst[i] == 0.0f)
            dst[i] = src[i] * p.gain;
        else if (src[i] != 0.0f)
            dst[i] += src[i] * p.gain;
    }
    return true;
}

bool FDABandLimit(f32* a, const FDAMixParams& p)
{
    // Both bounds at 0 mean no limit here, whereas FDACoefBandLimit would clear everything.
    if (p.lo == 0 && p.hi == 0)
        return true;
    Zero(a, 0, Clamp(p.lo));
    Zero(a, Clamp(p.hi), Count());
    return true;
}

bool FDABandNoise(f32* a, const FDAMixParams& p)
{
    return FDACoefAddNoise(a, p.noise, p.lo, p.hi);
}

bool FDABandSetNoise(f32* a, const FDAMixParams& p)
{
    // Only the band is replaced; FDACoefSetNoise clears the whole array first.
    Zero(a, Clamp(p.lo), Clamp(p.hi));
    return FDACoefAddNoise(a, p.noise, p.lo, p.hi);
}

bool FDASweepTone(f32* a, FDAMixParams& p)
{
    // The off test precedes the refusals, so default settings, whose sweepEnd is 0, succeed. It
    // also keeps zero out of the divisors below.
    if (p.sweepOn == 0 || p.sweepSteps == 0 || p.sweepLevel == 0.0f)
        return true;
    if (Negative(p.sweepOn) || Negative(p.sweepOff) || Negative(p.sweepSteps) || p.sweepEnd == 0)
        return false;
    if (p.sweepStart > p.sweepEnd - 1)
        p.sweepStart = p.sweepEnd - 1;
    const u64 phase = u64(p.frame) % (u64(p.sweepOff) + p.sweepOn);
    if (phase >= p.sweepOn)
        return true;
    // With start 10, end 50, on 20, off 10 and 4 steps, frame 35 has phase 35 % 30 = 5, step 4 x 5
    // / 20 = 1 and k = 10 + 1 x 40 / 4 = 20. As phase stays below sweepOn, step stays below
    // sweepSteps and k below sweepEnd.
    const u64 step = u64(p.sweepSteps) * phase / p.sweepOn;
    const f64 k =
        std::trunc(f64(p.sweepStart) + f64(step) * f64(p.sweepEnd - p.sweepStart) / f64(p.sweepSteps));
    if (k >= f64(Clamp(p.lo)) && k < f64(Clamp(p.hi)))
        a[u32(k)] += p.sweepLevel * FullScale;
    return true;
}

bool FDABandDropout(f32* a, const FDAMixParams& p)
{
    if (p.dropPeriod == 0 || p.dropChance == 0)
        return true;
    if (Fires(p.frame, p.dropPeriod, p.dropChance))
        Zero(a, Clamp(p.lo), Clamp(p.hi));
    return true;
}

bool FDADCDropout(f32* a, const FDAMixParams& p)
{
    if (p.dropPeriod == 0 || p.dropChance == 0)
        return true;
    if (Count() > 0 && Fires(p.frame, p.dropPeriod, p.dropChance))
        a[0] = 0.0f;
    return true;
}

const u8* FDACorruptBlock(const u8* block, u32 bytes, u32 bits, const FDAMixParams& p, u8* copy)
{
    // Callers must decode the returned pointer, because copy is left unwritten whenever no damage
    // is done.
    if (!block || !copy || p.corruptPeriod == 0 || p.corruptChance == 0)
        return block;
    if (!Fires(p.frame, p.corruptPeriod, p.corruptChance))
        return block;
    std::memcpy(copy, block, bytes);
    const u32 damaged = std::min(std::min(bits / 8, 256u), bytes);
    for (u32 i = 0; i < damaged; ++i)
        copy[i] = u8(u32(std::rand()) % 254u);
    return copy;
}

bool FDABandFreqScale(f32* a, const FDAMixParams& p)
{
    if (p.freqScale == 1.0f)
        return true;
    if (!UsableFactor(p.freqScale))
        return false;
    const u32 n = Count();
    if (n < 2)
        return true;
    // An upper bound of 0 means up to the last coefficient in this function.
    const u32 lo = Clamp(p.lo), hi = p.hi == 0 ? n : Clamp(p.hi);
    f32 source[FDACoefPair::Capacity];
    ippsCopy_32f(a, source, int(n));
    for (u32 i = lo; i < hi; ++i)
    {
        // The position is measured from coefficient 0, not from lo: at scale 1.25, entry 10 reads
        // 12.5, halfway between 12 and 13, even if those lie outside the band.
        const f64 x = f64(i) * f64(p.freqScale);
        if (x >= f64(n))
        {
            a[i] = 0.0f;
            continue;
        }
        // The cap keeps k + 1 inside the array; a position past n - 1 continues the line through
        // the last two entries.
        const u32 k = std::min(u32(x), n - 2);
        a[i] = source[k] + f32(x - f64(k)) * (source[k + 1] - source[k]);
    }
    return true;
}

bool FDABandClip(f32* a, const FDAMixParams& p)
{
    if (p.clip == 1.0f)
        return true;
    const u32 lo = Clamp(p.lo), hi = Clamp(p.hi);
    if (!(p.clip > 0.0f))
    {
        Zero(a, lo, hi);
        return true;
    }
    const f32 t = p.clip * FullScale;
    for (u32 i = lo; i < hi; ++i)
        a[i] = std::clamp(a[i], -t, t);
    const f32 makeUp = 1.0f / (3.0f * p.clip);
    if (makeUp > 1.0f)
        ScaleNonZero(a, lo, hi, makeUp);
    return true;
}

bool FDABandEQ(f32* a, const FDAMixParams& p)
{
    if (!p.eq)
        return false;
    OctaveEQRange(a, p.eq, Clamp(p.lo), Clamp(p.hi));
    return true;
}

bool FDAAddScaledPair(FDACoefPair& dst, const FDACoefPair& src, f32 gain)
{
    const bool a = FDACoefAddScaled(dst.a, src.a, gain);
    const bool b = FDACoefAddScaled(dst.b, src.b, gain);
    return a && b;
}

bool FDAPitchShift(FDACoefPair& pair, f32 pitch)
{
    return FDAPitchShift(pair.a, pitch) && FDAPitchShift(pair.b, pitch);
}

bool FDAOctaveEQ(FDACoefPair& pair, const f32* gains)
{
    return FDAOctaveEQ(pair.a, gains) && FDAOctaveEQ(pair.b, gains);
}

bool FDABandNoise(FDACoefPair& pair, const FDAMixParams& p)
{
    return FDABandNoise(pair.a, p) && FDABandNoise(pair.b, p);
}

// Both frames use the same p.frame, so the tone lands on the same coefficient in each.
bool FDASweepTone(FDACoefPair& pair, FDAMixParams& p)
{
    return FDASweepTone(pair.a, p) && FDASweepTone(pair.b, p);
}

// Each frame makes its own random test, so one may drop out while the other plays.
bool FDABandDropout(FDACoefPair& pair, const FDAMixParams& p)
{
    return FDABandDropout(pair.a, p) && FDABandDropout(pair.b, p);
}

bool FDABandClip(FDACoefPair& pair, const FDAMixParams& p)
{
    return FDABandClip(pair.a, p) && FDABandClip(pair.b, p);
}

bool FDABandLimit(FDACoefPair& pair, const FDAMixParams& p)
{
    return FDABandLimit(pair.a, p) && FDABandLimit(pair.b, p);
}

bool FDABandFreqScale(FDACoefPair& pair, const FDAMixParams& p)
{
    return FDABandFreqScale(pair.a, p) && FDABandFreqScale(pair.b, p);
}

f32 FDARandomCentered()
{
    return f32(std::rand() & 0x7FFF) / 32767.0f - 0.5f;
}

f32 FDARandomDisc()
{
    if (s_discHeld)
    {
        s_discHeld = false;
        return s_discKept;
    }
    f32 x, y;
    // Points of the square outside the unit circle are drawn again, which keeps the spread over
    // the disc even. Each try costs two rand() calls.
    do
    {
        x = 2.0f * FDARandomCentered();
        y = 2.0f * FDARandomCentered();
    } while (x * x + y * y > 1.0f);
    s_discKept = x;
    s_discHeld = true;
    return y;
}

f32 FDAAbs(f32 x)
{
    return std::fabs(x);
}
