/*
 * Checks image conversion, mipmap creation, rescaling and reduction to a palette on pictures small
 * enough to work out by hand. Most tests fill a source image, run one operation and compare the
 * result with bytes or colours computed beforehand. Image pointers that come back from
 * ConvertImage and CreateMipMap are owned by the caller, so the tests wrap them in ImagePtr.
 * Unsupported input is checked through a null or false result and the debug output. Colour values
 * are written in the order blue, green, red, alpha, which matters when reading the expected
 * numbers.
 */
#include "model/ImageConvert.h"
#include "ImageTestSupport.h"
#include "model/Palettize.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using MathPrim::Colour;
using test::MakeRGBA32;
using test::Pattern;

TEST(ImageConvert, SameTypeGivesAnIdenticalCopy)
{
    auto src = MakeRGBA32(3, 2, Pattern);
    test::ImagePtr copy(ConvertImage(IMAGETYPE_RGBA32, src.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetImageType(), u32(IMAGETYPE_RGBA32));
    EXPECT_EQ(memcmp(copy->GetData(), src->GetData(), 24), 0);

    auto pal = test::MakePalette(4, 4);
    test::ImagePtr palCopy(ConvertImage(IMAGETYPE_PALETTE, pal.get()));
    auto* p = static_cast<Image_Palette*>(palCopy.get());
    // 16 index bytes, then 256 palette entries of 4 bytes. Both parts have to be copied, since an
    // index means nothing without its palette.
    EXPECT_EQ(memcmp(p->GetData(), pal->GetData(), 16), 0);
    EXPECT_EQ(memcmp(p->GetPalette(), pal->GetPalette(), 1024), 0);
}

TEST(ImageConvert, SameTypeCopyOfABlockImageKeepsEveryLevel)
{
    Image_DXT1 src;
    src.SetMipMapCount(3);
    src.Create(8, 8, true);
    for (u32 l = 0; l < 3; ++l)
        memset(src.GetLevelData(l), int(l + 7), src.GetLevelSize(l));
    test::ImagePtr copy(ConvertImage(IMAGETYPE_DXT1, &src));
    ASSERT_EQ(copy->GetMipMaps(), 3u);
    // Level 2 was filled with 2 + 7 = 9, so its first byte shows that the smallest level was
    // copied as well.
    EXPECT_EQ(copy->GetLevelData(2)[0], 9);
}

TEST(ImageConvert, PixelConversions)
{
    Image_8Bit grey;
    grey.Create(1, 1, true);
    grey.GetPixels()[0] = 0x80;
    test::ImagePtr a(ConvertImage(IMAGETYPE_RGBA32, &grey));
    // The single grey value goes into all three colour channels, and alpha becomes opaque.
    EXPECT_EQ(static_cast<Image_RGBA32*>(a.get())->GetPixels()[0], (Colour{0x80, 0x80, 0x80, 0xFF}));

    Image_RGB888 rgb;
    rgb.Create(1, 1, true);
    rgb.GetPixels()[0] = {0x10, 0x20, 0x30};
    test::ImagePtr b(ConvertImage(IMAGETYPE_RGBA32, &rgb));
    // RGB888 lies in memory as red, green, blue, while RGBA32 starts with blue, so the three bytes
    // come out reversed and an opaque alpha follows.
    EXPECT_EQ(memcmp(b->GetData(), "\x30\x20\x10\xFF", 4), 0);

    auto rgba = MakeRGBA32(1, 1, [](u32, u32) { return Colour{0x20, 0x40, 0xFF, 0x80}; });
    test::ImagePtr c(ConvertImage(IMAGETYPE_RGBA4444, rgba.get()));
    // Each channel keeps its upper four bits, packed as alpha, red, green, blue from the top:
    // 0x80, 0xFF, 0x40 and 0x20 give 8, F, 4 and 2.
    EXPECT_EQ(static_cast<Image_RGBA4444*>(c.get())->GetPixels()[0].value, 0x8F42);
    test::ImagePtr d(ConvertImage(IMAGETYPE_RGB888, rgba.get()));
    EXPECT_EQ(memcmp(d->GetData(), "\xFF\x40\x20", 3), 0);

    auto pal = test::MakePalette(2, 2);
    test::ImagePtr e(ConvertImage(IMAGETYPE_RGBA32, pal.get()));
    EXPECT_EQ(static_cast<Image_RGBA32*>(e.get())->GetPixels()[1], pal->GetPalette()[pal->GetPixels()[1]]);
    test::ImagePtr f(ConvertImage(IMAGETYPE_8BIT, pal.get()));
    EXPECT_EQ(memcmp(f->GetData(), pal->GetData(), 4), 0) << "indices copied as grey values";
}

TEST(ImageConvert, UnsupportedConversionsGiveNullOrAreFatal)
{
    auto rgba = MakeRGBA32(2, 2, Pattern);
    // This pair and the grey to palette one below just return null; the pairs in the table also
    // print a message and trap.
    EXPECT_EQ(ConvertImage(IMAGETYPE_8BIT, rgba.get()), nullptr);
    Image_8Bit grey;
    grey.Create(2, 2, true);
    EXPECT_EQ(ConvertImage(IMAGETYPE_PALETTE, &grey), nullptr);
    struct Case
    {
        u32 target;
        u32 source;
        const char* message;
    };
    const Case cases[] = {
        {IMAGETYPE_RGBA32, IMAGETYPE_RGB565, "TBD"},
        {IMAGETYPE_RGBA32, IMAGETYPE_DXT1, "Conversion not handled"},
        {IMAGETYPE_RGB888, IMAGETYPE_8BIT, "Conversion not handled"},
        {IMAGETYPE_RGB565, IMAGETYPE_RGBA32, "Conversion not handled"},
        {IMAGETYPE_DXT5, IMAGETYPE_RGBA32, "Conversion not handled"},
    };
    for (const Case& c : cases)
    {
        test::DebugOutputCapture output;
        // Has to exist before the conversion runs, so that the trap of the fatal exit is counted
        // and the loop can go on.
        test::TrapCounter traps;
        // The source is never given a size or pixels; the pair of types alone must lead to the
        // refusal.
        test::ImagePtr source(CreateImage(c.source));
        EXPECT_EQ(ConvertImage(c.target, source.get()), nullptr);
        EXPECT_TRUE(output.Contains(c.message)) << c.target << " from " << c.source;
        EXPECT_GE(traps.Count(), 1u) << "the fatal exit traps";
    }
}

TEST(ImageConvert, MipMapAveragesTwoByTwoTruncating)
{
    auto src = MakeRGBA32(2, 2,
                          [](u32 x, u32 y)
                          {
                              const u8 v = (x == 0 && y == 0) ? 1 : 2;
                              return Colour{v, v, v, v};
                          });
    test::ImagePtr mip(CreateMipMap(src.get()));
    ASSERT_EQ(mip->GetWidth(), 1u);
    ASSERT_EQ(mip->GetHeight(), 1u);
    // The sum is 1 + 2 + 2 + 2 = 7, and 7 / 4 is cut down to 1, where rounding would give 2.
    EXPECT_EQ(static_cast<Image_RGBA32*>(mip.get())->GetPixels()[0], (Colour{1, 1, 1, 1}));
}

TEST(ImageConvert, PaletteMipTakesTheLowestNearestEntry)
{
    Image_Palette src;
    src.Create(2, 2, true);
    // The filler colour is far from the average, so only entries 3 and 7 compete. Both differ from
    // 15 by 5 in each colour channel, and the lower index must win.
    for (u32 i = 0; i < 256; ++i)
        src.GetPalette()[i] = {200, 200, 200, 200};
    src.GetPalette()[3] = {10, 10, 10, 255};
    src.GetPalette()[7] = {20, 20, 20, 255};
    const u8 indices[4] = {3, 7, 3, 7}; // average 15: as near to 3 as to 7
    memcpy(src.GetData(), indices, 4);
    test::ImagePtr mip(CreateMipMap(&src));
    auto* m = static_cast<Image_Palette*>(mip.get());
    EXPECT_EQ(m->GetPixels()[0], 3);
    EXPECT_EQ(memcmp(m->GetPalette(), src.GetPalette(), 1024), 0);
}

TEST(ImageConvert, MipMapRefusals)
{
    {
        test::DebugOutputCapture output;
        // A width of 5 cannot be split into pairs, and one odd side is enough for a refusal.
        auto odd = MakeRGBA32(5, 4, Pattern);
        EXPECT_EQ(CreateMipMap(odd.get()), nullptr);
        EXPECT_TRUE(output.Contains("CreateMipMap only handles images with even width & height"));
    }
    {
        test::DebugOutputCapture output;
        Image_8Bit grey;
        grey.Create(2, 2, true);
        EXPECT_EQ(CreateMipMap(&grey), nullptr);
        EXPECT_TRUE(output.Contains("CreateMipMap: Unsupported image type"));
        // The in-place version has its own message and takes only RGBA32, so palette images, which
        // CreateMipMap accepts, are outside its range.
        CreateMipMapInPlace(&grey);
        EXPECT_TRUE(output.Contains("CreateMipMap only handles IMAGETYPE_RGBA32"));
    }
}

TEST(ImageConvert, MipMapInPlaceKeepsTheArrayAndTheSourceSize)
{
    auto image = MakeRGBA32(4, 4, Pattern);
    // A second copy of the picture is needed because the in-place call overwrites its own source.
    auto reference = MakeRGBA32(4, 4, Pattern);
    test::ImagePtr expected(CreateMipMap(reference.get()));
    MathPrim::Colour* array = image->GetPixels();
    CreateMipMapInPlace(image.get());
    EXPECT_EQ(image->GetPixels(), array);
    // The two sixteens mean different things. The pixel count still describes the original 4 x 4
    // array, while the data size is the new picture's 2 x 2 pixels of 4 bytes. Code that loops
    // over the shrunken picture must not use the pixel count.
    EXPECT_EQ(image->GetPixelCount(), 16u);
    EXPECT_EQ(image->GetWidth(), 2u);
    EXPECT_EQ(image->GetDataSize(), 16u);
    EXPECT_EQ(memcmp(image->GetData(), expected->GetData(), 16), 0);
    u32 sw, sh;
    image->GetSourceSize(sw, sh);
    EXPECT_EQ(sw, 4u);
}

TEST(ImageConvert, RescaleToTheSameSizeBlursWithTheBellKernel)
{
    // One row: each pixel gets 0.125, 0.75 and 0.125 of its neighbours, mirrored at the edges.
    const u8 values[4] = {0, 80, 160, 240};
    auto src = MakeRGBA32(4, 1, [&](u32 x, u32) { return Colour{values[x], values[x], values[x], 255}; });
    Image_RGBA32 dst;
    dst.Create(4, 1, true);
    ASSERT_TRUE(RescaleImage(src.get(), &dst));
    // Vertically the one row mirrors onto itself: 0.125 + 0.75 + 0.125 = 1.
    EXPECT_EQ(dst.GetPixels()[0].b, u8(0.125 * 80 + 0.75 * 0 + 0.125 * 80));
    EXPECT_EQ(dst.GetPixels()[1].b, u8(0.125 * 0 + 0.75 * 80 + 0.125 * 160));
    // The edges mirror differently. Left of pixel 0 comes pixel 1, so the edge is not repeated: 10
    // + 0 + 10 = 20. Right of pixel 3 comes pixel 3 again: 20 + 180 + 30 = 230.
    EXPECT_EQ(dst.GetPixels()[3].b, u8(0.125 * 160 + 0.75 * 240 + 0.125 * 240));
    EXPECT_EQ(dst.GetPixels()[2].a, 255);

    auto constant = MakeRGBA32(7, 5, [](u32, u32) { return Colour{9, 99, 199, 255}; });
    Image_RGBA32 same;
    same.Create(7, 5, true);
    ASSERT_TRUE(RescaleImage(constant.get(), &same));
    // An exact match is possible because 0.125, 0.75 and 0.125 have exact binary forms and add up
    // to 1, so truncation loses nothing.
    EXPECT_EQ(memcmp(same.GetData(), constant->GetData(), same.GetDataSize()), 0)
        << "a constant image stays constant";
    Image_RGBA32 bigger;
    bigger.Create(13, 9, true);
    ASSERT_TRUE(RescaleImage(constant.get(), &bigger));
    std::set<u32> seen;
    for (u32 i = 0; i < bigger.GetPixelCount(); ++i)
    {
        u32 v;
        memcpy(&v, &bigger.GetPixels()[i], 4);
        seen.insert(v);
    }
    // Upscaled weights sum to 1 but for rounding, which each pass's truncation may turn into one
    // step less.
    for (u32 v : seen)
    {
        // Blue is the lowest byte of the copied value on a little-endian host, and green is the
        // next.
        EXPECT_NEAR(int(v & 0xFF), 9, 2);
        EXPECT_NEAR(int((v >> 8) & 0xFF), 99, 2);
    }
}

TEST(ImageConvert, RescaleDownUsesTheWiderReach)
{
    // 4 to 2: centre i / 0.5, reach 3, weights kernel(d / 2) / 2; a constant row of 100 gets
    // 100 x the weight sum over j = -3 .. 3 for i = 0 (mirrored indices).
    auto src = MakeRGBA32(4, 4, [](u32, u32) { return Colour{100, 100, 100, 100}; });
    Image_RGBA32 dst;
    dst.Create(2, 2, true);
    ASSERT_TRUE(RescaleImage(src.get(), &dst));
    // Works out the kernel weights separately from the code under test. The distances 0, 0.5, 1
    // and 1.5 weigh 0.75, 0.5, 0.125 and 0, so the sum is (0.75 + 2 * 0.5 + 2 * 0.125) / 2 = 1.
    double sum = 0;
    for (int j = -3; j <= 3; ++j)
    {
        const double x = std::abs(j) / 2.0;
        sum += (x < 0.5 ? 0.75 - x * x : x < 1.5 ? 0.5 * (x - 1.5) * (x - 1.5) : 0.0) / 2;
    }
    // The first pass is cut to a byte before the second one uses it, so the expected value must be
    // truncated twice in the same order.
    const u8 horizontal = u8(100 * sum);
    EXPECT_EQ(dst.GetPixels()[0].g, u8(horizontal * sum));
}

TEST(ImageConvert, RescaleOfOtherTypesIsFatal)
{
    test::DebugOutputCapture output;
    Image_8Bit grey;
    Image_RGBA32 dst;
    // Neither image has been created, so the type of the source has to be checked before any pixel
    // is touched.
    EXPECT_FALSE(RescaleImage(&grey, &dst));
    EXPECT_TRUE(output.Contains("Rescale not handled"));
}

// Quantisation.

TEST(Palettize, ThreeColoursGiveThreeExactEntries)
{
    // The third colour differs from the first only in alpha, so the three stay apart only if alpha
    // counts as a channel like the others.
    const Colour colours[3] = {{10, 20, 30, 255}, {200, 20, 30, 255}, {10, 20, 30, 0}};
    auto src = MakeRGBA32(3, 3, [&](u32 x, u32 y) { return colours[(x + y) % 3]; });
    Image_Palette dst;
    // The destination was not created beforehand; the call gives it its size as well as its
    // palette.
    Palettize::PalettizeRGBA32(src.get(), &dst, 256);
    std::set<u32> entries;
    for (u32 i = 0; i < 9; ++i)
    {
        const u8 index = dst.GetPixels()[i];
        EXPECT_LT(index, 3);
        EXPECT_EQ(dst.GetPalette()[index], src->GetPixels()[i]);
    }
    // The first split is on alpha (the later channel wins a tie of extents 190 and 255? no: 255).
    EXPECT_EQ(dst.GetPalette()[0].a, 0);
}

TEST(Palettize, OneColourAndOneBox)
{
    auto src = MakeRGBA32(4, 2, [](u32, u32) { return Colour{1, 2, 3, 4}; });
    Image_Palette dst;
    Palettize::PalettizeRGBA32(src.get(), &dst, 256);
    EXPECT_EQ(dst.GetPalette()[0], (Colour{1, 2, 3, 4}));
    for (u32 i = 0; i < 8; ++i)
        EXPECT_EQ(dst.GetPixels()[i], 0);

    auto two = MakeRGBA32(2, 1, [](u32 x, u32) { return Colour{u8(x ? 200 : 0), 0, 0, 255}; });
    Palettize::PalettizeRGBA32(two.get(), &dst, 1);
    // With a limit of one entry both colours share a box, whose entry is their average: (0 + 200)
    // / 2 = 100.
    EXPECT_EQ(dst.GetPalette()[0], (Colour{100, 0, 0, 255}));
    EXPECT_EQ(dst.GetPixels()[1], 0);
}

TEST(Palettize, SplitsAtTheMiddleOfTheWidestChannel)
{
    auto src = MakeRGBA32(2, 1, [](u32 x, u32) { return Colour{5, u8(x ? 20 : 10), 5, 255}; });
    Image_Palette dst;
    Palettize::PalettizeRGBA32(src.get(), &dst, 256);
    // Green is the only channel that varies, so the split falls between 10 and 20, and the lower
    // half gets the lower index.
    EXPECT_EQ(dst.GetPalette()[0].g, 10);
    EXPECT_EQ(dst.GetPalette()[1].g, 20);

    // The same split on alpha alone, again with the lower half first, so the pixel with alpha 255
    // gets index 1.
    auto alpha = MakeRGBA32(2, 1, [](u32 x, u32) { return Colour{5, 5, 5, u8(x ? 255 : 0)}; });
    Palettize::PalettizeRGBA32(alpha.get(), &dst, 256);
    EXPECT_EQ(dst.GetPalette()[0].a, 0);
    EXPECT_EQ(dst.GetPalette()[1].a, 255);
    EXPECT_EQ(dst.GetPixels()[1], 1);
}

TEST(Palettize, ColoursCountOnceHoweverManyPixelsShareThem)
{
    auto src = MakeRGBA32(100, 1,
                          [](u32 x, u32) {
                              return x == 50 ? Colour{255, 0, 0, 255} : Colour{0, 0, 0, 255};
                          });
    Image_Palette dst;
    Palettize::PalettizeRGBA32(src.get(), &dst, 256);
    // One pixel in a hundred still gets an entry of its own. It comes second because its first
    // channel is 255 and the split puts the lower values first.
    EXPECT_EQ(dst.GetPixels()[50], 1);
    EXPECT_EQ(dst.GetPixels()[0], 0);
    EXPECT_EQ(dst.GetPalette()[2], (Colour{0, 0, 0, 0})) << "unused entries are cleared";
}

TEST(Palettize, ManyColoursAreReducedToTheLimit)
{
    auto src = MakeRGBA32(64, 64, Pattern);
    test::ImagePtr pal(ConvertImage(IMAGETYPE_PALETTE, src.get()));
    ASSERT_NE(pal, nullptr);
    auto* p = static_cast<Image_Palette*>(pal.get());
    // Largest error of any pixel, summed over its four channels. The limit of 200 is loose against
    // a possible 4 * 255 = 1020, so it catches wrong indices and not small losses of quality.
    u32 worst = 0;
    for (u32 i = 0; i < 64 * 64; ++i)
    {
        const Colour a = src->GetPixels()[i], b = p->GetPalette()[p->GetPixels()[i]];
        worst = std::max<u32>(worst, std::abs(a.b - b.b) + std::abs(a.g - b.g) + std::abs(a.r - b.r) +
                                         std::abs(a.a - b.a));
    }
    EXPECT_LT(worst, 200u);

    Image_RGB888 rgb;
    rgb.Create(2, 1, true);
    rgb.GetPixels()[0] = {1, 2, 3};
    rgb.GetPixels()[1] = {4, 5, 6};
    test::ImagePtr fromRgb(ConvertImage(IMAGETYPE_PALETTE, &rgb));
    // Looks up the second pixel through its index, so the test does not depend on the order of the
    // entries. Red 4 and blue 6 change places because a palette colour starts with blue.
    EXPECT_EQ(static_cast<Image_Palette*>(fromRgb.get())->GetPalette()[fromRgb->GetData()[1]],
              (Colour{6, 5, 4, 255}));
}
