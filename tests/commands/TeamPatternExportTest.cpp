/*
 * Checks how a texture and the layer pictures beside it become a team-colour pattern, and what is
 * reported when a picture is missing, misshapen or of the wrong kind. The fixture writes small
 * pictures into a temporary folder, loads them through the "TOOL" alias, and compares masks, badge
 * and banner areas, the dirt image and the exact messages. Expected values come from the same (x,
 * y) formulas that painted the pictures. Other tests call the copying and marker-finding functions
 * directly on images in memory, and one saves a pattern and reads it back.
 */
#include "commands/TeamPatternExport.h"
#include "core/NameShown.h"

#include "commands/TgaFiles.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHDRaw.h"
#include "max/MaxScript.h"
#include "model/Image.h"
#include "model/TeamColourPattern.h"
#include "modelfiles/PatternLoad.h"
#include "support/TempFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using TeamColour::Pattern;

namespace
{
// The size leaves little room for the marked areas: a 64 x 64 badge fits with its marker at most
// at x 6, y 36, and a 64 x 96 banner at most at x 6, y 4.
constexpr u32 W = 70, H = 100;

// A source folder with the texture "metal" (70 x 100) and whichever layer images a test paints.
class TeamPattern : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The loader is given "TOOL:" paths, so the alias must stand before any load; the pictures
        // themselves are written by plain disk path.
        ASSERT_TRUE(FilePath::AddAlias("TOOL", "HD", 99, new FilePathHDRaw(false)));
        test::WriteTga(F("metal.tga"), W, H,
                       [](u32 x, u32 y) {
                           // The alpha runs from 200 at the top left down to 200 - 69 - 99 = 32,
                           // so it never wraps, and it differs from the layers' formula, which
                           // tells the two sources apart.
                           return MathPrim::Colour{1, 2, 3, u8(200 - x - y)};
                       });
    }
    // The alias outlives the fixture object, so it is taken away here; the next test's SetUp adds
    // the same name again and asserts that this works.
    void TearDown() override { FilePath::RemoveAlias("TOOL", "HD"); }

    std::string F(const std::string& name) const { return m_temp.File(name); }
    std::string Texture() const { return "TOOL:" + F("metal.tga"); }
    // The file name joins texture, scheme and layer, as in metal_default_trim.tga, and must agree
    // with the names passed in Load(). Tests paint a layer a second time to replace its picture.
    // The size and depth can be set off the texture's to provoke errors.
    void Paint(const char* layer, const test::PixelAt& pixels, u32 w = W, u32 h = H, u32 bits = 32)
    {
        test::WriteTga(F(std::string("metal_default_") + layer + ".tga"), w, h, pixels, bits);
    }
    std::unique_ptr<Pattern> Load() { return LoadTeamPattern(Texture().c_str(), "default"); }
    // The runtime error the load raises, or "" when it raises none.
    std::string LoadError()
    {
        // A load that returns null without throwing also gives "", so an empty result means no
        // error, not that a pattern was made.
        try
        {
            Load();
        }
        catch (const std::runtime_error& e)
        {
            return e.what();
        }
        return "";
    }
    std::string LayerPath(const char* layer) const
    {
        return "TOOL:" + F(std::string("metal_default_") + layer + ".tga");
    }
    // The layer's file as messages name it: without the alias.
    // A layer's file as messages name it, shown as every name is.
    std::string Shown(const char* layer) const
    {
        return NameWithEscapes(F(std::string("metal_default_") + layer + ".tga"));
    }

    test::TempFolder m_temp;
};

// Expects the mask LayerPixels(alpha) paints on a W x H picture, row by row. The sum wraps at 256:
// with alpha 200, the last pixel (69, 99) is 200 + 69 + 1584 = 1853, kept as 61. The assertions
// end this function at the first wrong pixel, but the calling test goes on.
void ExpectMask(const Pattern& pattern, int layer, u8 alpha)
{
    const u8* mask = pattern.GetLayer(layer);
    ASSERT_NE(mask, nullptr) << layer;
    for (u32 y = 0; y < H; ++y)
        for (u32 x = 0; x < W; ++x)
            ASSERT_EQ(mask[y * W + x], u8(alpha + x + 16 * y)) << layer << " at " << x << "," << y;
}

TEST_F(TeamPattern, GathersEveryLayerTheDirtImageAndTheMarkedAreas)
{
    // The order matters: the position in this array is used below as the layer's index in the
    // pattern.
    const char* layers[] = {"primary", "secondary", "trim", "weapons", "eyes", "dirt"};
    for (int i = 0; i < 6; ++i)
        Paint(layers[i], test::LayerPixels(u8(40 * i)));
    Paint("badge", test::MarkedPixels(5, 7));
    // The banner touches both far edges: 6 + 64 = 70 and 4 + 96 = 100.
    Paint("banner", test::MarkedPixels(6, 4));
    // The capture is set up before the load so that it can show the load wrote nothing to this
    // channel.
    test::ChannelCapture art('ART');

    std::unique_ptr<Pattern> pattern = Load();
    ASSERT_NE(pattern, nullptr);
    EXPECT_STREQ(pattern->GetSchemeName(), "default");
    EXPECT_EQ(pattern->GetWidth(), W);
    EXPECT_EQ(pattern->GetHeight(), H);
    // Index 5 is the dirt mask, which must hold the dirt file's own alpha even though the dirt
    // image below carries the texture's.
    for (int i = 0; i < 6; ++i)
        ExpectMask(*pattern, i, u8(40 * i));
    ASSERT_NE(pattern->GetBadgeRect(), nullptr);
    EXPECT_EQ(std::vector<f32>(pattern->GetBadgeRect(), pattern->GetBadgeRect() + 4),
              (std::vector<f32>{5, 7, 64, 64}));
    ASSERT_NE(pattern->GetBannerRect(), nullptr);
    EXPECT_EQ(std::vector<f32>(pattern->GetBannerRect(), pattern->GetBannerRect() + 4),
              (std::vector<f32>{6, 4, 64, 96}));
    // The dirt image keeps its colours and takes the texture's alpha.
    const Image* dirt = pattern->GetDirtImage();
    ASSERT_NE(dirt, nullptr);
    ASSERT_EQ(dirt->GetImageType(), u32(IMAGETYPE_RGBA32));
    const auto* pixels = reinterpret_cast<const MathPrim::Colour*>(dirt->GetData());
    // Pixel (2, 3) has alpha 200 - 2 - 3 = 195 from the texture; the dirt file's own alpha there
    // is 200 + 2 + 48 = 250, so a skipped alpha copy would show.
    EXPECT_EQ(pixels[3 * W + 2], (MathPrim::Colour{10, 20, 30, u8(200 - 2 - 3)}));
    EXPECT_STREQ(dirt->GetName(), LayerPath("dirt").c_str());
    EXPECT_TRUE(art.Lines().empty());
}

TEST_F(TeamPattern, MissingPrimaryOrDirtLayersAreReportedButTheOthersMakeAPattern)
{
    Paint("trim", test::LayerPixels(9));
    test::ChannelCapture art('ART');
    std::unique_ptr<Pattern> pattern = Load();
    ASSERT_NE(pattern, nullptr);
    ExpectMask(*pattern, Pattern::LAYER_TRIM, 9);
    EXPECT_EQ(pattern->GetLayer(Pattern::LAYER_PRIMARY), nullptr);
    EXPECT_EQ(pattern->GetBadgeRect(), nullptr);
    EXPECT_EQ(pattern->GetBannerRect(), nullptr);
    const std::string texture = NameWithEscapes(F("metal.tga"));
    // Dirt is reported twice, once as a mask layer and once as an image. The absent secondary,
    // weapons, eyes, badge and banner pictures add no line, and the comparison fixes the order as
    // well as the text.
    EXPECT_EQ(
        art.Lines(),
        (std::vector<std::string>{
            "Team Pattern Export -- Unable to find 'default' primary team colour layer for '" + texture +
                "'!",
            "Team Pattern Export -- Unable to find 'default' dirt team colour layer for '" + texture + "'!",
            "Team Pattern Export -- Unable to find 'default' dirt team colour image for '" + texture +
                "'!"}));
}

TEST_F(TeamPattern, NoLayerOrNoTextureGivesNoPattern)
{
    // Badge and banner images alone are no layers.
    Paint("badge", test::MarkedPixels(1, 1));
    EXPECT_EQ(Load(), nullptr);
    Paint("primary", test::LayerPixels(0));
    // No picture is painted under the name "none" either. The load after it shows that the metal
    // texture with its primary layer alone is enough for a pattern.
    EXPECT_EQ(LoadTeamPattern(("TOOL:" + F("none.tga")).c_str(), "default"), nullptr);
    EXPECT_NE(Load(), nullptr);
}

TEST_F(TeamPattern, AnImageWithoutMarkerSetsNoBadge)
{
    Paint("primary", test::LayerPixels(0));
    // A marker needs both red and blue at 255; here blue is 0, so the picture loads without error
    // and the badge stays unset.
    Paint("badge", [](u32, u32) { return MathPrim::Colour{255, 255, 0, 255}; });
    std::unique_ptr<Pattern> pattern = Load();
    ASSERT_NE(pattern, nullptr);
    EXPECT_EQ(pattern->GetBadgeRect(), nullptr);
}

// Each step repairs the fault of the step before, so the next message can come only from the newly
// painted picture.
TEST_F(TeamPattern, LayerImagesOfTheWrongSizeOrKindAreErrors)
{
    Paint("primary", test::LayerPixels(0));
    // One row short of the texture is already a mismatch.
    Paint("weapons", test::LayerPixels(0), W, H - 1);
    // Each message is a line of its own and names the files without the "TOOL:" alias.
    EXPECT_EQ(LoadError(), "Merge: Layer '" + Shown("weapons") + "' does not match texture '" +
                               NameWithEscapes(F("metal.tga")) + "' dimensions!\n");
    Paint("weapons", test::LayerPixels(0));
    // A marker 10 pixels from the right edge leaves no room for the badge; the refusal says where
    // the marker is.
    Paint("badge", test::MarkedPixels(W - 10, 0));
    EXPECT_EQ(LoadError(), "Merge: Invalid Badge or Banner Coordinates for '" + Shown("badge") +
                               "'!  The area must fit completely inside the image!  Its marker pixel is at "
                               "x 60, y 0, so the 64 x 64 area reaches past the 70 x 100 image.\n");
    // The badge now ends exactly on both edges, 6 + 64 = 70 and 36 + 64 = 100, which is allowed,
    // so the error that follows is the banner's: 5 + 96 = 101 is one row too many.
    Paint("badge", test::MarkedPixels(W - 64, H - 64));
    Paint("banner", test::MarkedPixels(0, H - 95));
    EXPECT_EQ(LoadError(), "Merge: Invalid Badge or Banner Coordinates for '" + Shown("banner") +
                               "'!  The area must fit completely inside the image!  Its marker pixel is at "
                               "x 0, y 5, so the 64 x 96 area reaches past the 70 x 100 image.\n");
    Paint("banner", test::MarkedPixels(0, H - 96));
    EXPECT_EQ(LoadError(), "");
    // A layer file that is there but unreadable is not taken for a missing one, and says why.
    m_temp.Write("metal_default_eyes.tga", "not a picture");
    // The text is 13 bytes long and a TGA header takes 18, hence the 5 that are lacking.
    EXPECT_EQ(LoadError(), "Merge: Unable to load layer '" + Shown("eyes") +
                               "': the file is cut short: it lacks 5 of the 18 bytes it needs.\n");
    // For 16 bits the helper still writes three colour bytes a pixel; it is the depth stated in
    // the header that the reader refuses.
    Paint("eyes", test::LayerPixels(0), W, H, 16);
    EXPECT_EQ(LoadError(), "Merge: Unable to load layer '" + Shown("eyes") +
                               "': it has 16 bits a pixel, which is not read; save it uncompressed, 24 or "
                               "32 bits.\n");
}

// A mask layer saved without alpha reads as 255 everywhere: the pattern is made as before, with a
// warning that names the layer and what it does.
TEST_F(TeamPattern, ALayerWithoutAlphaIsAFullMaskWithAWarning)
{
    Paint("primary", test::LayerPixels(0));
    Paint("eyes", test::LayerPixels(0), W, H, 24);
    Paint("dirt", test::LayerPixels(0), W, H, 24);
    // The listener is emptied first because its whole text is compared below, so it may hold only
    // what this load says.
    ClearListener();
    std::unique_ptr<Pattern> pattern = Load();
    ASSERT_NE(pattern, nullptr);
    const u8* eyes = pattern->GetLayer(Pattern::LAYER_EYES);
    ASSERT_NE(eyes, nullptr);
    EXPECT_EQ(std::count(eyes, eyes + W * H, u8(255)), W * H);
    ExpectMask(*pattern, Pattern::LAYER_PRIMARY, 0);
    // The warnings come in layer order, eyes before dirt, each worded for what a full mask does in
    // that layer; primary has alpha and is not named.
    EXPECT_EQ(ListenerText(),
              "Merge: Warning: team-colour layer '" + Shown("eyes") +
                  "' has no alpha channel, so its mask is full everywhere: the whole texture takes the eyes "
                  "colour. Save it with 32 bits, the mask in its alpha.\n"
                  "Merge: Warning: team-colour layer '" +
                  Shown("dirt") +
                  "' has no alpha channel, so its mask is full everywhere: dirt covers the whole texture. "
                  "Save it with 32 bits, the mask in its alpha.\n");
    // Layers with alpha say nothing.
    Paint("eyes", test::LayerPixels(0));
    Paint("dirt", test::LayerPixels(0));
    ClearListener();
    ASSERT_NE(Load(), nullptr);
    EXPECT_EQ(ListenerText(), "");
}

// A grey-scale "BW" picture: the image reader gives it as 8-bit.
void WriteBw(const std::string& path, u32 width, u32 height)
{
    // The header is 512 bytes and its numbers go high byte first, unlike those of the TGA helper:
    // 474 is stored as 1, 218. One byte a pixel follows.
    std::string bytes(512, '\0');
    bytes[0] = char(474 >> 8);
    bytes[1] = char(474 & 0xFF);
    bytes[6] = char(width >> 8);
    bytes[7] = char(width & 0xFF);
    bytes[8] = char(height >> 8);
    bytes[9] = char(height & 0xFF);
    bytes += std::string(size_t(width) * height, '\x40');
    test::WriteFile(path, bytes);
}

TEST_F(TeamPattern, ALayerImageThatIsNotRgbaIsAnError)
{
    // Texture and layer are both 8 x 8, so the size check cannot be what fails; the message must
    // be about the kind of picture.
    WriteBw(F("stone.bw"), 8, 8);
    WriteBw(F("stone_default_secondary.bw"), 8, 8);
    try
    {
        LoadTeamPattern(("TOOL:" + F("stone.bw")).c_str(), "default");
        FAIL() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()),
                  "Merge: Layer '" + F("stone_default_secondary.bw") + "' is not 32-bit RGBA!\n");
    }
    Image_8Bit grey;
    grey.Create(8, 8, true);
    grey.SetName("grey");
    Pattern pattern;
    pattern.SetSize(8, 8);
    // The sizes agree here too, and a 1 x 1 area would fit anywhere, so both calls throw because
    // the image is 8-bit. The refused copy must leave layer 0 unset.
    EXPECT_THROW(CopyLayer(pattern, "stone", grey, 0), std::runtime_error);
    EXPECT_THROW(FindMarkedRect(grey, 1, 1), std::runtime_error);
    EXPECT_EQ(pattern.GetLayer(0), nullptr);
}

struct MarkCase
{
    u32 x, y; // the marker; outside the image for none
    u32 w, h; // the area asked for
    bool fits;
};

TEST(FindMarkedRect, GivesTheAreaAtTheFirstMarkerOrRefusesOneThatLeavesTheImage)
{
    // Each limit is tried on the last place that fits and one step past it, in a 100 x 100 image:
    // 36 + 64 = 100 fits and 37 + 64 = 101 does not; for the taller area 4 + 96 fits and 5 + 96
    // does not.
    const MarkCase cases[] = {
        {3, 5, 64, 64, true},    {36, 36, 64, 64, true}, {37, 36, 64, 64, false},
        {36, 37, 64, 64, false}, {0, 4, 64, 96, true},   {0, 5, 64, 96, false},
    };
    for (const MarkCase& c : cases)
    {
        Image_RGBA32 image;
        image.Create(100, 100, true);
        image.SetName("mark");
        const test::PixelAt pixel = test::MarkedPixels(c.x, c.y);
        for (u32 y = 0; y < 100; ++y)
            for (u32 x = 0; x < 100; ++x)
                image.GetPixels()[y * 100 + x] = pixel(x, y);
        if (c.fits)
        {
            EXPECT_EQ(FindMarkedRect(image, c.w, c.h),
                      (std::array<f32, 4>{f32(c.x), f32(c.y), f32(c.w), f32(c.h)}))
                << c.x << "," << c.y;
        }
        else
        {
            EXPECT_THROW(FindMarkedRect(image, c.w, c.h), std::runtime_error) << c.x << "," << c.y;
        }
        // Row by row from the top: a second marker further down does not count.
        image.GetPixels()[99 * 100 + 0] = {255, 0, 255, 255};
        if (c.fits)
        {
            // The second marker is at (0, 99), where 99 + 64 passes the bottom edge, so choosing
            // it would throw instead of returning the first marker's x.
            EXPECT_EQ(FindMarkedRect(image, c.w, c.h)[0], f32(c.x));
        }
    }
    Image_RGBA32 blank;
    blank.Create(4, 4, true);
    for (u32 i = 0; i < 16; ++i)
        blank.GetPixels()[i] = {254, 255, 255, 255};
    // Red at 254 is no marker. Without one the result is four zeros and no error, even though the
    // 64 x 64 area is larger than this 4 x 4 image.
    EXPECT_EQ(FindMarkedRect(blank, 64, 64), (std::array<f32, 4>{0, 0, 0, 0}));
}

TEST(CopyAlpha, ReplacesOnlyTheAlphaOfEveryPixel)
{
    Image_RGBA32 result, source;
    result.Create(3, 2, true);
    source.Create(3, 2, true);
    for (u32 i = 0; i < 6; ++i)
    {
        // The starting alpha 7 and the source colour 99 appear nowhere in the expected pixels, so
        // an alpha left alone or a colour copied by mistake is caught.
        result.GetPixels()[i] = {u8(i), u8(i + 1), u8(i + 2), 7};
        source.GetPixels()[i] = {99, 99, 99, u8(100 + i)};
    }
    CopyAlpha(result, source);
    for (u32 i = 0; i < 6; ++i)
        EXPECT_EQ(result.GetPixels()[i], (MathPrim::Colour{u8(i), u8(i + 1), u8(i + 2), u8(100 + i)}));
}

TEST_F(TeamPattern, AWrittenPatternReadsBackThroughThePatternLoader)
{
    const char* layers[] = {"primary", "secondary", "trim", "weapons", "eyes", "dirt"};
    for (int i = 0; i < 6; ++i)
        Paint(layers[i], test::LayerPixels(u8(30 * i)));
    Paint("banner", test::MarkedPixels(2, 3));
    std::unique_ptr<Pattern> pattern = Load();
    ASSERT_NE(pattern, nullptr);
    ASSERT_TRUE(PatternLoad::Save(("TOOL:" + F("out/metal_default.stp")).c_str(), *pattern));
    // The loader hands back a raw pointer, which the test takes over and frees.
    std::unique_ptr<Pattern> back(PatternLoad::Load(("TOOL:" + F("out/metal_default.stp")).c_str()));
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->GetSchemeName(), "default");
    EXPECT_EQ(back->GetWidth(), W);
    for (int i = 0; i < 6; ++i)
        ExpectMask(*back, i, u8(30 * i));
    // No badge was painted, and the round trip must keep it absent rather than turn it into an
    // area of zeros.
    EXPECT_EQ(back->GetBadgeRect(), nullptr);
    ASSERT_NE(back->GetBannerRect(), nullptr);
    EXPECT_EQ(back->GetBannerRect()[1], 3.0f);
    ASSERT_NE(back->GetDirtImage(), nullptr);
    // The sizes must agree before the bytes are compared, or memcmp could read past the shorter
    // image.
    ASSERT_EQ(back->GetDirtImage()->GetDataSize(), pattern->GetDirtImage()->GetDataSize());
    EXPECT_EQ(std::memcmp(back->GetDirtImage()->GetData(), pattern->GetDirtImage()->GetData(),
                          back->GetDirtImage()->GetDataSize()),
              0);
}
} // namespace

namespace
{
// Shader names are kept in lower case; the artist's files keep theirs.
TEST_F(TeamPattern, FindsTheSourcePicturesWithoutRegardToLetterCase)
{
    test::WriteTga(F("Stone.tga"), 4, 4, test::LayerPixels(0));
    test::WriteTga(F("Stone_Default_Primary.TGA"), 4, 4, test::LayerPixels(5));
    std::unique_ptr<Pattern> pattern = LoadTeamPattern(("TOOL:" + F("stone.tga")).c_str(), "default");
    ASSERT_NE(pattern, nullptr);
    ASSERT_NE(pattern->GetLayer(Pattern::LAYER_PRIMARY), nullptr);
    // Pixel 1 is (1, 0), so its mask is 5 + 1 = 6. ExpectMask cannot be used here, since it walks
    // W x H pixels and this mask is 4 x 4.
    EXPECT_EQ(pattern->GetLayer(Pattern::LAYER_PRIMARY)[1], 6);
}
} // namespace
