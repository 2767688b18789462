/*
 * Reads and writes bit fields, builds the band layouts, and expands one coded block at a time into
 * two frames of 256 coefficients. DecodeBlock reads an 11-bit header that gives the widths of the
 * later fields, updates the scale classes from the band entries, then reads frame a and frame b
 * with value widths taken from those classes. The classes stay in the decoder from block to block
 * until a flag clears them, so the blocks of a channel must be decoded in order. The band layouts
 * are shared by the whole program and hold nothing until FDADequantizerInit has run.
 */
#include "sound/FDADecoder.h"

#include "ipp/ipps.h"

#include <cmath>

namespace
{
const u16 s_criticalBands[FDANumCriticalBands + 1] = {
    0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 15, 17, 20, 23, 27, 31, 37, 43, 51, 62, 74, 89, 110, 139, 180, 256};

const f32 s_steps[FDANumScaleClasses] = {
    10.0f, 100.0f / 3.0f, 1000.0f / 7.0f, 10000.0f / 15.0f, 100000.0f / 31.0f, 1000000.0f / 63.0f};

u16 s_layouts[FDANumBandLayouts][256];
u32 s_layoutCounts[FDANumBandLayouts];

u32 s_coefCount = 256;

// Piecewise-linear through (j, bands[j]); 0 at or below 0, 256 at or above 26.
f64 InterpolateBands(f64 x)
{
    if (x <= 0.0)
        return 0.0;
    if (x >= f64(FDANumCriticalBands))
        return 256.0;
    // The two returns above keep j + 1 within the 27 edges. Example: x = 16.2 gives j = 16 and t =
    // 0.2, so 31 + 0.2 x 6 = 32.2.
    const u32 j = u32(x);
    const f64 t = x - f64(j);
    return s_criticalBands[j] + t * (s_criticalBands[j + 1] - s_criticalBands[j]);
}

// Reads fields of a block that has `bytes` readable bytes.
class BitReader
{
public:
    BitReader(const u8* data, u32 bytes) : m_data(data), m_maxBits(u64(bytes) * 8) {}
    // Whether n more bits lie inside the buffer.
    bool Fits(u32 n) const { return u64(m_pos) + n <= m_maxBits; }
    u32 Read(u32 n)
    {
        const u32 v = FDAReadBits(n, m_pos, m_data);
        m_pos += n;
        return v;
    }
    s32 ReadSigned(u32 n)
    {
        const s32 v = FDAReadSignedBits(n, m_pos, m_data);
        m_pos += n;
        return v;
    }
    u32 Pos() const { return m_pos; }
    u64 MaxBits() const { return m_maxBits; }

private:
    const u8* m_data;
    u64 m_maxBits;
    u32 m_pos = 0;
};
} // namespace

bool FDASetCoefCount(u32 n)
{
    s_coefCount = n < FDACoefPair::Capacity ? n : FDACoefPair::Capacity;
    return true;
}

u32 FDAGetCoefCount()
{
    return s_coefCount;
}

const u16* FDACriticalBands()
{
    return s_criticalBands;
}

f32 FDAGetStep(u32 scaleClass)
{
    return scaleClass < FDANumScaleClasses ? s_steps[scaleClass] : 0.0f;
}

const u16* FDAGetBandLayout(u32 layout, u32& count)
{
    if (layout >= FDANumBandLayouts)
    {
        count = 0;
        return nullptr;
    }
    count = s_layoutCounts[layout];
    return s_layouts[layout];
}

bool FDADequantizerInit()
{
    bool ok = true;
    for (u32 layout = 0; layout < FDANumBandLayouts; ++layout)
    {
        // Layout 0 aims for 5 bands, layout 21 for 256. For layout 0, x takes the values 0, 5.4,
        // 10.8, 16.2 and 21.6, which give the starts 0, 5, 14, 32 and 83.
        const u32 wanted = s_criticalBands[layout + 5];
        u16* edges = s_layouts[layout];
        for (u32 i = 0; i < 256; ++i)
            edges[i] = 0;
        u32 written = 0;
        u32 n = wanted;
        s32 previous = -1;
        // A repeated edge is dropped and the spacing made finer; no band may start at 256.
        for (u32 i = 0; i < n && written < wanted; ++i)
        {
            const f64 x = f64(i) * 27.0 / f64(n);
            const f64 y = InterpolateBands(x);
            if (y >= 256.0)
                break;
            const s32 edge = s32(y);
            // Truncation can make neighbouring low edges coincide. Raising n never moves x
            // backwards, because (i + 1) / (n + 1) is not below i / n while i <= n, so the stored
            // edges stay strictly ascending.
            if (edge == previous)
            {
                ++n;
                continue;
            }
            edges[written++] = u16(edge);
            previous = edge;
        }
        // Only the first start may be 0; a later zero is an unfilled slot.
        u32 count = 1;
        while (count < written && edges[count] != 0)
            ++count;
        s_layoutCounts[layout] = count > 256 ? 256 : count;
        ok = ok && written > 0;
    }
    return ok;
}

u32 FDAReadBits(u32 n, u32 pos, const u8* data)
{
    if (n == 0)
        return 0;
    const u32 first = pos >> 3, last = (pos + n - 1) >> 3;
    // An offset of up to 7 bits plus the field fits in 64 bits. Example: n = 3 at pos 6 loads
    // bytes 0 and 1, shifts by 6 and keeps three bits.
    u64 word = 0;
    for (u32 i = first; i <= last; ++i)
        word |= u64(data[i]) << ((i - first) * 8);
    return u32(word >> (pos & 7)) & ((n >= 32 ? 0u : (1u << n)) - 1u);
}

s32 FDAReadSignedBits(u32 n, u32 pos, const u8* data)
{
    if (n == 0)
        return 0;
    const u32 v = FDAReadBits(n, pos, data);
    // Example: n = 4 with the bits 1011 gives -3; 1000 is a negative zero and reads as 0.
    const u32 magnitude = v & ((1u << (n - 1)) - 1u);
    return (v >> (n - 1)) & 1u ? -s32(magnitude) : s32(magnitude);
}

bool FDAWriteBits(u32 value, u32 n, u32 pos, u8* data)
{
    if (n == 0)
        return true;
    const u32 mask = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
    const u32 first = pos >> 3, last = (pos + n - 1) >> 3, shift = pos & 7;
    const u64 bits = u64(value & mask) << shift, clear = u64(mask) << shift;
    for (u32 i = first; i <= last; ++i)
    {
        const u32 at = (i - first) * 8;
        // Only the field's own bits are cleared, so neighbouring fields that share its first or
        // last byte survive.
        data[i] = u8((data[i] & ~u8(clear >> at)) | u8(bits >> at));
    }
    return true;
}

bool FDAWriteSignedBits(s32 value, u32 n, u32 pos, u8* data)
{
    if (n == 0)
        return true;
    // The magnitude must stay below 2^(n-1), or it runs into the sign bit. Negating as s64 keeps
    // the lowest s32 from overflowing.
    const u32 field = value < 0 ? (u32(-s64(value)) | (1u << (n - 1))) : u32(value);
    return FDAWriteBits(field, n, pos, data);
}

FDADecoder::FDADecoder()
{
    Init(2048, 256, 260);
}

void FDADecoder::Init(u32 bitLimit, u32 coefLimit, u32 bufferBytes)
{
    m_bitLimit = bitLimit;
    m_coefLimit = coefLimit;
    m_bufferBytes = bufferBytes;
    ResetScales();
}

void FDADecoder::ResetScales()
{
    ippsZero_8u(m_scale, 256);
}

bool FDADecoder::DecodeBlock(const u8** block, FDACoefPair& pair)
{
    // Cleared first, because each early return below leaves the pair as it stands and undecoded
    // coefficients must read as zero.
    ippsZero_32f(pair.a, FDACoefPair::Capacity);
    ippsZero_32f(pair.b, FDACoefPair::Capacity);
    if (!block || !*block)
        return true;
    BitReader bits(*block, m_bufferBytes);
    if (!bits.Fits(11))
        return true;
    const u32 header = bits.Read(11);
    const u32 flags = header & 3;
    const u32 bandDeltaBits = (header >> 2) & 7;
    const u32 scaleBits = (header >> 5) & 3;
    const u32 coefDeltaBits = (header >> 7) & 15;
    if (flags & 1)
        ResetScales();
    // The bit limit is tested only where an entry starts; the fields inside an entry are tested
    // against the buffer alone.
    const auto more = [&] { return bits.Pos() < m_bitLimit && bits.Pos() < bits.MaxBits(); };

    if (bandDeltaBits > 0 && scaleBits > 0)
    {
        u8 band = 0;
        for (u32 entry = 0; entry < FDANumCriticalBands && more(); ++entry)
        {
            if (!bits.Fits(bandDeltaBits))
                return true;
            const u32 delta = bits.Read(bandDeltaBits);
            // A zero delta in the first entry means band 0; in a later one it ends the list.
            if (entry > 0 && delta == 0)
                break;
            band = u8(band + delta);
            if (!bits.Fits(scaleBits))
                return true;
            const u8 scale = u8(bits.Read(scaleBits));
            // Must come before the edge lookup, which has no entry past band 25.
            if (band >= FDANumCriticalBands)
                return true;
            for (u32 k = s_criticalBands[band]; k < s_criticalBands[band + 1]; ++k)
                m_scale[k] = scale;
        }
    }
    // The classes set above are kept even when no coefficients follow, since later blocks may
    // depend on them.
    if (m_coefLimit == 0 || coefDeltaBits == 0)
        return true;

    // false when the block ended inside the section.
    const auto section = [&](f32* frame)
    {
        u8 k = 0;
        for (u32 entry = 0; entry < 256 && more(); ++entry)
        {
            if (!bits.Fits(coefDeltaBits))
                return false;
            const u32 delta = bits.Read(coefDeltaBits);
            // k wraps at 256, so only the low 8 bits of the delta count: 256 would land on the
            // same coefficient again and ends the list just as 0 does.
            if (entry > 0 && (delta & 0xFF) == 0)
                break;
            k = u8(k + delta);
            const u32 s = m_scale[k];
            if (!bits.Fits(s + 2))
                return false;
            // The value is read even when it is then discarded, so the next entry starts at the
            // right bit. Example: class 1 reads 3 bits, and q = 3 gives 3 x 100/3 = 100.
            const s32 q = bits.ReadSigned(s + 2);
            if (q != 0 && k < m_coefLimit && s < FDANumScaleClasses)
                frame[k] = f32(q) * s_steps[s];
        }
        return true;
    };
    if (!section(pair.a))
        return true;
    if (flags & 2)
    {
        ippsCopy_32f(pair.a, pair.b, FDACoefPair::Capacity);
        return true;
    }
    section(pair.b);
    return true;
}
