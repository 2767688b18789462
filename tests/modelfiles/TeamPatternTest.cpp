// Team pattern files: a pattern saved and read back, layers stored as images, the file paths, the
// refused layers, sizes and names, replaced layers, and every cut refused.
#include "ModelFileBytes.h"
#include "filesystem/CodedException.h"
#include "filesystem/DriveFolder.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "model/Image.h"
#include "model/ImageLoad.h"
#include "model/ImageTestSupport.h"
#include "model/ModelTestSupport.h"
#include "model/TeamColourPattern.h"
#include "modelfiles/ChunkyFile.h"
#include "modelfiles/PatternLoad.h"
#include "support/ChunkyBuilder.h"
#include "support/ScopedAlias.h"
#include "support/TestSupport.h"
#include "support/Truncation.h"

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

using namespace test;
using TeamPattern = TeamColour::Pattern;

namespace
{
// Returns new[] memory that MakePattern passes to SetLayer without keeping a pointer, so the
// pattern owns it from then on. Bytes climb by 7 from the seed: with seed 150 the twelfth is 150 +
// 77 = 227.
u8* Mask(u32 size, u8 seed)
{
    u8* mask = new u8[size];
    for (u32 i = 0; i < size; ++i)
        mask[i] = u8(seed + i * 7);
    return mask;
}

// A 4 x 3 image whose alpha is 10 + i for pixel i.
Image* LayerImage(u32 width = 4, u32 height = 3)
{
    auto image = MakeRGBA32(width, height, [](u32 x, u32 y) { return test::Pattern(x, y); });
    u8* data = image->GetData();
    // Alpha is the fourth byte of each pixel. Distinct values, 10 up to 21 for twelve pixels, let
    // a test see which pixel a mask byte came from.
    for (u32 i = 0; i < width * height; ++i)
        data[i * 4 + 3] = u8(10 + i);
    return image.release();
}

Bytes ImageFolder(const Image& image)
{
    ChunkyWriter writer;
    ImageLoad::WriteImage(*writer, &image);
    // Cutting off the file header leaves a bare folder that can be nested inside a pattern or
    // layer folder.
    return writer.Result().substr(ChunkyFileHeader().size());
}

Bytes Info(u32 width, u32 height)
{
    return Data("INFO", 1, "", Le32(width) + Le32(height));
}

// A mask has one byte per pixel, so a 4 x 3 pattern needs a count of 12. The count is passed apart
// from the bytes and is not checked here.
Bytes LayerData(u32 index, u32 count, const Bytes& bytes)
{
    return Data("PTLD", 1, "", Le32(index) + Le32(count) + bytes);
}

Bytes LayerImageFolder(u32 index, const Bytes& image, u32 version = 2)
{
    // Any version but 2 gets an extra word after the index. The 99 is filler that the reader has
    // to step over.
    const Bytes info = version == 2 ? Le32(index) : Le32(index) + Le32(99);
    return Fold("PTLR", 1, "", Data("PTIN", version, "", info) + image);
}

// The scheme name is stored as the name of the folder and has no chunk of its own.
Bytes File(const Bytes& children, const std::string& scheme = "red")
{
    return ChunkyFileHeader() + Fold("TPAT", 3, scheme, children);
}

std::unique_ptr<TeamPattern> Read(const Bytes& file)
{
    ChunkyReader reader(file);
    // ReadPattern hands back a raw pointer that the caller owns, so it is wrapped at once.
    return std::unique_ptr<TeamPattern>(PatternLoad::ReadPattern(reader.Open()));
}

Bytes Write(const TeamPattern& pattern)
{
    ChunkyWriter writer;
    PatternLoad::WritePattern(*writer, pattern);
    return writer.Result();
}

// A 4 x 3 pattern of scheme "red" with layers 0, 2 and 5, a dirt image, badge and banner.
std::unique_ptr<TeamPattern> MakePattern()
{
    auto pattern = std::make_unique<TeamPattern>();
    pattern->SetSchemeName("red");
    pattern->SetSize(4, 3);
    // The seeds 0, 60 and 150 keep the three masks different, so layers stored under each other's
    // index would be noticed. Layers 1, 3 and 4 stay unset to cover gaps.
    for (int layer : {0, 2, 5})
        pattern->SetLayer(layer, Mask(12, u8(layer * 30)));
    pattern->SetDirtImage(LayerImage());
    pattern->SetBadgeRect(1, 2, 3, 4);
    pattern->SetBannerRect(0.5f, 0.25f, 2, 1);
    return pattern;
}

class TeamPatternTest : public ModelTest
{
};
} // namespace

TEST_F(TeamPatternTest, NewPatternIsDefaultAndEmpty)
{
    const TeamPattern pattern;
    EXPECT_STREQ("default", pattern.GetSchemeName());
    EXPECT_EQ(0u, pattern.GetWidth());
    EXPECT_EQ(0u, pattern.GetHeight());
    for (int layer = 0; layer < TeamPattern::LAYER_PATTERN_COUNT; ++layer)
        EXPECT_EQ(nullptr, pattern.GetLayer(layer));
    EXPECT_EQ(nullptr, pattern.GetDirtImage());
    // Rectangles that were never set read as null and not as four zeros, which is how a missing
    // badge differs from an empty one.
    EXPECT_EQ(nullptr, pattern.GetBadgeRect());
    EXPECT_EQ(nullptr, pattern.GetBannerRect());
}

TEST_F(TeamPatternTest, SavedPatternIsTheHandBuiltFileAndReadsBack)
{
    const std::unique_ptr<TeamPattern> pattern = MakePattern();
    const Bytes file = Write(*pattern);
    // The order of the chunks is part of the format. The size comes first because a mask's byte
    // count is checked against it on reading, and layers that are not set leave no chunk behind.
    const Bytes expected =
        File(Info(4, 3) + LayerData(0, 12, Bytes(reinterpret_cast<const char*>(pattern->GetLayer(0)), 12)) +
             LayerData(2, 12, Bytes(reinterpret_cast<const char*>(pattern->GetLayer(2)), 12)) +
             LayerData(5, 12, Bytes(reinterpret_cast<const char*>(pattern->GetLayer(5)), 12)) +
             ImageFolder(*pattern->GetDirtImage()) + Data("PTBD", 1, "", Floats({1, 2, 3, 4})) +
             Data("PTBN", 1, "", Floats({0.5f, 0.25f, 2, 1})));
    EXPECT_EQ(expected, file);

    const std::unique_ptr<TeamPattern> back = Read(file);
    ASSERT_NE(nullptr, back);
    EXPECT_STREQ("red", back->GetSchemeName());
    EXPECT_EQ(4u, back->GetWidth());
    EXPECT_EQ(3u, back->GetHeight());
    for (int layer = 0; layer < TeamPattern::LAYER_PATTERN_COUNT; ++layer)
    {
        // Fatal, so that the comparison below never gets a mask that is present on one side only.
        ASSERT_EQ(pattern->GetLayer(layer) == nullptr, back->GetLayer(layer) == nullptr) << layer;
        if (pattern->GetLayer(layer))
        {
            EXPECT_EQ(0, std::memcmp(pattern->GetLayer(layer), back->GetLayer(layer), 12)) << layer;
        }
    }
    ASSERT_NE(nullptr, back->GetDirtImage());
    // The dirt image of a top-level folder keeps its alpha.
    EXPECT_EQ(0, std::memcmp(pattern->GetDirtImage()->GetData(), back->GetDirtImage()->GetData(), 48));
    ASSERT_NE(nullptr, back->GetBadgeRect());
    EXPECT_EQ(3.0f, back->GetBadgeRect()[2]);
    ASSERT_NE(nullptr, back->GetBannerRect());
    EXPECT_EQ(0.25f, back->GetBannerRect()[1]);
    // Writing the loaded pattern again must give the same bytes, which also covers the fields not
    // compared one by one.
    EXPECT_EQ(file, Write(*back));
}

TEST_F(TeamPatternTest, LayerImagesBecomeMasksAndTheDirtLayerAlsoTheDirtImage)
{
    std::unique_ptr<Image> image(LayerImage());
    const Bytes folder = ImageFolder(*image);
    // Before any size: the first image sets it; a folder without image sets nothing; version 1 of
    // the index chunk carries a word more.
    const std::unique_ptr<TeamPattern> pattern =
        Read(File(LayerImageFolder(1, folder, 1) + LayerImageFolder(5, folder) + LayerImageFolder(3, "")));
    ASSERT_NE(nullptr, pattern);
    EXPECT_EQ(4u, pattern->GetWidth());
    EXPECT_EQ(3u, pattern->GetHeight());
    // The mask is the image's alpha channel, so pixel i gives 10 + i, whichever version of the
    // index chunk came with it.
    for (int layer : {1, 5})
    {
        ASSERT_NE(nullptr, pattern->GetLayer(layer));
        for (u32 i = 0; i < 12; ++i)
            EXPECT_EQ(u8(10 + i), pattern->GetLayer(layer)[i]);
    }
    EXPECT_EQ(nullptr, pattern->GetLayer(3));
    // The image of layer 5 serves twice. Its alpha went into the mask, and the dirt image made
    // from it is opaque, unlike one stored as a top-level folder.
    ASSERT_NE(nullptr, pattern->GetDirtImage());
    for (u32 i = 0; i < 12; ++i)
        EXPECT_EQ(255, pattern->GetDirtImage()->GetData()[i * 4 + 3]);
    // Written back, the layers are masks.
    const Bytes again = Write(*pattern);
    EXPECT_EQ(Bytes::npos, again.find("PTLR"));
    EXPECT_NE(Bytes::npos, again.find("PTLD"));

    // A later size must be the one the layers were read at.
    const std::unique_ptr<TeamPattern> same = Read(File(LayerImageFolder(1, folder) + Info(4, 3)));
    ASSERT_NE(nullptr, same);
    EXPECT_EQ(4u, same->GetWidth());
}

TEST_F(TeamPatternTest, BadLayersSizesAndNamesAreRefused)
{
    std::unique_ptr<Image> wrongSize(LayerImage(2, 2));
    // This image has the right size of 4 x 3, so only its type can be the reason for refusing it.
    auto palette = std::make_unique<Image_RGB565>();
    palette->Create(4, 3, true);
    // Some sizes are picked to slip past a weaker check. 0x10000 x 0x10000 is 2^32 pixels, which
    // is 0 in 32 bits. 4 x 1 has as many pixels as the 2 x 2 before it, so the sides must be
    // compared and not the product. A mask of a 0 x 3 pattern has no bytes but still counts as a
    // layer, so a later image may not choose a new size.
    const struct
    {
        const char* what;
        Bytes file;
    } cases[] = {
        {"byte count other than width x height", File(Info(4, 3) + LayerData(0, 11, Bytes(11, 'x')))},
        {"byte count before any size", File(LayerData(0, 4, Bytes(4, 'x')))},
        {"layer index past the six", File(Info(2, 2) + LayerData(6, 4, Bytes(4, 'x')))},
        {"image layer index past the six", File(LayerImageFolder(6, ImageFolder(*wrongSize)))},
        {"layer image of another size", File(Info(4, 3) + LayerImageFolder(0, ImageFolder(*wrongSize)))},
        {"layer image of another type", File(Info(4, 3) + LayerImageFolder(0, ImageFolder(*palette)))},
        {"scheme name of 32 characters", File(Info(1, 1), std::string(32, 's'))},
        {"size whose pixels pass 32 bits", File(Info(0x10000, 0x10000))},
        {"byte count past the chunk",
         File(Info(4, 3) + Data("PTLD", 1, "", Le32(0) + Le32(12) + Bytes(4, 'x')))},
        {"size after a layer image of another size",
         File(LayerImageFolder(1, ImageFolder(*wrongSize)) + Info(8, 8))},
        {"size after masks of another size", File(Info(2, 2) + LayerData(0, 4, Bytes(4, 'x')) + Info(4, 1))},
        {"empty size after masks", File(Info(2, 2) + LayerData(3, 4, Bytes(4, 'x')) + Info(0, 0))},
        {"layer image after masks of no pixels",
         File(Info(0, 3) + LayerData(0, 0, "") +
              LayerImageFolder(1, ImageFolder(*std::unique_ptr<Image>(LayerImage()))))},
    };
    for (const auto& c : cases)
    {
        EXPECT_THROW(Read(c.file), Chunky::Exception) << c.what;
    }
    // 31 characters is the longest scheme name accepted, one less than the refused name in the
    // table.
    EXPECT_NE(nullptr, Read(File(Info(1, 1), std::string(31, 's'))));
}

TEST_F(TeamPatternTest, SecondLayerOrDirtImageReplacesTheFirst)
{
    // The sanitizer build reports a leaked first layer or image.
    const std::unique_ptr<Image> image(LayerImage());
    const Bytes folder = ImageFolder(*image);
    // Layer 2 is given twice. The dirt image is set three times: by a top-level folder, by the
    // image of layer 5 and by a top-level folder again.
    const std::unique_ptr<TeamPattern> pattern =
        Read(File(Info(4, 3) + LayerData(2, 12, Bytes(12, 'a')) + LayerData(2, 12, Bytes(12, 'b')) + folder +
                  LayerImageFolder(5, folder) + folder));
    ASSERT_NE(nullptr, pattern);
    EXPECT_EQ('b', pattern->GetLayer(2)[0]);
    ASSERT_NE(nullptr, pattern->GetDirtImage());
    // Alpha 10 in the first pixel shows that the last folder won, since the image from layer 5
    // would have left 255 there.
    EXPECT_EQ(10, pattern->GetDirtImage()->GetData()[3]);
}

TEST_F(TeamPatternTest, FilesAreNamedUnderDataAndReportedByName)
{
    char path[MAXPATH + 1];
    // A path without an alias goes under DATA: and keeps its extension in front of .stp. A path
    // with an alias has its extension replaced, and the scheme path drops it before adding the
    // scheme.
    ASSERT_TRUE(PatternLoad::MakeFilePath(path, "units\\tank.tga"));
    EXPECT_STRCASEEQ("DATA:units\\tank.tga.stp", path);
    ASSERT_TRUE(PatternLoad::MakeFilePath(path, "art:units\\tank.tga"));
    EXPECT_STRCASEEQ("art:units\\tank.stp", path);
    ASSERT_TRUE(TeamColour::MakeSchemePatternPath(path, "units\\tank.tga", "blue"));
    EXPECT_STRCASEEQ("DATA:units\\tank_blue.stp", path);

    DriveFolder drive;
    drive.MakeFolder("data/units");
    // Sends data: paths to the drive folder for as long as the alias lives, so it has to outlast
    // the saves and loads below.
    const test::ScopedAlias alias("data", "test", 0, FilePathHD::Create("c:\\data", ByteStream::Mode_Both));
    ASSERT_TRUE(alias.Added());
    EXPECT_FALSE(TeamColour::SchemePatternExists("units\\tank", "blue"));
    // Save takes the finished name, while SchemePatternExists joins base and scheme itself. Both
    // arrive at units\tank_blue.stp.
    EXPECT_TRUE(PatternLoad::Save("units\\tank_blue", *MakePattern()));
    EXPECT_TRUE(TeamColour::SchemePatternExists("units\\tank", "blue"));
    const std::unique_ptr<TeamPattern> loaded(PatternLoad::Load("units\\tank_blue"));
    ASSERT_NE(nullptr, loaded);
    // The scheme comes from inside the file, so it is red although the file's name says blue.
    EXPECT_STREQ("red", loaded->GetSchemeName());
    {
        // A missing file is an ordinary case: it gives null and no warning. The separate scopes
        // keep this capture apart from the next one.
        DebugOutputCapture warnings;
        EXPECT_EQ(nullptr, PatternLoad::Load("units\\missing"));
        EXPECT_FALSE(warnings.Contains("TEAM COLOUR"));
    }
    {
        // A chunky file of another folder is no pattern.
        DebugOutputCapture warnings;
        ChunkyFile::Write("data:units\\other.stp",
                          [](Chunky& chunky)
                          {
                              chunky.PushFolderChunk('XXXX', 1);
                              chunky.PopChunk();
                          });
        EXPECT_EQ(nullptr, PatternLoad::Load("units\\other"));
        EXPECT_TRUE(warnings.Contains("TEAM COLOUR -- 'units\\other': "));
        // No alias called nowhere is set up here, so the file cannot be opened. Save reports that
        // with a warning and false, and does not throw.
        EXPECT_FALSE(PatternLoad::Save("nowhere:units\\wide", *MakePattern()));
        EXPECT_TRUE(warnings.Contains("TEAM COLOUR -- 'nowhere:units\\wide': "));
    }
}

TEST_F(TeamPatternTest, EveryCutOfASavedPatternIsRefused)
{
    const Bytes file = Write(*MakePattern());
    AssertCapture asserts;
    // The refusal has to be an exception. The count afterwards shows that no cut set off an assert
    // on the way.
    ExpectEveryCutRefused<CodedException>(file, [](const Bytes& bytes) { return Read(bytes) != nullptr; });
    EXPECT_EQ(0u, asserts.Count());
}
