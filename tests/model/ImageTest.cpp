/*
 * Tests the image classes in memory: creation by type code, when the pixel array is kept or
 * replaced, the level sizes of block images, copying between images, and pixel access. Tests of
 * misuse put an AssertCapture in place first, then look for the text of the failed condition, so
 * rewording an assertion in the image classes breaks them. Several of them also check that the
 * refused call left the image unchanged.
 */
#include "ImageTestSupport.h"

#include "support/TestSupport.h"
#include <cstring>

#include <gtest/gtest.h>

using test::MakeRGBA32;
using test::Pattern;

TEST(Image, NewImageHasOneEmptyLevel)
{
    Image_RGBA32 image;
    EXPECT_EQ(image.GetMipMaps(), 1u);
    EXPECT_EQ(image.GetData(), nullptr);
    EXPECT_EQ(image.GetDataSize(), 0u);
    // Start at 1 so that the zeros below prove that GetSourceSize wrote both values.
    u32 sw = 1, sh = 1;
    image.GetSourceSize(sw, sh);
    EXPECT_EQ(sw, 0u);
    EXPECT_EQ(sh, 0u);
}

TEST(Image, CreateImageMakesTheClassOfEachTypeCode)
{
    // The codes are not contiguous: 3 and 9 are gaps, and the next test uses them as invalid ones.
    const u32 codes[] = {0, 1, 2, 4, 5, 6, 7, 8, 10, 11};
    for (u32 code : codes)
    {
        std::unique_ptr<Image> image(CreateImage(code));
        ASSERT_NE(image, nullptr) << code;
        EXPECT_EQ(image->GetImageType(), code);
    }
    std::unique_ptr<Image> palette(CreateImage(IMAGETYPE_PALETTE));
    EXPECT_NE(dynamic_cast<Image_Palette*>(palette.get()), nullptr);
}

// Both captures are made anew for each code, so a message or trap from one code cannot satisfy the
// check for the next. With them in place the fatal call returns, and must give null.
TEST(Image, CreateImageOfAnInvalidCodeIsFatal)
{
    for (u32 code : {3u, 9u, 12u, 99u})
    {
        test::DebugOutputCapture output;
        test::TrapCounter traps;
        EXPECT_EQ(CreateImage(code), nullptr);
        EXPECT_TRUE(output.Contains("Invalid image type specified")) << code;
        EXPECT_GE(traps.Count(), 1u) << "the fatal exit traps";
    }
}

// The sides are stored as given even though their product is zero: the height stays 5 while there
// is no array.
TEST(Image, CreateWithZeroWidthAndExactLeavesNoArray)
{
    Image_RGBA32 image;
    image.Create(0, 5, true);
    EXPECT_EQ(image.GetData(), nullptr);
    EXPECT_EQ(image.GetDataSize(), 0u);
    EXPECT_EQ(image.GetWidth(), 0u);
    EXPECT_EQ(image.GetHeight(), 5u);
}

// Going from 64 x 64 to 32 x 32 without `exact` keeps the same pointer and contents, so a pointer
// to the pixels stays good. The counts follow the new size, 1024 pixels and 4096 bytes, not the
// larger array behind them.
TEST(Image, SmallerCreateKeepsTheArrayUnlessExact)
{
    auto image = MakeRGBA32(64, 64, Pattern);
    MathPrim::Colour* before = image->GetPixels();
    const MathPrim::Colour first = image->GetPixels()[0];
    image->Create(32, 32, false);
    EXPECT_EQ(image->GetPixels(), before);
    EXPECT_EQ(image->GetPixels()[0], first);
    EXPECT_EQ(image->GetPixelCount(), 1024u);
    EXPECT_EQ(image->GetDataSize(), 4096u);

    // With `exact` the array may move, so `before` must not be used from here on. Only the sizes,
    // and the agreement of the two accessors, are checked.
    image->Create(32, 32, true);
    EXPECT_EQ(image->GetPixelCount(), 1024u);
    EXPECT_EQ(image->GetDataSize(), 4096u);
    EXPECT_EQ(image->GetData(), reinterpret_cast<u8*>(image->GetPixels()));
}

// The source size remembers the largest size created: a smaller Create leaves it at 256 x 256, and
// a wider one raises 64 x 64 to 128 x 64.
TEST(Image, SourceSizeOnlyGrows)
{
    Image_RGBA32 a;
    a.Create(256, 256, true);
    a.Create(64, 64, true);
    u32 w, h;
    a.GetSourceSize(w, h);
    EXPECT_EQ(w, 256u);
    EXPECT_EQ(h, 256u);

    Image_RGBA32 b;
    b.Create(64, 64, true);
    b.Create(128, 64, true);
    b.GetSourceSize(w, h);
    EXPECT_EQ(w, 128u);
    EXPECT_EQ(h, 64u);
}

// The refused Create must change nothing: there is still no array, and the width is still 0.
TEST(Image, SidesAbove4096AreRefusedByAssertion)
{
    test::AssertCapture asserts;
    Image_8Bit image;
    image.Create(4097, 2, true);
    EXPECT_TRUE(asserts.Saw("w <= 4096"));
    EXPECT_EQ(image.GetData(), nullptr);
    EXPECT_EQ(image.GetWidth(), 0u);
}

TEST(Image, BlockLevelsHalveDownToOneBlock)
{
    struct Case
    {
        u32 type, levels, w, h;
        std::vector<u32> sizes;
    };
    // Sizes count whole 4 x 4 blocks, 8 bytes each for DXT1 and 16 for DXT3 and DXT5. DXT1 at 16 x
    // 4 is 4 blocks or 32 bytes, then 8 x 2 is 2 blocks or 16, then 4 x 1 still takes one block of
    // 8. A 2 x 2 image and its 1 x 1 level each take a full block too.
    const Case cases[] = {
        {IMAGETYPE_DXT1, 3, 16, 4, {32, 16, 8}},
        {IMAGETYPE_DXT1, 2, 2, 2, {8, 8}},
        {IMAGETYPE_DXT5, 3, 8, 8, {64, 16, 16}},
        {IMAGETYPE_DXT3, 1, 4, 16, {64}},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<Image> image(CreateImage(c.type));
        image->SetMipMapCount(c.levels);
        image->Create(c.w, c.h, true);
        ASSERT_EQ(image->GetMipMaps(), c.levels);
        for (u32 l = 0; l < c.levels; ++l)
        {
            EXPECT_EQ(image->GetLevelSize(l), c.sizes[l]) << c.type << " level " << l;
            EXPECT_NE(image->GetLevelData(l), nullptr);
        }
    }
}

TEST(Image, BlockLevelsAreLeftAsAllocatedNotCleared)
{
    // Every creator of a block image writes its levels whole, so they are not cleared first: the
    // bytes are the memory library's fill of new blocks.
    for (u32 type : {u32(IMAGETYPE_DXT1), u32(IMAGETYPE_DXT5)})
    {
        std::unique_ptr<Image> image(CreateImage(type));
        image->SetMipMapCount(2);
        image->Create(64, 32, true);
        // ASSERT_EQ ends the test at the first wrong byte, where EXPECT_EQ could report over a
        // thousand.
        for (u32 l = 0; l < 2; ++l)
            for (u32 i = 0; i < image->GetLevelSize(l); ++i)
                ASSERT_EQ(image->GetLevelData(l)[i], 0xFE) << type << " level " << l << " byte " << i;
    }
}

// A block image needs at least one level before Create, so a count of zero is caught there and not
// in SetMipMapCount.
TEST(Image, BlockImageWithoutLevelsAssertsInCreate)
{
    test::AssertCapture asserts;
    Image_DXT5 image;
    image.SetMipMapCount(0);
    image.Create(8, 8, true);
    EXPECT_TRUE(asserts.Saw("m_ChunkMap.size() > 0"));
}

TEST(Image, BlockSidesMustBePowersOfTwo)
{
    test::AssertCapture asserts;
    Image_DXT1 image;
    image.SetMipMapCount(1);
    image.Create(12, 8, true);
    EXPECT_TRUE(asserts.Saw("Math::IsPowerOfTwo(w) && Math::IsPowerOfTwo(h)"));
}

// The arguments after the source are source x and y, destination x and y, then width and height.
// Without a size the whole source is copied, which is why 8 x 8 into 4 x 4 is refused, leaving the
// target as it was.
TEST(Image, BltCopiesWholeImagesAndRefusesRectanglesThatDoNotFit)
{
    auto src = MakeRGBA32(8, 8, Pattern);
    auto dst = MakeRGBA32(8, 8, [](u32, u32) { return MathPrim::Colour{}; });
    EXPECT_TRUE(dst->Blt(src.get(), 0, 0, 0, 0));
    EXPECT_EQ(memcmp(dst->GetData(), src->GetData(), 256), 0);

    auto small = MakeRGBA32(4, 4, [](u32, u32) { return MathPrim::Colour{1, 2, 3, 4}; });
    EXPECT_FALSE(small->Blt(src.get(), 0, 0, 0, 0));
    EXPECT_EQ(small->GetPixel(0, 0), (MathPrim::Colour{1, 2, 3, 4}));

    // Copies 2 x 3 pixels from (3, 2) to (1, 1). The last one lands at (1 + 1, 1 + 2) = (2, 3) and
    // comes from (4, 4), so both corners of the rectangle are checked.
    EXPECT_TRUE(small->Blt(src.get(), 3, 2, 1, 1, 2, 3));
    EXPECT_EQ(small->GetPixel(1, 1), Pattern(3, 2));
    EXPECT_EQ(small->GetPixel(2, 3), Pattern(4, 4));
    EXPECT_EQ(small->GetPixel(0, 0), (MathPrim::Colour{1, 2, 3, 4}));
    // In 32-bit arithmetic 0xFFFFFFFF + 2 wraps round to 1, which would look as if it fitted; the
    // bounds check has to allow for that.
    EXPECT_FALSE(small->Blt(src.get(), 0xFFFFFFFF, 0, 0, 0, 2, 2));
}

TEST(Image, BltBetweenTypesTracesAndFails)
{
    test::DebugOutputCapture output;
    test::AssertCapture asserts;
    auto src = MakeRGBA32(2, 2, Pattern);
    Image_RGB888 dst;
    dst.Create(2, 2, true);
    EXPECT_FALSE(dst.Blt(src.get(), 0, 0, 0, 0));
    EXPECT_TRUE(output.Contains("Can only Blt images of same type"));
    EXPECT_TRUE(asserts.Saw("dbBreak"));
}

// Both images have the same type here, so the refusal comes from the block class itself and not
// from the type check of the test above.
TEST(Image, BltOfBlockImagesIsUnsupported)
{
    test::DebugOutputCapture output;
    test::AssertCapture asserts;
    Image_DXT1 a, b;
    EXPECT_FALSE(a.Blt(&b, 0, 0, 0, 0));
    EXPECT_TRUE(output.Contains("Blt function not supported in Chunkmap images"));
}

// The check is on the flat index: (0, 2) in a 2 x 2 image is 0 + 2 * 2 = 4, one past the last
// pixel.
TEST(Image, PixelAccessBeyondTheArrayAsserts)
{
    test::AssertCapture asserts;
    auto image = MakeRGBA32(2, 2, Pattern);
    (void)image->GetPixel(0, 2);
    EXPECT_TRUE(asserts.Saw("n < m_pixelCount"));
}

TEST(Image, ColumnReadCopiesOneColumn)
{
    auto image = MakeRGBA32(3, 4, Pattern);
    // ReadColumn writes one entry per row, so the buffer must hold at least the image's height.
    MathPrim::Colour column[4];
    image->ReadColumn(2, column);
    for (u32 y = 0; y < 4; ++y)
        EXPECT_EQ(column[y], Pattern(2, y));
}
