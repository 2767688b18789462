/*
 * Checks the bit-block encoder mostly by passing its output through the matching decoder and
 * comparing coefficients and scale classes. A coefficient pair goes through Encode into a
 * prefilled block, and Decode reads that block back. Encoder and decoder both keep scale classes
 * from block to block, so blocks have to be decoded in the order they were encoded. Tests that
 * encode call test::StartCodec before building either object.
 */
#include "sound/FDAEncoder.h"

#include "FDACodecTestSupport.h"
#include "sound/FDADecoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
constexpr u32 Bytes = 260;

struct Coded
{
    // The 0xAB fill makes any byte the encoder leaves unwritten show up when a test compares the
    // whole block with zeros.
    std::vector<u8> block = std::vector<u8>(Bytes, 0xAB);
    u32 bits = 0;
};

Coded Encode(FDAEncoder& encoder, const FDACoefPair& pair, u32 flags)
{
    Coded coded;
    u8* out = coded.block.data();
    FDAEncodeBlock(encoder, &out, pair, flags);
    // The encoder receives the address of the output pointer, yet has to leave it at the block's
    // start.
    EXPECT_EQ(out, coded.block.data());
    coded.bits = encoder.GetLastBits();
    return coded;
}

FDACoefPair Decode(FDADecoder& decoder, const Coded& coded)
{
    const u8* p = coded.block.data();
    FDACoefPair pair;
    decoder.DecodeBlock(&p, pair);
    return pair;
}

u32 Header(const Coded& c)
{
    return FDAReadBits(11, 0, c.block.data());
}
} // namespace

TEST(FDAEncoder, BlockBelowTheThresholdInQuietIsAHeaderAlone)
{
    test::StartCodec();
    FDAEncoder encoder(2048, 256, Bytes);
    FDACoefPair pair;
    pair.a[0] = 9000.0f; // below 9195
    pair.b[1] = 39.0f;
    pair.b[250] = 60000.0f;
    const Coded coded = Encode(encoder, pair, FDAEncoder::Flag_Reset);
    EXPECT_EQ(coded.bits, 11u);
    EXPECT_EQ(Header(coded), 1u);
    EXPECT_EQ(coded.block,
              []
              {
                  std::vector<u8> b(Bytes, 0);
                  b[0] = 1;
                  return b;
              }());
    EXPECT_EQ(FDAEncoder::ThresholdInQuiet(38), 0);
    EXPECT_EQ(FDAEncoder::ThresholdInQuiet(212), 65535);
    EXPECT_EQ(FDAEncoder::ThresholdInQuiet(100), 9);
}

TEST(FDAEncoder, CoefficientsComeBackQuantisedInTheirBandsClass)
{
    test::StartCodec();
    FDAEncoder encoder(2048, 256, Bytes);
    FDADecoder decoder;
    FDACoefPair pair;
    // Whole multiples of the step survive quantisation unchanged, so the values can be compared as
    // equal. The 7-step peak puts the band in class 4, and a[41] and b[40] are coded in steps of
    // that class too.
    pair.a[40] = 7.0f * FDAGetStep(4); // band 17 (37..42), class 4
    pair.a[41] = -2.0f * FDAGetStep(4);
    pair.b[100] = 2.0f * FDAGetStep(1); // class 1
    pair.b[40] = 5.0f * FDAGetStep(4);
    const FDACoefPair back = Decode(decoder, Encode(encoder, pair, FDAEncoder::Flag_Reset));
    EXPECT_FLOAT_EQ(back.a[40], pair.a[40]);
    EXPECT_FLOAT_EQ(back.a[41], pair.a[41]);
    EXPECT_FLOAT_EQ(back.b[40], pair.b[40]);
    EXPECT_FLOAT_EQ(back.b[100], pair.b[100]);
    EXPECT_EQ(decoder.GetScales()[40], 4);
    EXPECT_EQ(std::vector<u8>(decoder.GetScales(), decoder.GetScales() + 256),
              std::vector<u8>(encoder.GetScales(), encoder.GetScales() + 256));
}

TEST(FDAEncoder, ClassTheDecoderHoldsIsNotSentAgain)
{
    test::StartCodec();
    FDAEncoder encoder(2048, 256, Bytes);
    FDADecoder decoder;
    FDACoefPair pair;
    pair.a[50] = 2000.0f;
    pair.b[50] = 1500.0f;
    const Coded first = Encode(encoder, pair, FDAEncoder::Flag_Reset);
    Decode(decoder, first);
    EXPECT_NE((Header(first) >> 2) & 7, 0u);
    // Without the reset flag the encoder relies on classes sent in the first block. The decoder
    // must have decoded that block already, or it would lack the class 3 that 2000 needs.
    const Coded second = Encode(encoder, pair, 0);
    EXPECT_EQ((Header(second) >> 2) & 7, 0u); // no band section
    EXPECT_LT(second.bits, first.bits);
    const FDACoefPair back = Decode(decoder, second);
    EXPECT_NEAR(back.a[50], 2000.0f, FDAGetStep(3) / 2);
}

TEST(FDAEncoder, RepeatFlagSendsOneFrameThatTheDecoderCopies)
{
    test::StartCodec();
    FDAEncoder encoder(2048, 256, Bytes);
    FDADecoder decoder;
    FDACoefPair pair;
    pair.a[60] = 300.0f;
    pair.b[60] = 200.0f;
    pair.b[61] = 250.0f;
    const Coded coded = Encode(encoder, pair, FDAEncoder::Flag_RepeatA | FDAEncoder::Flag_Reset);
    EXPECT_EQ(Header(coded) & 3, 3u);
    const FDACoefPair back = Decode(decoder, coded);
    // The one frame sent is the sum of both: 300 + 200 at 60 and 0 + 250 at 61.
    EXPECT_NEAR(back.a[60], 500.0f, FDAGetStep(2) / 2 + 1);
    EXPECT_NEAR(back.a[61], 250.0f, FDAGetStep(2) / 2 + 1);
    for (u32 i = 0; i < 256; ++i)
        EXPECT_EQ(back.b[i], back.a[i]);
}

TEST(FDAEncoder, ScaleClassIsTheDecadeOfTheLargestMagnitude)
{
    EXPECT_EQ(FDAEncoder::ScaleClassOf(9.99f), 0u);
    EXPECT_EQ(FDAEncoder::ScaleClassOf(10.0f), 1u);
    EXPECT_EQ(FDAEncoder::ScaleClassOf(99999.0f), 4u);
    EXPECT_EQ(FDAEncoder::ScaleClassOf(100000.0f), 5u);
    EXPECT_EQ(FDAEncoder::ScaleClassOf(5e7f), 5u); // the decoder keeps no higher class
}

TEST(FDAEncoder, NoBudgetWritesAZeroBlock)
{
    test::StartCodec();
    FDAEncoder encoder(0, 256, Bytes);
    FDACoefPair pair;
    // Loud enough that silence cannot explain the zeros; besides, a quiet block with a budget
    // still holds header value 1.
    pair.a[40] = 5000.0f;
    const Coded coded = Encode(encoder, pair, 0);
    EXPECT_EQ(coded.block, std::vector<u8>(Bytes, 0));
}

TEST(FDAEncoder, DenseSpectrumIsThinnedIntoItsBudget)
{
    test::StartCodec();
    for (u32 budget : {64u, 200u, 512u, 1024u})
    {
        FDAEncoder encoder(budget, 256, Bytes);
        FDADecoder decoder;
        decoder.Init(budget, 512, Bytes);
        FDACoefPair pair;
        for (u32 i = 0; i < 210; ++i)
        {
            // Magnitudes lie between 9200 and 29199, hence in classes 3 and 4; entry 0 gets -9200,
            // just over its threshold of 9195.
            pair.a[i] = f32((i * 7919) % 20000 + 9200) * (i % 2 ? 1.0f : -1.0f);
            pair.b[i] = pair.a[i] * 0.8f;
        }
        const Coded coded = Encode(encoder, pair, FDAEncoder::Flag_Reset);
        EXPECT_LE(coded.bits, budget);
        EXPECT_GT(coded.bits, budget / 2) << budget;
        const FDACoefPair back = Decode(decoder, coded);
        // The decoder holds what the encoder says it holds, and what survived is close.
        EXPECT_EQ(std::vector<u8>(decoder.GetScales(), decoder.GetScales() + 256),
                  std::vector<u8>(encoder.GetScales(), encoder.GetScales() + 256))
            << budget;
        for (u32 i = 0; i < 256; ++i)
        {
            // Entries dropped to meet the budget come back as zero and are passed over; a survivor
            // may be off by half a step of its class.
            if (back.a[i] != 0.0f)
            {
                EXPECT_NEAR(back.a[i], pair.a[i], FDAGetStep(decoder.GetScales()[i]) / 2 + 1e-2f) << i;
            }
        }
    }
}
