/*
 * Tests a texture that keeps its pixels in plain memory: creation, level sizes, locking, loading,
 * reading and copying. Create fixes the format, sides and number of levels, and everything later
 * is checked against them. Load and Read move packed pixels between a caller's buffer and a region
 * of one level, while Lock hands out a pointer into the level itself. Compressed formats work in 4
 * x 4 blocks, so they get their own tests for offsets and for regions that do not fit. The closing
 * tests cover the free functions for format names and colour masks.
 */
#include "renderer/NullTexture.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace sp;

namespace
{
// Releases the texture at the end of the scope, also when a failed ASSERT returns early.
struct Tex
{
    NullTexture* texture = new NullTexture;
    ~Tex() { texture->Release(); }
    NullTexture* operator->() const { return texture; }
};

// Makes a repeatable pattern in which shifted data is noticed. The factor 7 runs through all 256
// values before repeating, and i >> 8 moves each further 256 bytes on by one: byte 256 is seed +
// 1, not seed again.
std::vector<u8> Bytes(size_t count, u8 seed)
{
    std::vector<u8> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = u8(seed + i * 7 + (i >> 8));
    return bytes;
}
} // namespace

TEST(NullTexture, StartsWithoutData)
{
    Tex t;
    EXPECT_EQ(t->GetFormat(), u32(TF_None));
    // An empty texture reports usage 3; Create replaces it with the value it is given.
    EXPECT_EQ(t->GetUsage(), 3u);
    EXPECT_EQ(t->GetMipCount(), 0u);
    EXPECT_FALSE(t->GetFlag());
    EXPECT_EQ(t->GetFloat(), 0.0f);
    EXPECT_EQ(t->GetValue(), 0u);
}

TEST(NullTexture, CreatesTheStorableFormatsWithTheirLevelChains)
{
    struct Case
    {
        u32 format, width, height;
        bool mipmaps;
        // Expected bytes for each level, from the largest down; the length of the list is also the
        // expected level count.
        std::vector<u32> levelBytes;
    };
    // Uncompressed pixels take 4 bytes, TF_RGB included: 256 x 64 gives 65536. Both sides halve
    // until they reach 1, so 4 x 1 is followed by 2 x 1 and 1 x 1 (16, 8, 4 bytes). DXT1 spends 8
    // bytes on a block and DXT3 and DXT5 spend 16, and a level smaller than 4 x 4 still takes one
    // whole block, which is why those chains end in equal sizes.
    const Case cases[] = {
        {TF_RGBA, 256, 256, true, {262144, 65536, 16384, 4096, 1024, 256, 64, 16, 4}},
        {TF_RGB, 256, 64, true, {65536, 16384, 4096, 1024, 256, 64, 16, 8, 4}},
        {TF_RGBAMask, 4, 2, false, {32}},
        {TF_DXT1, 256, 256, true, {32768, 8192, 2048, 512, 128, 32, 8, 8, 8}},
        {TF_DXT3, 16, 16, true, {256, 64, 16, 16, 16}},
        {TF_DXT5, 8, 4, true, {32, 16, 16, 16}},
    };
    for (const Case& c : cases)
    {
        Tex t;
        ASSERT_TRUE(t->Create(c.format, c.width, c.height, c.mipmaps, 1, true)) << c.format;
        EXPECT_EQ(t->GetFormat(), c.format);
        EXPECT_EQ(t->GetWidth(), c.width);
        EXPECT_EQ(t->GetHeight(), c.height);
        EXPECT_EQ(t->GetUsage(), 1u);
        EXPECT_TRUE(t->GetFlag());
        // Has to be an ASSERT, since the loop below asks for each of these levels.
        ASSERT_EQ(t->GetMipCount(), c.levelBytes.size()) << c.format;
        for (u32 level = 0; level < c.levelBytes.size(); ++level)
            EXPECT_EQ(t->GetLevelSize(level), c.levelBytes[level]) << c.format << " level " << level;
    }
}

TEST(NullTexture, RefusesFormatsItCannotStoreAndEmptyOrHugeSides)
{
    Tex t;
    for (u32 format : {u32(TF_Luminance), u32(TF_Palette), u32(TF_None), 99u})
        EXPECT_FALSE(t->Create(format, 16, 16, false, 0, false)) << format;
    // Either side being zero is enough to refuse, and so is one side of 8192 beside a small one.
    // The largest pair would overflow a 32-bit size if it were multiplied out.
    for (auto [w, h] : {std::pair{0u, 16u}, {16u, 0u}, {8192u, 4u}, {0xFFFFFFFFu, 0xFFFFFFFFu}})
        EXPECT_FALSE(t->Create(TF_RGBA, w, h, true, 0, false)) << w << "x" << h;
    EXPECT_EQ(t->GetMipCount(), 0u);
}

TEST(NullTexture, ReportsFormatInformation)
{
    Tex t;
    TextureFormatInfo info;
    // These three share one 32-bit layout, so TF_RGB also reports an alpha mask.
    for (u32 format : {u32(TF_RGB), u32(TF_RGBA), u32(TF_RGBAMask)})
    {
        ASSERT_TRUE(t->Create(format, 4, 4, false, 0, false));
        ASSERT_TRUE(t->GetFormatInfo(info));
        EXPECT_EQ(info.bitsPerPixel, 32u);
        EXPECT_EQ(info.redMask, 0x00FF0000u);
        EXPECT_EQ(info.greenMask, 0x0000FF00u);
        EXPECT_EQ(info.blueMask, 0x000000FFu);
        EXPECT_EQ(info.alphaMask, 0xFF000000u);
        // One byte for each channel with red lowest: 0x10, 0x08, 0x00, 0x18.
        EXPECT_EQ(info.shifts, 0x18000810u); // red 16, green 8, blue 0, alpha 24
        EXPECT_EQ(info.losses, 0u);
    }
    ASSERT_TRUE(t->Create(TF_DXT1, 4, 4, false, 0, false));
    ASSERT_TRUE(t->GetFormatInfo(info));
    // A DXT1 block has 8 bytes for 16 pixels, so 4 bits each; DXT5 has 16 bytes, so 8 bits. Colour
    // masks have no meaning for blocks and stay zero.
    EXPECT_EQ(info.bitsPerPixel, 4u);
    EXPECT_EQ(info.redMask, 0u);
    ASSERT_TRUE(t->Create(TF_DXT5, 4, 4, false, 0, false));
    ASSERT_TRUE(t->GetFormatInfo(info));
    EXPECT_EQ(info.bitsPerPixel, 8u);
    // The static form takes a format directly, which allows asking about formats that Create
    // refuses.
    EXPECT_FALSE(NullTexture::GetFormatInfo(TF_Luminance, info));
    EXPECT_FALSE(NullTexture::GetFormatInfo(TF_Palette, info));
}

TEST(NullTexture, FreeingLeavesNoFormatAndNoSize)
{
    Tex t;
    ASSERT_TRUE(t->Create(TF_RGBA, 8, 8, true, 0, false));
    t->Free();
    EXPECT_EQ(t->GetFormat(), u32(TF_None));
    EXPECT_EQ(t->GetWidth(), 0u);
    EXPECT_EQ(t->GetHeight(), 0u);
    EXPECT_EQ(t->GetMipCount(), 0u);
    u8 pixel[4];
    test::AssertCapture asserts;
    // With the levels gone there is nothing to write into, so even a single pixel at the origin is
    // refused.
    EXPECT_FALSE(t->Load(pixel, 0, 0, 0, 1, 1));
}

TEST(NullTexture, LocksPointAtTheRegionWithThePitchOfAPixelRow)
{
    Tex t;
    ASSERT_TRUE(t->Create(TF_RGBA, 16, 8, true, 0, false));
    void* base = nullptr;
    void* at = nullptr;
    u32 pitch = 0;
    // Level 1 of a 16 x 8 texture is 8 x 4, so a row has 8 * 4 = 32 bytes. This lock gives the
    // start of the level for the offset below.
    ASSERT_TRUE(t->Lock(&base, &pitch, LOCK_Read, 1, 0, 0, WholeLevel, WholeLevel, 0));
    EXPECT_EQ(pitch, 8u * 4);
    // The region spans columns 3 to 7 and ends exactly at the width of 8. Its start lies two rows
    // and three pixels in: 64 + 12 = 76 bytes.
    ASSERT_TRUE(t->Lock(&at, &pitch, LOCK_Read, 1, 3, 2, 5, 2, 0));
    EXPECT_EQ(static_cast<u8*>(at) - static_cast<u8*>(base), 2 * 32 + 3 * 4);

    Tex d;
    ASSERT_TRUE(d->Create(TF_DXT1, 16, 16, false, 0, false));
    ASSERT_TRUE(d->Lock(&base, &pitch, LOCK_Read, 0, 0, 0, WholeLevel, WholeLevel, 0));
    // The pitch is counted per pixel row, not per block row: 32 bytes over 4 rows. A start row
    // that is a multiple of 4 therefore still gives the right offset as y * pitch, here 4 * 8 =
    // 32.
    EXPECT_EQ(pitch, 8u); // four blocks of 8 bytes cover four pixel rows
    ASSERT_TRUE(d->Lock(&at, &pitch, LOCK_Read, 0, 8, 4, 4, 4, 0));
    EXPECT_EQ(static_cast<u8*>(at) - static_cast<u8*>(base), 32 + 2 * 8); // block row 1, block 2
}

TEST(NullTexture, LocksOutsideALevelAreRefused)
{
    Tex t;
    ASSERT_TRUE(t->Create(TF_RGBA, 16, 8, true, 0, false));
    void* data = nullptr;
    struct Case
    {
        u32 level, x, y, w, h;
        const char* expression;
    };
    // A 16 x 8 chain has levels 0 to 4, so 5 is the first one missing. Level 1 is 8 x 4, where 4 +
    // 5 and 1 + 4 each pass the edge by one. In the last case the sum wraps to 1 in 32 bits and
    // must still be refused.
    const Case cases[] = {
        {5, 0, 0, 1, 1, "mip_level <= m_nMipLevel"},
        {1, 4, 0, 5, 1, "(x_offset + width) <= std::max(unsigned long(1), m_Width >> mip_level)"},
        {1, 0, 1, 1, 4, "(y_offset + height) <= std::max(unsigned long(1), m_Height >> mip_level)"},
        {0, 0xFFFFFFFF, 0, 2, 1, "(x_offset + width) <= std::max(unsigned long(1), m_Width >> mip_level)"},
    };
    for (const Case& c : cases)
    {
        test::AssertCapture asserts;
        EXPECT_FALSE(t->Lock(&data, nullptr, LOCK_Write, c.level, c.x, c.y, c.w, c.h, 0));
        EXPECT_TRUE(asserts.Saw(c.expression)) << c.expression;
    }
    test::AssertCapture asserts;
    EXPECT_FALSE(t->Lock(nullptr, nullptr, LOCK_Write, 0, 0, 0, 1, 1, 0));
    EXPECT_TRUE(asserts.Saw("pData"));
}

TEST(NullTexture, LoadsAndReadsEveryLevelOfEveryFormat)
{
    for (u32 format : {u32(TF_RGB), u32(TF_RGBA), u32(TF_RGBAMask), u32(TF_DXT1), u32(TF_DXT3), u32(TF_DXT5)})
    {
        Tex t;
        ASSERT_TRUE(t->Create(format, 32, 8, true, 0, false));
        for (u32 level = 0; level < t->GetMipCount(); ++level)
        {
            // The sides of a level are halved once per step but never fall below 1: level 4 of 32
            // x 8 is 2 x 1.
            const u32 w = std::max(32u >> level, 1u);
            const u32 h = std::max(8u >> level, 1u);
            // The seed differs for each format and level, so data read from the wrong level cannot
            // match.
            const auto pixels = Bytes(t->GetLevelSize(level), u8(format * 16 + level));
            ASSERT_TRUE(t->Load(pixels.data(), level, 0, 0, WholeLevel, WholeLevel))
                << format << "/" << level;
            std::vector<u8> back(pixels.size());
            ASSERT_TRUE(t->Read(back.data(), w, h, level)) << format << "/" << level;
            EXPECT_EQ(back, pixels) << format << "/" << level;
        }
    }
}

TEST(NullTexture, LoadsASubRegionRowByRow)
{
    Tex t;
    ASSERT_TRUE(t->Create(TF_RGBA, 4, 4, false, 0, false));
    // Clears the level first, so that every pixel outside the region has a known value to compare
    // with.
    const std::vector<u8> zero(64, 0);
    ASSERT_TRUE(t->Load(zero.data(), 0, 0, 0, 4, 4));
    const u32 region[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    // The source is packed two pixels to a row, while the level has four. Its rows land at 2 * 4 +
    // 1 = 9 and 3 * 4 + 1 = 13, which shows that both strides are respected.
    ASSERT_TRUE(t->Load(region, 0, 1, 2, 2, 2));
    u32 back[16];
    ASSERT_TRUE(t->Read(back, 4, 4, 0));
    const u32 expected[16] = {0, 0,          0,          0, 0, 0,          0,          0,
                              0, 0x11111111, 0x22222222, 0, 0, 0x33333333, 0x44444444, 0};
    for (u32 i = 0; i < 16; ++i)
        EXPECT_EQ(back[i], expected[i]) << i;
    // The top-left 3 x 3 corner, packed.
    u32 corner[9];
    // Reading packs the rows to the width asked for, so pixel (1, 2) moves from index 9 to 2 * 3 +
    // 1 = 7.
    ASSERT_TRUE(t->Read(corner, 3, 3, 0));
    EXPECT_EQ(corner[4], 0u);
    EXPECT_EQ(corner[7], 0x11111111u);
    EXPECT_EQ(corner[8], 0x22222222u);
}

TEST(NullTexture, DXTRegionsCountInWholeBlocks)
{
    Tex t;
    ASSERT_TRUE(t->Create(TF_DXT1, 8, 8, false, 0, false));
    const auto zero = std::vector<u8>(32, 0);
    ASSERT_TRUE(t->Load(zero.data(), 0, 0, 0, WholeLevel, WholeLevel));
    // A 2 x 2 region is one block.
    const auto block = Bytes(8, 1);
    // Pixel (4, 4) is the second block of the second block row, thus block 3 of four, and its 8
    // bytes start at 24.
    ASSERT_TRUE(t->Load(block.data(), 0, 4, 4, 2, 2));
    std::vector<u8> back(32);
    ASSERT_TRUE(t->Read(back.data(), 8, 8, 0));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), back.begin() + 24));
    EXPECT_TRUE(std::all_of(back.begin(), back.begin() + 24, [](u8 b) { return b == 0; }));

    // The first region starts inside a block, at x = 2. The others start on a boundary but have a
    // side of 3 or 6, which is refused although the 2 x 2 region above was taken as one block.
    for (auto [x, y, w, h] : {std::tuple{2u, 0u, 2u, 2u}, {0u, 0u, 3u, 4u}, {0u, 0u, 4u, 6u}})
    {
        test::DebugOutputCapture output;
        EXPECT_FALSE(t->Load(block.data(), 0, x, y, w, h));
        EXPECT_TRUE(output.Contains("Invalid sub-region of compressed DXTn texture in Load()."));
    }
    test::DebugOutputCapture output;
    // Read applies the same block rule as Load and reports a breach with the same text.
    EXPECT_FALSE(t->Read(back.data(), 3, 4, 0));
    EXPECT_TRUE(output.Contains("Invalid sub-region of compressed DXTn texture in Load()."));
}

TEST(NullTexture, DXTRegionsBeyondTheStoredBlocksAreRefused)
{
    // Sides that are no multiple of 4 keep only their whole blocks: a 4 x 6 or 5 x 4 level holds one
    // block, so a region in its last pixel rows or columns has no storage behind it.
    const auto block = Bytes(8, 3);
    const char* const yCheck = "(y_offset + height) <= std::max(unsigned long(1), m_Height >> mip_level)";
    const char* const xCheck = "(x_offset + width) <= std::max(unsigned long(1), m_Width >> mip_level)";
    for (auto [w, h, x, y, rw, rh, check] :
         {std::tuple{4u, 6u, 0u, 4u, 4u, 2u, yCheck}, {5u, 4u, 4u, 0u, 1u, 4u, xCheck}})
    {
        Tex t;
        ASSERT_TRUE(t->Create(TF_DXT1, w, h, false, 0, false));
        // One DXT1 block, although the level is larger than 4 x 4 in one direction.
        ASSERT_EQ(t->GetLevelSize(0), 8u);
        test::AssertCapture asserts;
        EXPECT_FALSE(t->Load(block.data(), 0, x, y, rw, rh)) << w << "x" << h;
        void* data = nullptr;
        EXPECT_FALSE(t->Lock(&data, nullptr, LOCK_Write, 0, x, y, rw, rh, 0));
        // A refused lock leaves the caller's pointer as it was.
        EXPECT_EQ(data, nullptr);
        // Judged in pixels the region would fit, as 4 + 2 is no more than 6. The usual bounds
        // assert is raised all the same, because the limit that counts is the stored blocks.
        EXPECT_TRUE(asserts.Saw(check)) << w << "x" << h;
    }
}

TEST(NullTexture, LoadChecksItsArguments)
{
    Tex t;
    ASSERT_TRUE(t->Create(TF_RGBA, 4, 4, true, 0, false));
    u8 pixels[64] = {};
    struct Case
    {
        const void* data;
        u32 level, w, h;
        const char* expression;
    };
    // The size is first compared with the full texture and only then with the level. 4 x 4 on
    // level 1 passes the first check and fails the second, as that level is 2 x 2.
    const Case cases[] = {
        {nullptr, 0, 1, 1, "pData"},
        {pixels, 0, 0, 1, "width <= GetWidth() && width > 0"},
        {pixels, 0, 5, 1, "width <= GetWidth() && width > 0"},
        {pixels, 0, 1, 0, "height <= GetHeight() && height > 0"},
        {pixels, 1, 4, 4, "(x_offset + width) <= std::max(unsigned long(1), m_Width >> mip_level)"},
    };
    for (const Case& c : cases)
    {
        test::AssertCapture asserts;
        EXPECT_FALSE(t->Load(c.data, c.level, 0, 0, c.w, c.h));
        EXPECT_TRUE(asserts.Saw(c.expression)) << c.expression;
    }
    test::AssertCapture asserts;
    EXPECT_FALSE(t->Read(pixels, 5, 1, 0));
    EXPECT_TRUE(asserts.Saw("width <= GetWidth()"));
    EXPECT_FALSE(t->Read(nullptr, 1, 1, 0));
    EXPECT_TRUE(asserts.Saw("pData"));
}

TEST(NullTexture, CopiesAnotherTextureWithItsOwnUsage)
{
    Tex source;
    ASSERT_TRUE(source->Create(TF_DXT3, 16, 16, true, 0, false));
    for (u32 level = 0; level < source->GetMipCount(); ++level)
    {
        const auto blocks = Bytes(source->GetLevelSize(level), u8(level));
        ASSERT_TRUE(source->Load(blocks.data(), level, 0, 0, WholeLevel, WholeLevel));
    }
    Tex copy;
    // The usage comes from the second argument, so the copy has 2 where the source has 0. Format,
    // levels and contents come from the source.
    ASSERT_TRUE(copy->CreateCopy(*source.texture, 2));
    EXPECT_EQ(copy->GetFormat(), u32(TF_DXT3));
    EXPECT_EQ(copy->GetUsage(), 2u);
    ASSERT_EQ(copy->GetMipCount(), source->GetMipCount());
    for (u32 level = 0; level < copy->GetMipCount(); ++level)
    {
        std::vector<u8> a(source->GetLevelSize(level)), b(copy->GetLevelSize(level));
        // The texture is square, so one halved side serves for both directions, down to 1 at level
        // 4.
        const u32 side = std::max(16u >> level, 1u);
        ASSERT_TRUE(source->Read(a.data(), side, side, level));
        ASSERT_TRUE(copy->Read(b.data(), side, side, level));
        EXPECT_EQ(a, b) << level;
    }
}

TEST(NullTexture, HasNoPaletteAndKeepsItsValues)
{
    Tex t;
    ASSERT_TRUE(t->Create(TF_RGBA, 4, 4, false, 0, false));
    u32 colours[256] = {};
    // Both palette calls report failure, even with a full set of 256 entries. Value and float, by
    // contrast, are simply kept.
    EXPECT_FALSE(t->SetPalette(256, colours));
    EXPECT_FALSE(t->GetPalette(256, colours));
    t->SetValue(17);
    t->SetFloat(0.25f);
    EXPECT_EQ(t->GetValue(), 17u);
    EXPECT_EQ(t->GetFloat(), 0.25f);
}

TEST(Texture, NamesItsFormats)
{
    // Indexed by format number, so the order must follow the format values and the list needs an
    // entry for each one below TF_Count.
    const char* names[] = {"rgb", "rgba", "rgbamask", "luminance", "palette", "dxt1", "dxt3", "dxt5"};
    for (u32 format = 0; format < TF_Count; ++format)
        EXPECT_STREQ(GetTextureFormatName(format), names[format]);
    EXPECT_EQ(GetTextureFormatName(TF_None), nullptr);
}

TEST(Texture, TurnsAColourMaskIntoShiftAndLoss)
{
    struct Case
    {
        u32 mask, shift, loss;
    };
    // The shift is the number of zero bits below the mask, and the loss is how many bits the
    // channel is short of 8. 0xF800 has 11 zeros and 5 set bits, giving 11 and 3; the single bit
    // of 0x8000 gives 15 and 7.
    const Case cases[] = {
        {0x00FF0000, 16, 0}, {0xF800, 11, 3}, {0x07E0, 5, 2}, {0x1F, 0, 3}, {0x8000, 15, 7}};
    for (const Case& c : cases)
    {
        u32 shift = 99, loss = 99;
        test::AssertCapture asserts;
        GetMaskShiftAndLoss(c.mask, shift, loss);
        EXPECT_EQ(shift, c.shift) << c.mask;
        EXPECT_EQ(loss, c.loss) << c.mask;
        EXPECT_EQ(asserts.Count(), 0u);
    }
    test::AssertCapture asserts;
    u32 shift, loss;
    // This mask has two separate runs of set bits. One shift and one width cannot describe both,
    // so the assert that nothing is left of the mask fires.
    GetMaskShiftAndLoss(0x0F0F, shift, loss);
    EXPECT_TRUE(asserts.Saw("mask == 0"));
}
