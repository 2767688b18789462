/*
 * Tests the path from an Image to a device texture. Texture::Create asks the device for a format
 * and may fall back to another; CopyImageToTextureLevel converts and writes one level;
 * Image2Texture joins the two, shrinking the picture and building mip levels where asked.
 * Behaviour() holds the test device's shared settings, such as refused formats and pixel layout,
 * and is set before the textures it should affect are created. The results are read as raw bytes
 * from TestTexture, whose unwritten bytes show as 0xCD.
 */
#include "model/Texture.h"
#include "ImageTestSupport.h"
#include "ModelTestDevice.h"
#include "model/ImageConvert.h"
#include "support/ScopedRunOptions.h"
#include "support/TestSupport.h"

#include <cstring>

using test::Behaviour;
using test::MakeRGBA32;
using test::Pattern;
using test::TestTexture;

namespace
{
class TextureTest : public test::ModelDeviceTest
{
};

// The cast holds only because the fixture's device makes its textures as TestTexture.
TestTexture* Renderer(const Texture* texture)
{
    return static_cast<TestTexture*>(texture->GetTexture());
}

// Reads one pixel as 0xAARRGGBB. Rows are stepped by the pitch, as they may be padded, and x by 4
// bytes, so this suits 32-bit layouts only.
u32 Pixel32(TestTexture* t, u32 level, u32 x, u32 y)
{
    u32 v;
    memcpy(&v, t->Level(level).data() + size_t(y) * t->Pitch(level) + x * 4, 4);
    return v;
}

// Packs a colour the way Pixel32 reads it: {1, 2, 3, 255}, given as b, g, r, a, becomes
// 0xFF030201. The casts come before the shifts, since 255 << 24 does not fit an int.
u32 Argb(const MathPrim::Colour& c)
{
    return u32(c.a) << 24 | u32(c.r) << 16 | u32(c.g) << 8 | c.b;
}
} // namespace

TEST_F(TextureTest, GuessFormatReadsTheAlphas)
{
    struct Case
    {
        std::vector<u8> alphas;
        u32 format;
    };
    // All 255 or all 0 means the alpha carries nothing, so RGB. A mix of just those two is a mask,
    // and any value between them needs full RGBA. The odd value stands first in one case and last
    // in the other, so the scan has to cover every pixel.
    const Case cases[] = {
        {{255, 255, 255, 255}, Texture::RGB},  {{0, 0, 0, 0}, Texture::RGB},
        {{0, 255, 0, 255}, Texture::RGBAmask}, {{128, 0, 255, 0}, Texture::RGBA},
        {{0, 255, 255, 7}, Texture::RGBA},
    };
    for (const Case& c : cases)
    {
        auto image = MakeRGBA32(2, 2,
                                [&](u32 x, u32 y) {
                                    return MathPrim::Colour{1, 2, 3, c.alphas[y * 2 + x]};
                                });
        EXPECT_EQ(Texture::GuessFormat(image.get()), c.format);
    }
    Image_RGBA32 empty;
    // An image without pixels has no alpha to judge and counts as RGB.
    EXPECT_EQ(Texture::GuessFormat(&empty), u32(Texture::RGB));
    // For these the image type alone decides, so the images need no pixels. Types with no matching
    // texture format give INVALID.
    const std::pair<u32, u32> types[] = {
        {IMAGETYPE_8BIT, Texture::Luminance},  {IMAGETYPE_PALETTE, Texture::Palette},
        {IMAGETYPE_DXT1, Texture::DXT1},       {IMAGETYPE_DXT3, Texture::DXT3},
        {IMAGETYPE_DXT5, Texture::DXT5},       {IMAGETYPE_RGB888, Texture::INVALID},
        {IMAGETYPE_RGBA4444, Texture::INVALID}};
    for (auto [type, format] : types)
    {
        std::unique_ptr<Image> image(CreateImage(type));
        EXPECT_EQ(Texture::GuessFormat(image.get()), format) << type;
    }
}

TEST_F(TextureTest, CreateFallsBackFromLuminanceToPaletteToRGB)
{
    Behaviour().refused = {Texture::Luminance};
    std::unique_ptr<Texture> palette(Texture::Create(Texture::Luminance, 4, 4, false, false, false));
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette->GetTexture()->GetFormat(), u32(Texture::Palette));
    ASSERT_EQ(Renderer(palette.get())->Palette().size(), 256u);
    // The palette that replaces luminance is a grey ramp: entry 0x40 is opaque grey 0x40, so an
    // index still means its brightness.
    EXPECT_EQ(Renderer(palette.get())->Palette()[0x40], 0xFF404040u);

    Behaviour().refused = {Texture::Luminance, Texture::Palette};
    std::unique_ptr<Texture> rgb(Texture::Create(Texture::Luminance, 4, 4, false, true, false));
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->GetTexture()->GetFormat(), u32(Texture::RGB));
    // The dynamic flag of the request survives the fallback.
    EXPECT_EQ(rgb->GetTexture()->GetUsage(), 1u);
    // Create leaves the Texture's own size at 0; it is separate from the size of the device
    // texture.
    EXPECT_EQ(rgb->GetWidth(), 0u);
}

TEST_F(TextureTest, CreateWarnsAndGivesNullWhenEveryFormatIsRefused)
{
    test::DebugOutputCapture output;
    // A palette request falls back to RGB, so both must be refused to get null.
    Behaviour().refused = {Texture::Palette, Texture::RGB};
    EXPECT_EQ(Texture::Create(Texture::Palette, 8, 2, true, false, true), nullptr);
    EXPECT_TRUE(output.Contains(
        "Could not create a texture of type 0, w: 8, h: 2, mipmap: 1, dynamic: 0, renderable: 1."));
    Behaviour().refused = {Texture::DXT1};
    // Drops the attempts made above, so that the list shows only the next call.
    Behaviour().createdFormats.clear();
    EXPECT_EQ(Texture::Create(Texture::DXT1, 8, 8, false, false, false), nullptr);
    // Block formats have no fallback: one attempt, then null.
    EXPECT_EQ(Behaviour().createdFormats, std::vector<u32>{Texture::DXT1});
}

TEST_F(TextureTest, CreateFlatHoldsOneColour)
{
    std::unique_ptr<Texture> flat(Texture::CreateFlat(0xFFFF00FF));
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->GetTexture()->GetFormat(), u32(Texture::RGBA));
    // The argument is already 0xAARRGGBB and reaches the pixel unchanged.
    EXPECT_EQ(Pixel32(Renderer(flat.get()), 0, 0, 0), 0xFFFF00FFu);
}

TEST_F(TextureTest, MaxDimensionFollowsTheCapabilityBit)
{
    EXPECT_EQ(Texture::GetMaxDimension(), 1024u);
    Device()->SetCaps(TextureCap_Max256);
    EXPECT_EQ(Texture::GetMaxDimension(), 256u);
}

TEST_F(TextureTest, Image2TextureLimitsSidesOnSmallDevicesAndBuildsTheChain)
{
    // With the bit set no side may exceed 256, so 512 x 128 is halved once to 256 x 64, keeping
    // its proportions.
    Device()->SetCaps(TextureCap_Max256);
    auto image = MakeRGBA32(512, 128, [](u32 x, u32 y) { return MathPrim::Colour{u8(x), u8(y), 9, 255}; });
    std::unique_ptr<Texture> texture(Image2Texture(Texture::RGB, image.get(), false, true, 0));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetTexture()->GetWidth(), 256u);
    EXPECT_EQ(texture->GetTexture()->GetHeight(), 64u);
    EXPECT_EQ(image->GetWidth(), 512u) << "the caller's image is untouched";
    // Level 0 is the 2 x 2 average; the levels written run 256 x 64 down to 4 x 1.
    const MathPrim::Colour c{u8((0 + 1 + 0 + 1) >> 2), u8((0 + 0 + 1 + 1) >> 2), 9, 255};
    EXPECT_EQ(Pixel32(Renderer(texture.get()), 0, 0, 0), Argb(c));
    // 256 >> 6 is 4 and 64 >> 6 is 1, so this level is 4 x 1. An alpha of 255 shows it was
    // written, as untouched memory would give 0xCD.
    EXPECT_EQ(Pixel32(Renderer(texture.get()), 6, 0, 0) >> 24, 0xFFu);
    EXPECT_EQ(Pixel32(Renderer(texture.get()), 7, 0, 0), 0xCDCDCDCDu) << "level 7 is not written";
}

TEST_F(TextureTest, Image2TextureMipDropOfAPaletteImageWorksOnACopy)
{
    auto image = test::MakePalette(64, 64);
    image->SetName("art/pal");
    test::DebugOutputCapture output;
    // Dropping two levels takes 64 to 16. Palette indices cannot be averaged, so the shrinking is
    // done on a temporary image.
    std::unique_ptr<Texture> texture(Image2Texture(Texture::RGBA, image.get(), false, false, 2));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetTexture()->GetWidth(), 16u);
    // No mip chain was asked for, and the drop does not add one.
    EXPECT_EQ(texture->GetTexture()->GetMipCount(), 1u);
    EXPECT_TRUE(output.Contains("Creating temporary image for texture downsizing. [art/pal]"));
    // The name passes from the image to the device texture even though a temporary image was used.
    EXPECT_STREQ(texture->GetTexture()->GetName(), "art/pal");
    EXPECT_EQ(image->GetWidth(), 64u);
}

TEST_F(TextureTest, Image2TextureOfA64SquareHasSevenLevels)
{
    auto image = MakeRGBA32(64, 64, Pattern);
    std::unique_ptr<Texture> texture(Image2Texture(Texture::RGBA, image.get(), true, true, 0));
    ASSERT_NE(texture, nullptr);
    TestTexture* t = Renderer(texture.get());
    // The last level is the average of the whole picture, made level by level.
    auto reference = MakeRGBA32(64, 64, Pattern);
    // Six halvings take 64 to 1. Each step rounds down, so the reference must be made in the same
    // steps; one average over all 4096 pixels could differ.
    for (int i = 0; i < 6; ++i)
        CreateMipMapInPlace(reference.get());
    EXPECT_EQ(Pixel32(t, 6, 0, 0), Argb(reference->GetPixel(0, 0)));
}

TEST_F(TextureTest, Image2TextureBuildsChainsOfOddSides)
{
    auto image = MakeRGBA32(5, 3, Pattern);
    std::unique_ptr<Texture> texture(Image2Texture(Texture::RGBA, image.get(), false, true, 0));
    ASSERT_NE(texture, nullptr);
    TestTexture* t = Renderer(texture.get());
    // 5 x 3, then 2 x 1: the 2 x 2 averages of the even part.
    const MathPrim::Colour expected = {
        u8((Pattern(2, 0).b + Pattern(3, 0).b + Pattern(2, 1).b + Pattern(3, 1).b) >> 2),
        u8((Pattern(2, 0).g + Pattern(3, 0).g + Pattern(2, 1).g + Pattern(3, 1).g) >> 2),
        u8((Pattern(2, 0).r + Pattern(3, 0).r + Pattern(2, 1).r + Pattern(3, 1).r) >> 2),
        u8((Pattern(2, 0).a + Pattern(3, 0).a + Pattern(2, 1).a + Pattern(3, 1).a) >> 2)};
    // Pixel 1 of the 2 x 1 level covers source columns 2 and 3 and rows 0 and 1. Column 4 and row
    // 2 go into no average.
    EXPECT_EQ(Pixel32(t, 1, 1, 0), Argb(expected));
    // Level 0 still holds the odd last column and row.
    EXPECT_EQ(Pixel32(t, 0, 4, 2), Argb(Pattern(4, 2)));
}

TEST_F(TextureTest, Image2TextureOfABlockImageKeepsItsLevelsAndSourceSize)
{
    Image_DXT1 image;
    image.SetMipMapCount(3);
    image.Create(1024, 1024, true);
    // The second Create replaces the blocks, but the image keeps 1024 as its source size, so the
    // device texture is 256 wide while GetWidth gives 1024.
    image.Create(256, 256, true);
    for (u32 l = 0; l < 3; ++l)
        memset(image.GetLevelData(l), int(l + 1), image.GetLevelSize(l));
    std::unique_ptr<Texture> texture(Image2Texture(Texture::DXT1, &image, false, true, 0));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetTexture()->GetWidth(), 256u);
    EXPECT_EQ(texture->GetWidth(), 1024u);
    EXPECT_EQ(texture->GetHeight(), 1024u);
    // Level 2 was filled with 2 + 1, so the stored levels were copied and not rebuilt.
    EXPECT_EQ(Renderer(texture.get())->Level(2)[0], 3);
}

TEST_F(TextureTest, ABlockImageOfAnotherBlockSizeIsNotCopiedIntoATextureLevel)
{
    Image_DXT5 wide;
    wide.SetMipMapCount(1);
    wide.Create(8, 8, true);
    std::unique_ptr<Texture> texture(Image2Texture(Texture::DXT5, &wide, false, false, 0));
    ASSERT_NE(texture, nullptr);
    // Half the bytes the DXT5 level reads: copying it would read past the image.
    Image_DXT1 narrow;
    narrow.SetMipMapCount(1);
    narrow.Create(8, 8, true);
    // Both images are 8 x 8, so a check of the sides alone would let this through: four blocks
    // take 32 bytes in DXT1 but 64 in DXT5.
    EXPECT_FALSE(CopyImageToTextureLevel(&narrow, texture.get(), 0));
    // The matching image still loads, so the refusal was about the block size.
    EXPECT_TRUE(CopyImageToTextureLevel(&wide, texture.get(), 0));
}

TEST_F(TextureTest, Image2TextureOfABlockImageNeedingADropAsserts)
{
    Device()->SetCaps(TextureCap_Max256);
    test::AssertCapture asserts;
    Image_DXT5 image;
    image.SetMipMapCount(1);
    image.Create(512, 512, true);
    // Blocks are not halved, so a drop of 1 on a 512 image trips the assert. Only the assert is
    // checked here, not what is returned.
    std::unique_ptr<Texture> texture(Image2Texture(Texture::DXT5, &image, false, false, 1));
    EXPECT_TRUE(asserts.Saw("mipDrop == 0"));
}

TEST_F(TextureTest, LogRegistryKeepsLiveTexturesInCreationOrder)
{
    // Comes before the textures, which enter the registry only under this option.
    const test::ScopedRunOptions options("tool.exe -logtex");
    auto* a = new Texture;
    auto* b = new Texture;
    auto* c = new Texture;
    // Removing the middle one shows that the order of the others stays.
    delete b;
    std::vector<Texture*> live;
    for (const auto& entry : Texture::GetLog())
        live.push_back(entry.texture);
    EXPECT_EQ(live, (std::vector<Texture*>{a, c}));
    delete a;
    delete c;
    // The registry is shared by the whole process, so a texture leaked by an earlier test would
    // show up here as well.
    EXPECT_TRUE(Texture::GetLog().empty());
}

// Copying into levels.

TEST_F(TextureTest, RGBA32IntoABgraTextureIsLoadedUnchanged)
{
    auto image = MakeRGBA32(4, 2, Pattern);
    std::unique_ptr<Texture> texture(Texture::Create(Texture::RGBA, 4, 2, false, false, false));
    ASSERT_TRUE(CopyImageToTextureLevel(image.get(), texture.get(), 0));
    // 4 x 2 pixels of 4 bytes make 32. Image and texture share the b, g, r, a layout and the rows
    // have no padding, so one comparison covers them all.
    EXPECT_EQ(memcmp(Renderer(texture.get())->Level(0).data(), image->GetData(), 32), 0);
}

TEST_F(TextureTest, RGBA32Into4444KeepsTheTopFourBits)
{
    Behaviour().useInfo = true;
    Behaviour().info = test::PackedInfo(16, 4, 4, 4, 4);
    auto image = MakeRGBA32(2, 1, [](u32, u32) { return MathPrim::Colour{0x20, 0x40, 0xFF, 0x80}; });
    std::unique_ptr<Texture> texture(Texture::Create(Texture::RGBA, 2, 1, false, false, false));
    ASSERT_TRUE(CopyImageToTextureLevel(image.get(), texture.get(), 0));
    u16 v;
    // Offset 2 is the second 16-bit pixel.
    memcpy(&v, Renderer(texture.get())->Level(0).data() + 2, 2);
    // From the top: alpha 0x80 gives 8, red 0xFF gives F, green 0x40 gives 4 and blue 0x20 gives
    // 2.
    EXPECT_EQ(v, 0x8F42);
}

TEST_F(TextureTest, TwentyFourBitRowsGoAtTheirPitch)
{
    Behaviour().useInfo = true;
    Behaviour().info = test::PackedInfo(24, 8, 8, 8, 0);
    Behaviour().padding = 3;
    auto image = MakeRGBA32(2, 2, Pattern);
    std::unique_ptr<Texture> texture(Texture::Create(Texture::RGB, 2, 2, false, false, false));
    ASSERT_TRUE(CopyImageToTextureLevel(image.get(), texture.get(), 0));
    TestTexture* t = Renderer(texture.get());
    // Two pixels of 3 bytes plus 3 bytes of padding. A copy that ignored the pitch would start row
    // 1 at byte 6.
    ASSERT_EQ(t->Pitch(0), 9u);
    const u8* row1 = t->Level(0).data() + 9;
    EXPECT_EQ(row1[3], Pattern(1, 1).b);
    EXPECT_EQ(row1[4], Pattern(1, 1).g);
    EXPECT_EQ(row1[5], Pattern(1, 1).r);
    EXPECT_EQ(t->Level(0)[6], 0xCD) << "padding untouched";
}

TEST_F(TextureTest, GreyImagesLoadIntoLuminanceAndFailIntoRGBA)
{
    Image_8Bit grey;
    grey.Create(2, 2, true);
    // One byte per pixel, row by row, so pixel (1, 1) is 0x40.
    memcpy(grey.GetData(), "\x10\x20\x30\x40", 4);
    std::unique_ptr<Texture> lum(Texture::Create(Texture::Luminance, 2, 2, false, false, false));
    ASSERT_TRUE(CopyImageToTextureLevel(&grey, lum.get(), 0));
    EXPECT_EQ(memcmp(Renderer(lum.get())->Level(0).data(), grey.GetData(), 4), 0);

    test::DebugOutputCapture output;
    std::unique_ptr<Texture> rgba(Texture::Create(Texture::RGBA, 2, 2, false, false, false));
    // Grey has no conversion to RGBA and is refused, while the RGB texture below takes it as
    // opaque grey.
    EXPECT_FALSE(CopyImageToTextureLevel(&grey, rgba.get(), 0));
    EXPECT_TRUE(output.Contains("Unable to update the given texture format.  I suck."));

    std::unique_ptr<Texture> rgb(Texture::Create(Texture::RGB, 2, 2, false, false, false));
    ASSERT_TRUE(CopyImageToTextureLevel(&grey, rgb.get(), 0));
    EXPECT_EQ(Pixel32(Renderer(rgb.get()), 0, 1, 1), 0xFF404040u);
}

TEST_F(TextureTest, PaletteImagesSetThePaletteOnlyFromLevelZero)
{
    auto level0 = test::MakePalette(4, 4);
    auto level1 = test::MakePalette(2, 2);
    std::unique_ptr<Texture> texture(Texture::Create(Texture::Palette, 4, 4, true, false, false));
    // Level 1 is loaded first on purpose: its indices are stored, but the palette stays empty
    // until level 0 arrives.
    ASSERT_TRUE(CopyImageToTextureLevel(level1.get(), texture.get(), 1));
    EXPECT_TRUE(Renderer(texture.get())->Palette().empty());
    EXPECT_EQ(memcmp(Renderer(texture.get())->Level(1).data(), level1->GetData(), 4), 0);
    ASSERT_TRUE(CopyImageToTextureLevel(level0.get(), texture.get(), 0));
    ASSERT_EQ(Renderer(texture.get())->Palette().size(), 256u);
    EXPECT_EQ(Renderer(texture.get())->Palette()[3], Argb(level0->GetPalette()[3]));

    std::unique_ptr<Texture> rgba(Texture::Create(Texture::RGBA, 4, 4, false, false, false));
    ASSERT_TRUE(CopyImageToTextureLevel(level0.get(), rgba.get(), 0));
    // An RGBA texture has no palette, so each index is replaced by its colour while copying.
    EXPECT_EQ(Pixel32(Renderer(rgba.get()), 0, 1, 0), Argb(level0->GetPalette()[level0->GetPixels()[1]]));
}

TEST_F(TextureTest, RefusalsTraceTheirReasons)
{
    struct Case
    {
        u32 imageType;
        u32 format;
        bool hasInfo;
        const char* message;
    };
    // Image and texture are both 2 x 2, so the size is never the reason. The first two are
    // unsupported pairs, the next two lack a pixel format, and the last gets the message of a
    // different branch.
    const Case cases[] = {
        {IMAGETYPE_RGBA32, Texture::Luminance, true, "Unable to create a flat texture.  I suck."},
        {IMAGETYPE_RGB888, Texture::Palette, true, "Unable to create a flat texture.  I suck."},
        {IMAGETYPE_RGBA32, Texture::RGB, false, "RGB texture doesn't have a pixel format."},
        {IMAGETYPE_RGB888, Texture::RGBA, false, "RGB texture doesn't have a pixel format."},
        {IMAGETYPE_PALETTE, Texture::Luminance, true, "Unable to update the given texture format.  I suck."},
    };
    for (const Case& c : cases)
    {
        Behaviour().hasInfo = c.hasInfo;
        std::unique_ptr<Image> image(CreateImage(c.imageType));
        image->Create(2, 2, true);
        std::unique_ptr<Texture> texture(Texture::Create(c.format, 2, 2, false, false, false));
        ASSERT_NE(texture, nullptr);
        // Opened after creation, so only messages from the copy are seen.
        test::DebugOutputCapture output;
        EXPECT_FALSE(CopyImageToTextureLevel(image.get(), texture.get(), 0)) << c.message;
        EXPECT_TRUE(output.Contains(c.message)) << c.message;
    }
}

TEST_F(TextureTest, AnImageOfTheWrongSizeIsRefused)
{
    auto image = MakeRGBA32(2, 2, Pattern);
    std::unique_ptr<Texture> texture(Texture::Create(Texture::RGBA, 4, 4, true, false, false));
    EXPECT_FALSE(CopyImageToTextureLevel(image.get(), texture.get(), 0));
    // Level 1 of a 4 x 4 texture is 2 x 2, so the same image fits there; level 9 does not exist.
    EXPECT_TRUE(CopyImageToTextureLevel(image.get(), texture.get(), 1));
    EXPECT_FALSE(CopyImageToTextureLevel(image.get(), texture.get(), 9));
}

TEST_F(TextureTest, RGB888IsWrittenAsOpaquePixels)
{
    Image_RGB888 image;
    image.Create(1, 1, true);
    image.GetPixels()[0] = {0x10, 0x20, 0x30};
    std::unique_ptr<Texture> texture(Texture::Create(Texture::RGBA, 1, 1, false, false, false));
    ASSERT_TRUE(CopyImageToTextureLevel(&image, texture.get(), 0));
    // The first value lands in the red byte, unlike Colour, which begins with blue. Alpha is
    // filled in as 0xFF.
    EXPECT_EQ(Pixel32(Renderer(texture.get()), 0, 0, 0), 0xFF102030u);
}

TEST_F(TextureTest, Image2TextureReportsFailuresAndLeavesNoTexture)
{
    auto image = MakeRGBA32(4, 4, Pattern);
    {
        // Each block has a capture of its own, so a message from one failure cannot satisfy the
        // next check.
        test::DebugOutputCapture output;
        Behaviour().refused = {Texture::DXT5};
        EXPECT_EQ(Image2Texture(Texture::DXT5, image.get(), false, false, 0), nullptr);
        EXPECT_TRUE(output.Contains("Unable to create the texture of the requested type."));
    }
    {
        test::DebugOutputCapture output;
        // Luminance is not refused, so creation works and the copy fails, as RGBA32 has no path
        // into it. The half-made texture must not be returned.
        EXPECT_EQ(Image2Texture(Texture::Luminance, image.get(), false, false, 0), nullptr);
        EXPECT_TRUE(output.Contains("Unable to update the texture."));
    }
    {
        test::DebugOutputCapture output;
        // Without a pixel format the copy fails again, this time with the mip chain requested.
        Behaviour().hasInfo = false;
        EXPECT_EQ(Image2Texture(Texture::RGB, image.get(), false, true, 0), nullptr);
        EXPECT_TRUE(output.Contains("Unable to update the texture."));
    }
}
