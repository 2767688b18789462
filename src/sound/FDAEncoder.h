#pragma once
// The block encoder: turns the two coefficient frames of one block (from FDAForwardBlock) into one
// coded block that FDADecoder reads, within a bit budget. It drops what cannot be heard (threshold
// in quiet, masking within critical bands and by the previous frame), thins the spectrum until the
// block fits, sends only the scale classes the decoder does not hold already, and quantises.
// FDADequantizerInit must have run (the thinning reads its band layouts).
#include "core/Types.h"
#include "sound/FDACoefPair.h"

class FDAEncoder
{
public:
    // Flags of EncodeBlock.
    static constexpr u32 Flag_Reset = 1;   // start afresh; the decoder forgets its classes too
    static constexpr u32 Flag_RepeatA = 2; // one frame for both (the decoder copies a into b)

    // bitBudget: bits per block (the sample's bitRate, at most 2048 used); coefLimit: coefficients
    // per frame (at most 256 used); bufferBytes: bytes of each output block.
    FDAEncoder(u32 bitBudget, u32 coefLimit, u32 bufferBytes);

    // Writes one block of bufferBytes bytes at *out (the pointer is left as it is). A block always
    // fits its budget: thinning goes on, smallest coefficients first, until it does.
    void EncodeBlock(u8** out, const f32* a, const f32* b, u32 flags);

    // The scale classes the decoder holds after the blocks written so far.
    const u8* GetScales() const { return m_scale; }
    // The threshold in quiet of coefficient k (< 256), in coefficient units.
    static u16 ThresholdInQuiet(u32 k);
    // The decimal scale class of a band whose largest magnitude is m: how often m must be
    // multiplied by 0.1 to fall below 10 (at most 5, the largest class the decoder keeps).
    static u32 ScaleClassOf(f32 m);
    // Bits of the last block written.
    u32 GetLastBits() const { return m_lastBits; }

private:
    f32 m_prevB[256];
    u8 m_scale[256];
    u32 m_bitBudget;
    u32 m_coefLimit;
    u32 m_bufferBytes;
    u32 m_lastBits = 0;
};

void FDAEncodeBlock(FDAEncoder& encoder, u8** out, const FDACoefPair& pair, u32 flags);
