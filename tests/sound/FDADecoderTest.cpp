/*
 * Feeds the decoder blocks packed by hand, so that a mistake shared by encoder and decoder can't
 * hide. Bits packs the fields, and the local Decode copies them into a buffer of the decoder's own
 * size and returns both coefficient frames. A block is an 11-bit header, a band section that sets
 * classes, then frame a and, unless the repeat flag is set, frame b. Scale classes live in the
 * decoder and carry over from block to block, so the order of the Decode calls within a test
 * matters.
 */
#include "sound/FDADecoder.h"

#include "sound/FDATransform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
// A coded block built field by field, least significant bit first, independently of the codec.
class Bits
{
public:
    // Bit i of value goes to bit m_pos % 8 of byte m_pos / 8, so a field may cross bytes.
    // Returning *this lets a block be written as one chain in reading order.
    Bits& Field(u32 value, u32 width)
    {
        for (u32 i = 0; i < width; ++i)
        {
            if (m_pos / 8 >= m_bytes.size())
                m_bytes.push_back(0);
            if ((value >> i) & 1u)
                m_bytes[m_pos / 8] |= u8(1u << (m_pos % 8));
            ++m_pos;
        }
        return *this;
    }
    // Sign and magnitude.
    Bits& Signed(s32 value, u32 width)
    {
        // The top bit of the field is the sign: -3 in 5 bits is 3 | 16 = 19. The magnitude must
        // fit in width - 1 bits, or it runs into the sign.
        return Field(value < 0 ? (u32(-value) | 1u << (width - 1)) : u32(value), width);
    }
    Bits& Header(u32 flags, u32 bandDeltaBits, u32 scaleBits, u32 coefDeltaBits)
    {
        // Flag 1 resets the classes and flag 2 makes frame b a copy of frame a. The other three
        // values are the widths of the fields that follow, so they must match the Field calls made
        // after the header.
        return Field(flags, 2).Field(bandDeltaBits, 3).Field(scaleBits, 2).Field(coefDeltaBits, 4);
    }
    // The block in a buffer of exactly `size` bytes (zero padded), so that any read past it is seen.
    std::unique_ptr<u8[]> Block(u32 size) const
    {
        // The parentheses zero the buffer. Fields beyond size are cut off without notice.
        std::unique_ptr<u8[]> block(new u8[size]());
        for (u32 i = 0; i < size && i < m_bytes.size(); ++i)
            block[i] = m_bytes[i];
        return block;
    }
    u32 Size() const { return u32(m_bytes.size()); }

private:
    std::vector<u8> m_bytes;
    u32 m_pos = 0;
};

FDACoefPair Decode(FDADecoder& decoder, const Bits& bits)
{
    const std::unique_ptr<u8[]> block = bits.Block(decoder.GetBufferBytes());
    const u8* p = block.get();
    FDACoefPair pair;
    // A value no block here produces, so that a coefficient the decoder forgot to write shows up
    // instead of passing as zero.
    for (u32 i = 0; i < 256; ++i)
        pair.a[i] = pair.b[i] = 99.0f;
    EXPECT_TRUE(decoder.DecodeBlock(&p, pair));
    // The decoder must leave the caller's pointer at the start of the block.
    EXPECT_EQ(p, block.get());
    return pair;
}

bool AllZero(const f32* a)
{
    for (u32 i = 0; i < 256; ++i)
        if (a[i] != 0.0f)
            return false;
    return true;
}
} // namespace

TEST(FDADecoder, RepeatFlagWithNoWidthsGivesTwoSilentFrames)
{
    FDADecoder decoder;
    const FDACoefPair pair = Decode(decoder, Bits().Header(2, 0, 0, 0));
    EXPECT_TRUE(AllZero(pair.a));
    EXPECT_TRUE(AllZero(pair.b));
}

TEST(FDADecoder, BandEntriesSetTheClassOfWholeCriticalBands)
{
    FDADecoder decoder;
    // Band 0 gets class 3 (5-bit values); a 0 delta ends the section without a class after it.
    // Then frame a: k 0 = +13 (5 bits), k 0+1 (class 0, 2 bits) = -1; end. Frame b: k 0 = -3.
    Bits bits;
    // A class s value takes s + 2 bits, hence 5 bits for class 3 and 2 bits for class 0. A delta
    // of 0 as the first entry means index 0; only a later one ends the section.
    bits.Header(0, 3, 2, 2).Field(0, 3).Field(3, 2).Field(0, 3);
    bits.Field(0, 2).Signed(13, 5).Field(1, 2).Signed(-1, 2).Field(0, 2);
    bits.Field(0, 2).Signed(-3, 5).Field(0, 2);
    const FDACoefPair pair = Decode(decoder, bits);
    EXPECT_EQ(decoder.GetScales()[0], 3);
    EXPECT_EQ(decoder.GetScales()[1], 0);
    EXPECT_FLOAT_EQ(pair.a[0], 13 * FDAGetStep(3));
    EXPECT_FLOAT_EQ(pair.a[1], -10.0f);
    EXPECT_FLOAT_EQ(pair.b[0], -3 * FDAGetStep(3));
    EXPECT_FLOAT_EQ(pair.b[1], 0.0f);
}

TEST(FDADecoder, ScaleClassesCarryOverUntilTheResetFlag)
{
    FDADecoder decoder;
    Bits first;
    first.Header(0, 5, 2, 1).Field(20, 5).Field(2, 2).Field(0, 5).Field(0, 1).Field(0, 1).Field(0, 1);
    Decode(decoder, first);
    EXPECT_EQ(decoder.GetScales()[62], 2); // band 20 is coefficients 62 .. 73
    EXPECT_EQ(decoder.GetScales()[73], 2);
    EXPECT_EQ(decoder.GetScales()[74], 0);
    // No band section: coefficient 62 is read with 4 bits.
    Bits second;
    second.Header(2, 0, 0, 6).Field(62, 6).Signed(-5, 4).Field(0, 6);
    FDACoefPair pair = Decode(decoder, second);
    EXPECT_FLOAT_EQ(pair.a[62], -5 * FDAGetStep(2));
    EXPECT_FLOAT_EQ(pair.b[62], pair.a[62]);
    // The reset flag forgets the classes before the block is read: 2-bit values again.
    Bits third;
    third.Header(3, 0, 0, 6).Field(62, 6).Signed(1, 2).Field(0, 6);
    pair = Decode(decoder, third);
    EXPECT_EQ(decoder.GetScales()[62], 0);
    EXPECT_FLOAT_EQ(pair.a[62], 10.0f);
}

TEST(FDADecoder, BandIndexReachingTheEndStopsTheBlock)
{
    FDADecoder decoder;
    Bits bits;
    // Band 25 keeps its class 1. The next delta of 1 reaches index 26, where decoding stops, so
    // the bits after it yield no coefficients.
    bits.Header(0, 5, 1, 1)
        .Field(25, 5)
        .Field(1, 1)
        .Field(1, 5)
        .Field(1, 1)
        .Field(0, 1)
        .Signed(1, 3)
        .Field(0, 1);
    const FDACoefPair pair = Decode(decoder, bits);
    EXPECT_EQ(decoder.GetScales()[180], 1);
    EXPECT_TRUE(AllZero(pair.a));
    EXPECT_TRUE(AllZero(pair.b));
}

TEST(FDADecoder, ClassesAboveFiveAndCoefficientsPastTheLimitAreReadButNotKept)
{
    FDADecoder decoder;
    decoder.Init(2048, 100, 260);
    // Band 1 (coefficient 1) class 6: an 8-bit value consumed; k 101 is past coefLimit 100.
    Bits bits;
    bits.Header(2, 1, 3, 7).Field(1, 1).Field(6, 3).Field(0, 1);
    bits.Field(1, 7).Signed(100, 8).Field(100, 7).Signed(1, 2).Field(1, 7).Signed(-1, 2).Field(0, 7);
    const FDACoefPair pair = Decode(decoder, bits);
    EXPECT_EQ(pair.a[1], 0.0f);
    EXPECT_EQ(pair.a[101], 0.0f);
    EXPECT_FLOAT_EQ(pair.a[102], 0.0f);
    // With the limit raised, the same bits give 101 = 1 + 100 and 102 with their proper values.
    // That works only if the 8-bit value of class 6 was consumed whole.
    decoder.Init(2048, 256, 260);
    decoder.ResetScales();
    const FDACoefPair kept = Decode(decoder, bits);
    EXPECT_FLOAT_EQ(kept.a[101], 10.0f);
    EXPECT_FLOAT_EQ(kept.a[102], -10.0f);
}

TEST(FDADecoder, CoefficientIndexWrapsInEightBits)
{
    FDADecoder decoder;
    Bits bits;
    // 200 + 257 = 457, which is 201 once 256 is taken off.
    bits.Header(2, 0, 0, 9).Field(200, 9).Signed(1, 2).Field(257, 9).Signed(-1, 2).Field(256, 9);
    const FDACoefPair pair = Decode(decoder, bits);
    EXPECT_FLOAT_EQ(pair.a[200], 10.0f);
    EXPECT_FLOAT_EQ(pair.a[201], -10.0f); // 200 + 257 in 8 bits; then 256 has low bits 0: the end
}

TEST(FDADecoder, BlockStopsAtTheBitLimit)
{
    FDADecoder decoder;
    decoder.Init(17, 256, 260);
    Bits bits;
    // The header, one delta and one value take 11 + 4 + 2 = 17 bits, exactly the limit. The entry
    // for coefficient 5 would begin at bit 17 and is ignored.
    bits.Header(2, 0, 0, 4).Field(3, 4).Signed(1, 2).Field(2, 4).Signed(1, 2);
    const FDACoefPair pair = Decode(decoder, bits);
    EXPECT_FLOAT_EQ(pair.a[3], 10.0f);
    EXPECT_EQ(pair.a[5], 0.0f); // starts at bit 17
}

TEST(FDADecoder, NeverReadsPastItsBufferWhateverTheBits)
{
    // Blocks of random bits in buffers of exactly bufferBytes: AddressSanitizer sees any overread.
    std::srand(11);
    for (u32 bytes : {1u, 2u, 5u, 13u, 68u, 132u})
        for (u32 round = 0; round < 300; ++round)
        {
            FDADecoder decoder;
            // The bit limit goes up to 39 bits past the end of the buffer, so the byte count has
            // to stop the reading by itself.
            decoder.Init(bytes * 8 + round % 40, 256, bytes);
            std::unique_ptr<u8[]> block(new u8[bytes]);
            for (u32 i = 0; i < bytes; ++i)
                block[i] = u8(std::rand());
            const u8* p = block.get();
            FDACoefPair pair;
            EXPECT_TRUE(decoder.DecodeBlock(&p, pair));
        }
}

TEST(FDADecoder, StepsCoverOneDecadeEachClass)
{
    // Class s holds magnitudes up to 2^(s + 1) - 1, and its step puts that maximum at 10^(s + 1):
    // for class 3, 15 * 666.6667 = 10000.
    const f32 steps[] = {10.0f, 33.333332f, 142.85715f, 666.6667f, 3225.8064f, 15873.016f};
    for (u32 s = 0; s < 6; ++s)
        EXPECT_FLOAT_EQ(FDAGetStep(s), steps[s]);
}

TEST(FDADecoder, BandLayoutsRunFromFiveBandsToEveryCoefficient)
{
    ASSERT_TRUE(FDADequantizerInit());
    u32 count = 0;
    const u16* coarsest = FDAGetBandLayout(0, count);
    EXPECT_EQ(std::vector<u16>(coarsest, coarsest + count), (std::vector<u16>{0, 5, 14, 32, 83}));
    u32 previous = 0;
    for (u32 layout = 1; layout < FDANumBandLayouts; ++layout)
    {
        const u16* edges = FDAGetBandLayout(layout, count);
        EXPECT_GE(count, previous) << layout;
        EXPECT_LE(count, u32(FDACriticalBands()[layout + 5])) << layout;
        // Edges must rise strictly, or a band would be empty.
        for (u32 i = 1; i < count; ++i)
            EXPECT_GT(edges[i], edges[i - 1]) << layout;
        previous = count;
    }
    FDAGetBandLayout(21, count);
    EXPECT_GT(count, 200u);
}

TEST(FDADecoder, BitFieldsReadAndWriteLeastSignificantFirst)
{
    u8 data[8] = {};
    EXPECT_TRUE(FDAWriteSignedBits(-300, 10, 5, data));
    EXPECT_EQ(FDAReadSignedBits(10, 5, data), -300);
    EXPECT_EQ(FDAReadBits(10, 5, data), 300u | 512u);
    // Only the low three bits of 300 fit above bit 5 of the first byte: 4 << 5 = 128.
    EXPECT_EQ(data[0], u8(300 << 5));
    // Occupies bits 30 to 54, clear of the first field in bits 5 to 14.
    EXPECT_TRUE(FDAWriteBits(0x1FFFFFF, 25, 30, data));
    EXPECT_EQ(FDAReadBits(25, 30, data), 0x1FFFFFFu);
    EXPECT_EQ(FDAReadSignedBits(10, 5, data), -300); // neighbours untouched
    EXPECT_TRUE(FDAWriteSignedBits(7, 4, 5, data));
    EXPECT_EQ(FDAReadSignedBits(4, 5, data), 7);
}

TEST(FDADecoder, CoefficientCountIsLimitedTo256)
{
    EXPECT_TRUE(FDASetCoefCount(300));
    EXPECT_EQ(FDAGetCoefCount(), 256u);
    FDASetCoefCount(128);
    EXPECT_EQ(FDAGetCoefCount(), 128u);
    // The count outlives the test, so the full 256 is put back for whatever runs next.
    FDASetCoefCount(256);
}
