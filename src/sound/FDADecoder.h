#pragma once
// Block decoding: the bit fields of a coded block, the dequantiser tables and the per-channel
// decoder that turns one coded block into an FDACoefPair.
//
// A coded block, fields least significant bit first: flags (2 bits: 1 = forget the scale classes,
// 2 = frame b repeats frame a), bandDeltaBits (3), scaleBits (2), coefDeltaBits (4); then up to 26
// band entries {delta, class} ending in a 0 delta, which set the scale class of whole critical
// bands; then per frame up to 256 entries {delta, value} ending in a 0 delta, each value a
// sign-and-magnitude field of class + 2 bits, dequantised as value x step[class].
#include "core/Types.h"
#include "sound/FDACoefPair.h"

constexpr u32 FDANumCriticalBands = 26;
constexpr u32 FDANumScaleClasses = 6;
constexpr u32 FDANumBandLayouts = 22;

// Band b covers coefficients FDACriticalBands()[b] to FDACriticalBands()[b + 1] - 1 (27 edges).
const u16* FDACriticalBands();
// step[s] = 10^(s+1) / (2^(s+1) - 1), s < 6.
f32 FDAGetStep(u32 scaleClass);
// Band layout `layout` (0 = 5 bands ... 21 = the finest): band starts, ascending from 0; count set
// to their number. Built by FDADequantizerInit.
const u16* FDAGetBandLayout(u32 layout, u32& count);
// Fills the step table and the band layouts; false only when a layout comes out empty.
bool FDADequantizerInit();

// Bits pos .. pos + n - 1 of data (n <= 25), least significant first. Reads exactly the bytes
// those bits lie in.
u32 FDAReadBits(u32 n, u32 pos, const u8* data);
// A sign-and-magnitude field: bit n-1 set means minus the lower n-1 bits.
s32 FDAReadSignedBits(u32 n, u32 pos, const u8* data);
// Clears the n bits at pos and stores the low n bits of value there; writes only the bytes those
// bits lie in. Returns true.
bool FDAWriteBits(u32 value, u32 n, u32 pos, u8* data);
// Clears the n bits at pos and stores value's sign and magnitude there; writes only the bytes
// those bits lie in. Returns true.
bool FDAWriteSignedBits(s32 value, u32 n, u32 pos, u8* data);

class FDADecoder
{
public:
    // bitLimit 2048, coefLimit 256, bufferBytes 260.
    FDADecoder();
    // bitLimit: coded bits of a block (the sample's bitRate); coefLimit: coefficients kept
    // (its blockSize); bufferBytes: readable bytes from a block's start (its byteRate + 4).
    void Init(u32 bitLimit, u32 coefLimit, u32 bufferBytes);
    void ResetScales();

    // Decodes the block *block points at (the pointer is left as it is) into pair. Never fails:
    // a field that would pass bufferBytes, bitLimit reached or an out-of-range band ends the
    // block, keeping what was decoded. Reads nothing outside bufferBytes. Returns true.
    bool DecodeBlock(const u8** block, FDACoefPair& pair);

    const u8* GetScales() const { return m_scale; }
    u32 GetBitLimit() const { return m_bitLimit; }
    u32 GetCoefLimit() const { return m_coefLimit; }
    u32 GetBufferBytes() const { return m_bufferBytes; }

private:
    u8 m_scale[256];
    u32 m_bitLimit;
    u32 m_coefLimit;
    u32 m_bufferBytes;
};
