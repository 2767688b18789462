/*
 * Turns blocks of samples into windowed MDCT coefficients and back, and decoded floats into 16-bit
 * stereo. One shared set of windows and IPP engines serves the block transforms, so
 * FDATransformInit has to succeed before they do any work. The ByCode functions choose the size
 * and window from a size code and leave the arithmetic to FDAForwardBlock or FDAInverseBlock. The
 * caller owns the history between calls: the previous block for analysis, the overlap state for
 * synthesis.
 */
#include "sound/FDATransform.h"

#include "ipp/ipps.h"

#include <cmath>
#include <cstring>

namespace
{
struct Engines
{
    f32 window128[128];
    f32 window256[256];
    f32 window512[512];
    IppsMDCTFwdSpec_32f* forward[3] = {};
    IppsMDCTInvSpec_32f* inverse[3] = {};
    bool ready = false;
};

Engines& GetEngines()
{
    static Engines s_engines;
    return s_engines;
}

// 0 for 128, 1 for 256, 2 for 512; 3 for anything else.
u32 SlotOf(u32 n)
{
    return n == 128 ? 0 : n == 256 ? 1 : n == 512 ? 2 : 3;
}

void BuildWindow(f32* w, u32 n)
{
    // The single-precision pi is widened on purpose of the type alone; a more exact constant would
    // change the window values slightly. For n = 128, w[0] is 0, w[32] about 0.7071 and w[64]
    // about 1.
    const f64 pi = f64(3.1415927f);
    for (u32 i = 0; i < n; ++i)
        w[i] = f32(std::sin(f64(i) * pi / f64(n)));
}
} // namespace

void FDATransformInit()
{
    Engines& e = GetEngines();
    if (e.ready)
        return;
    BuildWindow(e.window128, 128);
    BuildWindow(e.window256, 256);
    BuildWindow(e.window512, 512);
    const int lengths[3] = {128, 256, 512};
    bool ok = true;
    for (u32 i = 0; i < 3; ++i)
    {
        ok = ippsMDCTFwdInitAlloc_32f(&e.forward[i], lengths[i]) == ippStsNoErr && ok;
        ok = ippsMDCTInvInitAlloc_32f(&e.inverse[i], lengths[i]) == ippStsNoErr && ok;
    }
    // One failed engine makes the whole set unusable: the shutdown frees those that were made, and
    // a later call may try again.
    e.ready = ok;
    if (!ok)
        FDATransformShutdown();
}

void FDATransformShutdown()
{
    Engines& e = GetEngines();
    for (u32 i = 0; i < 3; ++i)
    {
        ippsMDCTFwdFree_32f(e.forward[i]);
        ippsMDCTInvFree_32f(e.inverse[i]);
        e.forward[i] = nullptr;
        e.inverse[i] = nullptr;
    }
    e.ready = false;
}

const f32* FDAGetWindow(u32 n)
{
    Engines& e = GetEngines();
    if (!e.ready)
        return nullptr;
    switch (SlotOf(n))
    {
    case 0:
        return e.window128;
    case 1:
        return e.window256;
    case 2:
        return e.window512;
    default:
        return nullptr;
    }
}

u32 FDABlockSizeForCode(u32 code)
{
    return code == 3 ? 128 : code == 2 ? 256 : 512;
}

u32 FDACodeForBlockSize(u32 n)
{
    // Code 0 also means 512, but 512 maps back to 1, so a code does not always survive the round
    // trip.
    return n == 128 ? 3 : n == 256 ? 2 : 1;
}

bool FDAForwardBlock(f32* prev, const f32* cur, f32* outA, f32* outB, const f32* window, u32 n)
{
    const u32 slot = SlotOf(n);
    Engines& e = GetEngines();
    if (slot > 2 || !e.ready || !prev || !cur || !outA || !outB || !window)
        return false;
    const u32 h = n / 2;
    f32 frameA[512], frameB[512];
    // Frame A straddles the boundary: the second half of prev under the rising half of the window,
    // then the first half of cur under the falling half. For n = 128 that is prev[64..127] and
    // cur[0..63].
    ippsMul_32f(prev + h, window, frameA, int(h));
    ippsMul_32f(cur, window + h, frameA + h, int(h));
    ippsMul_32f(cur, window, frameB, int(n));
    ippsMDCTFwd_32f(frameA, outA, e.forward[slot], nullptr);
    ippsMDCTFwd_32f(frameB, outB, e.forward[slot], nullptr);
    ippsMulC_32f_I(0.03125f, outA, int(h));
    ippsMulC_32f_I(0.03125f, outB, int(h));
    // This has to come last, since frame A still reads the old prev.
    ippsCopy_32f(cur, prev, int(n));
    return true;
}

bool FDAForwardByCode(f32* prev, const f32* cur, f32* outA, f32* outB, u32 code)
{
    const u32 n = FDABlockSizeForCode(code);
    return FDAForwardBlock(prev, cur, outA, outB, FDAGetWindow(n), n);
}

bool FDAForwardByCode(f32* prev, const f32* cur, FDACoefPair& pair, u32 code)
{
    return FDAForwardByCode(prev, cur, pair.a, pair.b, code);
}

bool FDAInverseBlock(const f32* coefA, const f32* coefB, f32* out, f32* state, const f32* window, u32 n)
{
    const u32 slot = SlotOf(n);
    Engines& e = GetEngines();
    if (slot > 2 || !e.ready || !coefA || !coefB || !out || !state || !window)
        return false;
    const u32 h = n / 2;
    f32 tA[512];
    // The state already holds the block before: its first half is finished, its second half still
    // lacks the overlap with this call's frame A. All 512 floats are copied whatever n is.
    ippsCopy_32f(state, out, 512);
    ippsMDCTInv_32f(coefA, tA, e.inverse[slot], nullptr);
    ippsMDCTInv_32f(coefB, state, e.inverse[slot], nullptr);
    // Undoes the 1/32 scaling of the analysis.
    ippsMulC_32f_I(32.0f, tA, int(n));
    ippsMulC_32f_I(32.0f, state, int(n));
    for (u32 i = 0; i < h; ++i)
        out[h + i] = tA[i] * window[i] + out[h + i] * window[h + i];
    // The first half of the new block is finished here with the tail of frame A; the second half
    // stays unwindowed until the next call.
    for (u32 i = 0; i < h; ++i)
        state[i] = state[i] * window[i] + tA[h + i] * window[h + i];
    return true;
}

bool FDAInverseByCode(const f32* coefA, const f32* coefB, f32* out, f32* state, u32 sourceCode,
                      u32 targetCode)
{
    const u32 target = FDABlockSizeForCode(targetCode);
    const u32 source = FDABlockSizeForCode(sourceCode);
    if (target == 128 || source >= target)
        return FDAInverseBlock(coefA, coefB, out, state, FDAGetWindow(target), target);
    f32 block[512];
    if (!FDAInverseBlock(coefA, coefB, block, state, FDAGetWindow(source), source))
        return false;
    // A source of 128 and a target of 512 give 4, so block[1] fills out[4] to out[7].
    const u32 repeat = target / source;
    for (u32 i = 0; i < source; ++i)
        for (u32 r = 0; r < repeat; ++r)
            out[i * repeat + r] = block[i];
    return true;
}

bool FDAInverseByCode(const FDACoefPair& pair, f32* out, f32* state, u32 sourceCode, u32 targetCode)
{
    return FDAInverseByCode(pair.a, pair.b, out, state, sourceCode, targetCode);
}

s32 FDARound(f32 value)
{
    // At this magnitude a double's step is 1, so the addition itself rounds, and the low 32 bits
    // hold the result in two's complement: 2.5 gives 2, -3 gives 0xFFFFFFFD.
    const f64 shifted = f64(value) + 6755399441055744.0;
    u64 bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    return s32(u32(bits));
}

bool FDAFloatToPCM16(const f32* left, const f32* right, u32 channels, s16* out1, u32 count1, s16* out2,
                     u32 count2)
{
    const auto clamp = [](f32 v)
    {
        const s32 r = FDARound(v);
        return s16(r < -32768 ? -32768 : r > 32767 ? 32767 : r);
    };
    u32 frame = 0;
    s16* regions[2] = {out1, out2};
    const u32 counts[2] = {count1, count2};
    for (u32 region = 0; region < 2; ++region)
    {
        if (!regions[region] || counts[region] < 2)
            continue;
        // The frame index runs on across the regions: counts of 6 and 4 words take frames 0 to 2,
        // then 3 and 4.
        for (u32 i = 0; i < counts[region] / 2; ++i, ++frame)
        {
            // By then the first 512 frames have been written.
            if (frame >= 512)
                return false;
            const s16 l = clamp(left[frame]);
            regions[region][2 * i] = l;
            regions[region][2 * i + 1] = channels > 1 ? clamp(right[frame]) : l;
        }
    }
    return true;
}
