/*
 * Fills textures with known pixels on the model test device, reads them back and compares.
 * Texture2Image returns a new named image: a plain pixel level, an unchanged copy of all block
 * levels, or, when its last argument is 1, 3 or 5, a freshly compressed chain. ReadTextureLevel
 * instead fills an RGBA32 image that the caller has already created at the level's size.
 * Compressed results are checked by decoding them with squish and by running DXTC_DoCompression on
 * the same pixels.
 */
#include "ImageTestSupport.h"
#include "ModelTestDevice.h"
#include "dxtc/Dxtc.h"
#include "model/Texture.h"
#include "support/TestSupport.h"

#include <squish.h>

#include <cmath>
#include <cstring>
#include <vector>

using MathPrim::Colour;
using test::Behaviour;

namespace
{
// Adds nothing to the base; it only gives these tests a suite name of their own.
class ReadBackTest : public test::ModelDeviceTest
{
};

// Creates a texture and writes every level it has. The colour function is called with x + l, so
// each level holds a shifted picture and a read from the wrong level is noticed.
std::unique_ptr<Texture> Filled(u32 format, u32 w, u32 h, bool mip,
                                const std::function<Colour(u32, u32)>& colour = test::Pattern)
{
    std::unique_ptr<Texture> texture(Texture::Create(format, w, h, mip, false, false));
    for (u32 l = 0; l < texture->GetTexture()->GetMipCount(); ++l)
    {
        // The shorter side reaches 1 first and stays there: 256 x 1 has 32 x 1 at level 3, where a
        // bare shift would give height 0.
        const u32 lw = std::max(w >> l, 1u), lh = std::max(h >> l, 1u);
        auto image = test::MakeRGBA32(lw, lh, [&](u32 x, u32 y) { return colour(x + l, y); });
        EXPECT_TRUE(CopyImageToTextureLevel(image.get(), texture.get(), l));
    }
    return texture;
}

// Peak signal-to-noise ratio in dB over two buffers of equal size; higher means closer. If every
// byte is off by 8, the mean square error is 64 and the result is 10 * log10(65025 / 64), about
// 30.1.
double Psnr(const std::vector<u8>& a, const std::vector<u8>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    // Equal buffers would divide by zero, so they get a fixed high score.
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}
} // namespace

TEST_F(ReadBackTest, PixelLevelComesBackNamed)
{
    std::unique_ptr<Texture> texture = Filled(Texture::RGBA, 256, 128, true);
    texture->SetName("art/back");
    // Level 2 of 256 x 128 is 64 x 32. The last argument 0 asks for no compression.
    test::ImagePtr image(Texture2Image(texture.get(), 2, 0));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), 64u);
    EXPECT_EQ(image->GetHeight(), 32u);
    EXPECT_STREQ(image->GetName(), "art/back");
    // The shift of 2 is the one Filled applies at level 2.
    EXPECT_EQ(static_cast<Image_RGBA32*>(image.get())->GetPixel(5, 7), test::Pattern(5 + 2, 7));
}

TEST_F(ReadBackTest, BlockTexturesCopyEveryLevel)
{
    Image_DXT3 source;
    // Five levels take 16 down to 1: 16, 8, 4, 2, 1.
    source.SetMipMapCount(5);
    source.Create(16, 16, true);
    // Level l is filled with the byte l + 1, so no two levels can be mistaken for each other.
    for (u32 l = 0; l < 5; ++l)
        memset(source.GetLevelData(l), int(l + 1), source.GetLevelSize(l));
    std::unique_ptr<Texture> texture(Image2Texture(Texture::DXT3, &source, false, true, 0));
    ASSERT_NE(texture, nullptr);
    test::ImagePtr image(Texture2Image(texture.get(), 0, 0));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetImageType(), u32(IMAGETYPE_DXT3));
    ASSERT_EQ(image->GetMipMaps(), 5u);
    for (u32 l = 0; l < 5; ++l)
        EXPECT_EQ(memcmp(image->GetLevelData(l), source.GetLevelData(l), source.GetLevelSize(l)), 0) << l;
    // No name was set on the texture, so the image has none, not an empty string.
    EXPECT_EQ(image->GetName(), nullptr);

    test::AssertCapture asserts;
    // Block textures are copied as a whole chain, so any start level but 0 asserts and gives null.
    EXPECT_EQ(Texture2Image(texture.get(), 1, 0), nullptr);
    EXPECT_TRUE(asserts.Saw("mipLevel == 0"));
}

TEST_F(ReadBackTest, MissingLevelsAndTexturesAreRefused)
{
    std::unique_ptr<Texture> texture = Filled(Texture::RGB, 256, 1, true);
    // 256 is 2 to the 8th, which makes levels 0 to 8; level 9 is the first one missing.
    ASSERT_EQ(texture->GetTexture()->GetMipCount(), 9u);
    test::DebugOutputCapture output;
    EXPECT_EQ(Texture2Image(texture.get(), 9, 0), nullptr);
    EXPECT_TRUE(output.Contains("Mip level doesn't exist in Texture2Image()"));
    // A Texture without a device texture is reported like an unsupported format and gives null.
    Texture empty(nullptr);
    EXPECT_EQ(Texture2Image(&empty, 0, 0), nullptr);
    EXPECT_TRUE(output.Contains("Unable to handle non-RGBA textures"));
}

TEST_F(ReadBackTest, CompressionBuildsTheWholeChain)
{
    // Created with a single level, so the six smaller levels of the result must come from the
    // compression itself.
    std::unique_ptr<Texture> texture =
        Filled(Texture::RGBA, 64, 16, false,
               [](u32 x, u32 y) {
                   return Colour{u8(x * 4), u8(y * 16), u8(128 + (x ^ y)), u8(255 - x)};
               });
    test::ImagePtr image(Texture2Image(texture.get(), 0, 5));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetImageType(), u32(IMAGETYPE_DXT5));
    // 64, 32, 16, 8, 4, 2, 1: the longer side decides the count.
    ASSERT_EQ(image->GetMipMaps(), 7u);
    // DXT5 stores 16 bytes per 4 x 4 block. 64 x 16 is 16 by 4 blocks, level 2 at 16 x 4 is 4 by
    // 1, and the single texel of level 6 still takes a whole block.
    EXPECT_EQ(image->GetLevelSize(0), 16u * 4 * 16);
    EXPECT_EQ(image->GetLevelSize(2), 16u * 4 * 1);
    EXPECT_EQ(image->GetLevelSize(6), 16u);

    // Decoded pixels against the source within a stated tolerance: above 30 dB.
    std::vector<u8> decoded(64 * 16 * 4), source(64 * 16 * 4);
    squish::DecompressImage(decoded.data(), 64, 16, image->GetLevelData(0), squish::kDxt5);
    auto reference =
        test::MakeRGBA32(64, 16,
                         [](u32 x, u32 y) {
                             return Colour{u8(x * 4), u8(y * 16), u8(128 + (x ^ y)), u8(255 - x)};
                         });
    // squish writes r, g, b, a, while Colour begins with b, so the channels are copied by name and
    // not as raw memory.
    for (u32 i = 0; i < 64 * 16; ++i)
    {
        const Colour c = reference->GetPixels()[i];
        source[4 * i] = c.r;
        source[4 * i + 1] = c.g;
        source[4 * i + 2] = c.b;
        source[4 * i + 3] = c.a;
    }
    EXPECT_GT(Psnr(source, decoded), 30.0);
}

TEST_F(ReadBackTest, CompressedLevelsAreTheCompressorsBlocksExactly)
{
    const auto colour = [](u32 x, u32 y) {
        // Alpha is 0 in the left eight columns and 255 elsewhere, which gives the one-bit mode
        // real transparency. Large products wrap, 31 * 9 = 279 to 23, which does no harm in an
        // exact comparison.
        return Colour{u8(x * 9), u8(y * 5 + x), u8(x ^ y), u8(x < 8 ? 0 : 255)};
    };
    struct Case
    {
        u32 format, compress, mode;
    };
    // The first two cases both ask for compression 1; the texture's format decides whether the
    // one-bit mode is used.
    const Case cases[] = {{Texture::RGBA, 1, DXTC_DXT1},
                          {Texture::RGBAmask, 1, DXTC_DXT1_OneBit},
                          {Texture::RGBA, 3, DXTC_DXT3},
                          {Texture::RGBA, 5, DXTC_DXT5}};
    for (const Case& c : cases)
    {
        std::unique_ptr<Texture> texture = Filled(c.format, 32, 16, false, colour);
        test::ImagePtr image(Texture2Image(texture.get(), 0, c.compress));
        ASSERT_NE(image, nullptr) << c.compress;
        ASSERT_EQ(image->GetMipMaps(), 6u);
        // The compressor run on the same level into cleared buffers of its own.
        void* data = nullptr;
        u32 pitch = 0;
        sp::Texture* device = texture->GetTexture();
        // The compressor reads straight from the locked level, so the lock is held until it has
        // finished.
        ASSERT_TRUE(device->Lock(&data, &pitch, sp::LOCK_Read, 0, 0, 0, sp::WholeLevel, sp::WholeLevel, 0));
        std::vector<std::vector<u8>> expected(6);
        std::vector<DXTCLevel> levels(6);
        for (u32 l = 0; l < 6; ++l)
        {
            expected[l].assign(image->GetLevelSize(l), 0);
            // The levels point into the expected buffers. All six vectors exist beforehand, so
            // filling a later one does not move an earlier one.
            levels[l] = {u32(expected[l].size()), expected[l].data()};
        }
        const int mask = c.mode == DXTC_DXT1_OneBit ? 1 : 0;
        // A return of 0 means failure.
        ASSERT_NE(DXTC_DoCompression(data, 32, 16, pitch, u32(mask), levels.data(), 6, c.mode), 0);
        device->Unlock(0);
        for (u32 l = 0; l < 6; ++l)
            EXPECT_EQ(memcmp(image->GetLevelData(l), expected[l].data(), expected[l].size()), 0)
                << c.compress << " level " << l;
    }
}

TEST_F(ReadBackTest, OneBitMaskTexturesCompressWithTransparentTexels)
{
    // The left 4 x 4 blocks are fully transparent and the right ones fully opaque.
    std::unique_ptr<Texture> texture = Filled(Texture::RGBAmask, 8, 8, false,
                                              [](u32 x, u32) {
                                                  return Colour{200, 100, 50, u8(x < 4 ? 0 : 255)};
                                              });
    test::ImagePtr image(Texture2Image(texture.get(), 0, 1));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetImageType(), u32(IMAGETYPE_DXT1));
    u8 rgba[64 * 4];
    squish::DecompressImage(rgba, 8, 8, image->GetLevelData(0), squish::kDxt1);
    EXPECT_EQ(rgba[3], 0) << "transparent where alpha was 0";
    // Alpha of pixel 5 in the first row, which lies in the second block.
    EXPECT_EQ(rgba[4 * 5 + 3], 255);

    // Same pixels, but the RGB format must come out opaque.
    std::unique_ptr<Texture> rgb = Filled(Texture::RGB, 8, 8, false,
                                          [](u32 x, u32) {
                                              return Colour{200, 100, 50, u8(x < 4 ? 0 : 255)};
                                          });
    test::ImagePtr opaque(Texture2Image(rgb.get(), 0, 1));
    squish::DecompressImage(rgba, 8, 8, opaque->GetLevelData(0), squish::kDxt1);
    EXPECT_EQ(rgba[3], 255) << "an RGB texture ignores its alpha";
}

TEST_F(ReadBackTest, PaletteTexturesReadTheirColours)
{
    auto image = test::MakePalette(4, 4);
    std::unique_ptr<Texture> texture(Image2Texture(Texture::Palette, image.get(), false, false, 0));
    ASSERT_NE(texture, nullptr);
    // Creation can fall back to another format, so this makes sure a palette is really being read.
    ASSERT_EQ(texture->GetTexture()->GetFormat(), u32(Texture::Palette));
    Image_RGBA32 out;
    // The read takes its size from this image, so it must be created first.
    out.Create(4, 4, true);
    ASSERT_TRUE(ReadTextureLevel(texture.get(), &out, 0));
    for (u32 i = 0; i < 16; ++i)
        EXPECT_EQ(out.GetPixels()[i], image->GetPalette()[image->GetPixels()[i]]);
}

TEST_F(ReadBackTest, PackedFormatsExpandToEightBits)
{
    Behaviour().useInfo = true;
    // Four bits per channel. The setting must be in place before the texture is created.
    Behaviour().info = test::PackedInfo(16, 4, 4, 4, 4);
    auto image = test::MakeRGBA32(2, 2, [](u32, u32) { return Colour{0x20, 0x40, 0xFF, 0x80}; });
    std::unique_ptr<Texture> texture(Image2Texture(Texture::RGBA, image.get(), false, false, 0));
    Image_RGBA32 out;
    out.Create(2, 2, true);
    ASSERT_TRUE(ReadTextureLevel(texture.get(), &out, 0));
    // 0xFF keeps its top four bits and returns as 0xF0: the low bits are filled with zeros, not
    // with a copy of the high ones. The other values have no low bits to lose.
    EXPECT_EQ(out.GetPixels()[3], (Colour{0x20, 0x40, 0xF0, 0x80}));

    Behaviour().info = test::PackedInfo(24, 8, 8, 8, 0);
    std::unique_ptr<Texture> rgb24(Image2Texture(Texture::RGB, image.get(), false, false, 0));
    ASSERT_TRUE(ReadTextureLevel(rgb24.get(), &out, 0));
    // With no alpha bits stored, the source's 0x80 is lost and the pixel reads as opaque.
    EXPECT_EQ(out.GetPixels()[0], (Colour{0x20, 0x40, 0xFF, 0xFF}));
}

TEST_F(ReadBackTest, ReadLevelRefusals)
{
    test::AssertCapture asserts;
    std::unique_ptr<Texture> texture = Filled(Texture::RGBA, 4, 4, false);
    Image_8Bit grey;
    grey.Create(4, 4, true);
    EXPECT_FALSE(ReadTextureLevel(texture.get(), &grey, 0));
    EXPECT_TRUE(asserts.Saw("pImageTemp->GetImageType() == IMAGETYPE_RGBA32"));
    // Never created, so both sides are 0.
    Image_RGBA32 empty;
    EXPECT_FALSE(ReadTextureLevel(texture.get(), &empty, 0));
    EXPECT_TRUE(asserts.Saw("(width != 0) && (height != 0)"));
    Image_RGBA32 tooBig;
    tooBig.Create(8, 8, true);
    // 8 x 8 does not match the 4 x 4 level.
    EXPECT_FALSE(ReadTextureLevel(texture.get(), &tooBig, 0));
}
