/*
 * Turns two coefficient frames into one coded block that fits a bit budget. EncodeBlock works on
 * copies of the frames: it removes what falls below the quiet threshold, masks further only while
 * a rough estimate is over budget, then lets MakePlan compute the exact size and thins until that
 * fits. Only the final plan is written, through BitWriter. The encoder keeps the scale classes its
 * decoder will hold and the previous frame b, so one encoder serves one stream and its blocks must
 * be encoded in decoding order.
 */
#include "sound/FDAEncoder.h"

#include "ipp/ipps.h"
#include "sound/FDADecoder.h"
#include "sound/FDATransform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr u32 NumCoefs = 256;

struct Run
{
    u16 last;
    u16 value;
};
// The threshold in quiet as runs: every index up to `last` has `value`.
const Run s_quietRuns[] = {
    {0, 9195},    {1, 40},      {2, 10},     {3, 6},      {6, 4},      {18, 3},     {26, 2},     {35, 1},
    {41, 0},      {56, 1},      {67, 2},     {73, 3},     {78, 4},     {80, 5},     {88, 6},     {91, 7},
    {96, 8},      {114, 9},     {117, 8},    {124, 7},    {159, 6},    {165, 7},    {170, 8},    {173, 9},
    {175, 10},    {176, 11},    {178, 13},   {179, 14},   {181, 16},   {182, 18},   {184, 20},   {185, 23},
    {186, 25},    {187, 29},    {188, 32},   {189, 36},   {190, 40},   {191, 45},   {192, 51},   {193, 57},
    {194, 72},    {195, 81},    {196, 102},  {197, 128},  {198, 161},  {199, 203},  {200, 256},  {201, 323},
    {202, 406},   {203, 512},   {204, 724},  {205, 1024}, {206, 1448}, {207, 2299}, {208, 3649}, {209, 5793},
    {210, 10321}, {211, 20643}, {255, 65535}};

// One coefficient to send.
struct Entry
{
    u8 k;
    s32 q;
};

// What a block would carry, and its exact size in bits.
struct Plan
{
    u8 bandClass[FDANumCriticalBands];
    // Set only for bands whose class the decoder does not hold yet.
    bool bandSent[FDANumCriticalBands];
    u32 bandCount = 0;
    u32 bandDeltaBits = 0;
    u32 scaleBits = 0;
    u32 coefDeltaBits = 0;
    Entry frames[2][NumCoefs];
    u32 counts[2] = {0, 0};
    // The decoder's classes once the band entries are read; they fix the width of each coefficient
    // value.
    u8 scaleAfter[NumCoefs];
    u32 bits = 0;
};

u32 BitLength(u32 v)
{
    u32 n = 0;
    while (v)
    {
        ++n;
        v >>= 1;
    }
    return n;
}

u32 ClassOf(f32 magnitude)
{
    u32 s = 0;
    // Example: 250 becomes 25, then 2.5, so its class is 2. Larger magnitudes stop at class 5.
    while (magnitude >= 10.0f && s < FDANumScaleClasses - 1)
    {
        magnitude *= 0.1f;
        ++s;
    }
    return s;
}

s32 Quantise(f32 x, u32 s)
{
    f32 scaled = x;
    for (u32 i = 0; i <= s; ++i)
        scaled *= 0.1f;
    // The inverse of the decoder's step: x / 10^(s+1) x (2^(s+1) - 1). Example: 250 in class 2 is
    // 0.25 x 7 = 1.75 before rounding.
    const s32 levels = (1 << (s + 1)) - 1;
    const s32 q = FDARound(scaled * f32(levels));
    // A magnitude above 10^(s+1), possible in class 5, is held at the largest level, so that it
    // fits the s + 1 magnitude bits of the field.
    return std::clamp(q, -levels, levels);
}

u32 CountNonZero(const f32* a)
{
    u32 n = 0;
    for (u32 i = 0; i < NumCoefs; ++i)
        n += a[i] != 0.0f;
    return n;
}

u32 QuickEstimate(const f32* a, const f32* b)
{
    u32 nA = CountNonZero(a);
    const u32 nB = CountNonZero(b);
    // Counts the placeholder entry that MakePlan puts into an empty frame a when frame b has
    // entries.
    if (nA == 0 && nB > 0)
        nA = 1;
    // An entry takes at least 3 bits: 1 for the delta and 2 for a class 0 value. This is a cheap
    // gauge for choosing steps; plan.bits decides whether the block fits.
    return (nA + nB + 4) * 3;
}

void MaskUpward(f32* x, u32 coefLimit)
{
    const u16* bands = FDACriticalBands();
    for (u32 band = 0; band < FDANumCriticalBands; ++band)
    {
        // The reach is the band's width less one. Single-coefficient bands have w = 0 and are
        // skipped, which also avoids dividing by zero.
        const s32 w = s32(bands[band + 1] - bands[band]) - 1;
        if (w <= 0)
            continue;
        for (u32 i = bands[band]; i < bands[band + 1]; ++i)
        {
            const f32 m = std::fabs(x[i]);
            if (m == 0.0f)
                continue;
            for (u32 j = i + 1; j < coefLimit; ++j)
            {
                // The mask falls linearly with distance and may run into the next band. Example:
                // band 110 to 138 has w = 28, so 7 places up, anything below 0.75 of m is dropped.
                const f32 f = f32(w - s32(j - i)) / f32(w);
                if (!(f > 0.0f))
                    break;
                if (std::fabs(x[j]) < f * m)
                    x[j] = 0.0f;
            }
        }
    }
}

void MaskDownward(f32* x)
{
    const u16* bands = FDACriticalBands();
    for (u32 band = FDANumCriticalBands; band-- > 0;)
    {
        // Masking downward reaches about half as far as upward: band 110 to 138 gives h = 14, so 7
        // places down the factor is 0.5.
        const s32 h = (s32(bands[band + 1] - bands[band]) - 1) / 2;
        if (h <= 0)
            continue;
        for (u32 i = bands[band + 1]; i-- > bands[band];)
        {
            const f32 m = std::fabs(x[i]);
            if (m == 0.0f)
                continue;
            for (u32 j = i; j-- > 0;)
            {
                const f32 f = f32(h - s32(i - j)) / f32(h);
                if (!(f > 0.0f))
                    break;
                if (std::fabs(x[j]) < f * m)
                    x[j] = 0.0f;
            }
        }
    }
}

// The block the frames would give after the decoder's classes `held`.
void MakePlan(const f32* a, const f32* b, bool repeatA, const u8* held, Plan& plan)
{
    const u16* bands = FDACriticalBands();
    const f32* frames[2] = {a, b};
    // Every plan starts from the held classes and leaves them untouched, so trial plans can be
    // made and thrown away.
    std::memcpy(plan.scaleAfter, held, NumCoefs);
    u32 maxClass = 0, lastBand = 0, maxBandDelta = 0;
    plan.bandCount = 0;
    plan.counts[0] = plan.counts[1] = 0;
    for (u32 band = 0; band < FDANumCriticalBands; ++band)
    {
        plan.bandSent[band] = false;
        f32 m = 0.0f;
        for (u32 k = bands[band]; k < bands[band + 1]; ++k)
            m = std::max(m, std::max(std::fabs(a[k]), std::fabs(b[k])));
        // Both frames share one class per band, chosen from the larger of their magnitudes.
        const u32 s = ClassOf(m);
        plan.bandClass[band] = u8(s);
        if (m == 0.0f)
            continue;
        // Only coefficients that keep a value after quantising are worth their bits.
        bool any = false;
        for (u32 k = bands[band]; k < bands[band + 1] && !any; ++k)
            any = Quantise(a[k], s) != 0 || Quantise(b[k], s) != 0;
        if (!any)
            continue;
        u32 heldMax = 0;
        for (u32 k = bands[band]; k < bands[band + 1]; ++k)
            heldMax = std::max<u32>(heldMax, held[k]);
        // Classes are set for whole bands, so the band's maximum is the class the decoder holds.
        // An equal class costs nothing to send.
        if (heldMax == s)
            continue;
        plan.bandSent[band] = true;
        maxBandDelta = std::max(maxBandDelta, band - (plan.bandCount ? lastBand : 0));
        lastBand = band;
        maxClass = std::max(maxClass, s);
        ++plan.bandCount;
        for (u32 k = bands[band]; k < bands[band + 1]; ++k)
            plan.scaleAfter[k] = u8(s);
    }
    u32 maxCoefDelta = 0;
    for (u32 f = 0; f < (repeatA ? 1u : 2u); ++f)
    {
        u32 previous = 0;
        for (u32 band = 0; band < FDANumCriticalBands; ++band)
            for (u32 k = bands[band]; k < bands[band + 1]; ++k)
            {
                // A non-zero q occurs only in a band whose class was sent or already held, so the
                // class used here matches scaleAfter, from which the field width is taken.
                const s32 q = frames[f][k] != 0.0f ? Quantise(frames[f][k], plan.bandClass[band]) : 0;
                if (q == 0)
                    continue;
                plan.frames[f][plan.counts[f]++] = Entry{u8(k), q};
                maxCoefDelta = std::max(maxCoefDelta, k - previous);
                previous = k;
            }
    }
    // The decoder takes a zero delta in the first entry as coefficient 0, not as the end. An empty
    // frame a therefore needs a real entry of value 0 before its end mark, or frame b would be
    // read from the wrong bit.
    if (plan.counts[0] == 0 && plan.counts[1] > 0)
        plan.frames[0][plan.counts[0]++] = Entry{0, 0};

    // At least 1 bit, because a width of 0 in the header tells the decoder that the section is
    // absent. The largest band delta, 25, needs 5 bits and the largest class, 5, needs 3, so both
    // widths fit their header fields.
    plan.bandDeltaBits = plan.bandCount ? std::max(1u, BitLength(maxBandDelta)) : 0;
    plan.scaleBits = plan.bandCount ? std::max(1u, BitLength(maxClass)) : 0;
    const bool anyCoefs = plan.counts[0] + plan.counts[1] > 0;
    plan.coefDeltaBits = anyCoefs ? std::max(1u, BitLength(maxCoefDelta)) : 0;

    // Example: a lone 50 at coefficient 9 of frame a, with all held classes 0, lies in band 8 with
    // class 1. The header takes 11 bits, the bands (4 + 1) + 4 = 9, frame a (4 + 1 + 2) + 4 = 11
    // and the empty frame b 4, making 35.
    u32 bits = 11;
    if (plan.bandCount)
        bits += (plan.bandDeltaBits + plan.scaleBits) * plan.bandCount +
                (plan.bandCount < FDANumCriticalBands ? plan.bandDeltaBits : 0);
    if (anyCoefs)
        for (u32 f = 0; f < (repeatA ? 1u : 2u); ++f)
        {
            for (u32 i = 0; i < plan.counts[f]; ++i)
                bits += plan.coefDeltaBits + plan.scaleAfter[plan.frames[f][i].k] + 2;
            // A full list has no end mark, because the decoder stops by itself after 256 entries.
            if (plan.counts[f] < NumCoefs)
                bits += plan.coefDeltaBits;
        }
    plan.bits = bits;
}

// One round of thinning in a layout: in every band wider than k + 1, the non-zero coefficients of
// the band's smallest magnitude go, unless they are all alike.
void ThinRound(f32* x, const u16* edges, u32 count, u32 k, u32 coefLimit)
{
    for (u32 band = 0; band < count; ++band)
    {
        const u32 from = edges[band];
        const u32 to = std::min<u32>(band + 1 < count ? edges[band + 1] : NumCoefs, coefLimit);
        // As k grows from round to round, narrow bands drop out first and wide ones go on losing
        // coefficients.
        if (to <= from || to - from <= k + 1)
            continue;
        f32 smallest = 0.0f, largest = 0.0f;
        for (u32 i = from; i < to; ++i)
        {
            const f32 m = std::fabs(x[i]);
            if (m == 0.0f)
                continue;
            smallest = smallest == 0.0f ? m : std::min(smallest, m);
            largest = std::max(largest, m);
        }
        // Also true for an empty band, where both are 0. Stopping here means a band never loses
        // its largest magnitude.
        if (smallest == largest)
            continue;
        for (u32 i = from; i < to; ++i)
            if (std::fabs(x[i]) == smallest)
                x[i] = 0.0f;
    }
}

u32 LastBandWidth(const u16* edges, u32 count)
{
    // Without built layouts count is 0, so the width is 0 and no thinning rounds run.
    return count ? NumCoefs - edges[count - 1] : 0;
}

// Drops the smallest non-zero coefficient of either frame; false when there is none.
bool DropSmallest(f32* a, f32* b)
{
    f32* where = nullptr;
    f32 smallest = 0.0f;
    for (f32* x : {a, b})
        for (u32 i = 0; i < NumCoefs; ++i)
        {
            const f32 m = std::fabs(x[i]);
            // On a tie the first one found goes: frame a before frame b, low index before high.
            if (m != 0.0f && (!where || m < smallest))
            {
                where = &x[i];
                smallest = m;
            }
        }
    if (!where)
        return false;
    *where = 0.0f;
    return true;
}

class BitWriter
{
public:
    BitWriter(u8* data, u32 limit) : m_data(data), m_limit(limit) {}
    // False, writing nothing, when the field would pass the limit.
    bool Put(u32 field, u32 n)
    {
        if (u64(m_pos) + n > m_limit)
            return false;
        FDAWriteBits(field, n, m_pos, m_data);
        m_pos += n;
        return true;
    }
    bool PutSigned(s32 value, u32 n)
    {
        if (u64(m_pos) + n > m_limit)
            return false;
        FDAWriteSignedBits(value, n, m_pos, m_data);
        m_pos += n;
        return true;
    }
    u32 Pos() const { return m_pos; }

private:
    u8* m_data;
    u32 m_limit;
    u32 m_pos = 0;
};
} // namespace

u32 FDAEncoder::ScaleClassOf(f32 m)
{
    return ClassOf(m);
}

u16 FDAEncoder::ThresholdInQuiet(u32 k)
{
    // The runs ascend, so the first one that reaches k applies. Example: k = 10 passes {6, 4} and
    // stops at {18, 3}, giving 3.
    for (const Run& run : s_quietRuns)
        if (k <= run.last)
            return run.value;
    return 65535;
}

FDAEncoder::FDAEncoder(u32 bitBudget, u32 coefLimit, u32 bufferBytes)
    : m_bitBudget(bitBudget), m_coefLimit(coefLimit), m_bufferBytes(bufferBytes)
{
    ippsZero_32f(m_prevB, 256);
    ippsZero_8u(m_scale, 256);
}

void FDAEncoder::EncodeBlock(u8** out, const f32* a, const f32* b, u32 flags)
{
    if (!out || !*out || !a || !b)
        return;
    u8* block = *out;
    // The budget never exceeds the output buffer, so the writer's limit also keeps it inside the
    // block.
    const u32 budget = std::min<u64>(std::min(m_bitBudget, 2048u), u64(m_bufferBytes) * 8);
    const u32 coefLimit = std::min(m_coefLimit, NumCoefs);
    const bool repeatA = (flags & Flag_RepeatA) != 0;
    // An all-zero block has a header without sections, which decodes to two empty frames.
    if (m_bitBudget == 0)
    {
        ippsZero_8u(m_scale, 256);
        ippsZero_32f(m_prevB, 256);
        std::memset(block, 0, m_bufferBytes);
        m_lastBits = 0;
        return;
    }
    // The decoder clears its classes on the same flag, so both sides continue from class 0.
    if (flags & Flag_Reset)
    {
        ippsZero_8u(m_scale, 256);
        ippsZero_32f(m_prevB, 256);
    }

    f32 workA[NumCoefs], workB[NumCoefs];
    ippsCopy_32f(a, workA, NumCoefs);
    ippsCopy_32f(b, workB, NumCoefs);
    if (repeatA)
    {
        // Adds the two frames into workA. Emptying workB afterwards lets the estimate and the plan
        // count a single frame.
        for (u32 i = 0; i < NumCoefs; ++i)
            if (workA[i] == 0.0f)
                workA[i] = workB[i];
            else if (workB[i] != 0.0f)
                workA[i] += workB[i];
        ippsZero_32f(workB, NumCoefs);
    }
    for (u32 i = coefLimit; i < NumCoefs; ++i)
        workA[i] = workB[i] = 0.0f;
    for (u32 i = 0; i < NumCoefs; ++i)
    {
        const f32 t = f32(ThresholdInQuiet(i));
        if (std::fabs(workA[i]) < t)
            workA[i] = 0.0f;
        if (std::fabs(workB[i]) < t)
            workB[i] = 0.0f;
    }

    // Each further masking step runs only if the one before it left the estimate over budget.
    if (QuickEstimate(workA, workB) > budget)
    {
        MaskUpward(workA, coefLimit);
        MaskUpward(workB, coefLimit);
    }
    if (QuickEstimate(workA, workB) > budget)
    {
        MaskDownward(workA);
        MaskDownward(workB);
    }
    if (QuickEstimate(workA, workB) > budget)
        for (u32 i = 0; i < NumCoefs; ++i)
        {
            // Compares the caller's frames, not the masked copies, with the previous block's frame
            // b. Example: with a previous magnitude of 100, a goes below 50 and b below 25; b also
            // goes when it is under half of a.
            const f32 previous = std::fabs(m_prevB[i]);
            if (2.0f * std::fabs(a[i]) < previous)
                workA[i] = 0.0f;
            if (4.0f * std::fabs(b[i]) < previous || 2.0f * std::fabs(b[i]) < std::fabs(a[i]))
                workB[i] = 0.0f;
        }
    // Stored only after the comparison above, which needs the old frame, and taken from the input,
    // so this block's masking does not affect the next one.
    ippsCopy_32f(b, m_prevB, NumCoefs);

    // Thinning: from the finest layout the quick estimate allows towards the coarsest, each
    // starting again from the masked frames; then the smallest coefficients, one at a time.
    Plan plan;
    MakePlan(workA, workB, repeatA, m_scale, plan);
    if (plan.bits > budget)
    {
        f32 maskedA[NumCoefs], maskedB[NumCoefs];
        ippsCopy_32f(workA, maskedA, NumCoefs);
        ippsCopy_32f(workB, maskedB, NumCoefs);
        for (u32 layout = QuickEstimate(workA, workB) <= budget ? FDANumBandLayouts - 1 : 0;; --layout)
        {
            ippsCopy_32f(maskedA, workA, NumCoefs);
            ippsCopy_32f(maskedB, workB, NumCoefs);
            u32 count = 0;
            const u16* edges = FDAGetBandLayout(layout, count);
            const u32 lastWidth = LastBandWidth(edges, count);
            // plan still describes the last attempt, which was over budget, so the first round
            // runs without a new plan for the restored frames.
            for (u32 k = 0; k + 1 < lastWidth && plan.bits > budget; ++k)
            {
                ThinRound(workA, edges, count, k, coefLimit);
                ThinRound(workB, edges, count, k, coefLimit);
                MakePlan(workA, workB, repeatA, m_scale, plan);
            }
            if (plan.bits <= budget || layout == 0)
                break;
        }
        // Each pass clears one coefficient, so the loop ends after 512 at the latest, when only
        // the 11-bit header is left.
        while (plan.bits > budget && DropSmallest(workA, workB))
            MakePlan(workA, workB, repeatA, m_scale, plan);
    }

    // The zeros after the last field matter: when frame b is empty, the decoder takes its zero
    // delta as an entry at coefficient 0 and must find a zero value behind it.
    std::memset(block, 0, m_bufferBytes);
    BitWriter bits(block, budget);
    // The flag constants have the same bit values as the header's flags field, so they are stored
    // directly.
    const u32 header = (flags & 3) | plan.bandDeltaBits << 2 | plan.scaleBits << 5 | plan.coefDeltaBits << 7;
    // Fails only when the budget is below 11 bits. The later results of Put need no check, because
    // plan.bits already counts every field and is within the budget.
    if (!bits.Put(header, 11))
    {
        m_lastBits = 0;
        return;
    }
    if (plan.bandCount)
    {
        u32 previous = 0;
        for (u32 band = 0; band < FDANumCriticalBands; ++band)
        {
            if (!plan.bandSent[band])
                continue;
            // The first delta counts from band 0, as in the decoder, so a first entry for band 0
            // has delta 0.
            bits.Put(band - previous, plan.bandDeltaBits);
            bits.Put(plan.bandClass[band], plan.scaleBits);
            previous = band;
        }
        if (plan.bandCount < FDANumCriticalBands)
            bits.Put(0, plan.bandDeltaBits);
    }
    // Must come before the coefficients: the decoder has applied the new classes by then, and the
    // value widths below are read from m_scale.
    std::memcpy(m_scale, plan.scaleAfter, NumCoefs);
    if (plan.coefDeltaBits)
        for (u32 f = 0; f < (repeatA ? 1u : 2u); ++f)
        {
            u32 previous = 0;
            for (u32 i = 0; i < plan.counts[f]; ++i)
            {
                const Entry& e = plan.frames[f][i];
                bits.Put(e.k - previous, plan.coefDeltaBits);
                bits.PutSigned(e.q, m_scale[e.k] + 2u);
                previous = e.k;
            }
            if (plan.counts[f] < NumCoefs)
                bits.Put(0, plan.coefDeltaBits);
        }
    // Equals plan.bits, since the fields written are the ones the plan counted.
    m_lastBits = bits.Pos();
}

void FDAEncodeBlock(FDAEncoder& encoder, u8** out, const FDACoefPair& pair, u32 flags)
{
    encoder.EncodeBlock(out, pair.a, pair.b, flags);
}
