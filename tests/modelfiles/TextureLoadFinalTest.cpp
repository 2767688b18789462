// Textures in their final form: the folder's bytes, mip levels kept and dropped by quality, the
// writing settings, files of their own, and every cut of a folder refused.
#include "modelfiles/TextureLoadFinal.h"
#include "filesystem/CodedException.h"
#include "filesystem/FilePath.h"
#include "filesystem/MemorySource.h"
#include "model/Image.h"
#include "model/ImageLoad.h"
#include "model/ImageTestSupport.h"
#include "model/ModelTestSupport.h"
#include "modelfiles/ModelFileTestSupport.h"
#include "renderer/Texture.h"
#include "support/ChunkyBuilder.h"
#include "support/ScopedAlias.h"
#include "support/TestSupport.h"
#include "support/Truncation.h"

#include <memory>

using namespace test;

namespace
{
// Builds a chunk that has a name. The header carries the body size and the name size, and the
// latter includes the terminating zero, so "units/grass" counts as 12.
Bytes Named(const char* type, const char* id, u32 version, const Bytes& body, const std::string& name)
{
    return ChunkHeader(type, id, version, u32(body.size()), u32(name.size() + 1)) + name + Bytes(1, '\0') +
           body;
}

// The bytes of an image written as an "IMAG" folder, without the file header.
Bytes ImageFolder(const Image& image)
{
    ChunkyWriter writer;
    ImageLoad::WriteImage(*writer, &image);
    return writer.Result().substr(ChunkyFileHeader().size());
}

class TextureLoadFinalTest : public ModelTest
{
protected:
    // The settings belong to TextureLoadFinal itself and not to an object, so a value set by one
    // test would carry over into the next. The values restored here are the ones the tests take
    // for granted at their start.
    void TearDown() override
    {
        TextureLoadFinal::SetTextureQuality(3);
        TextureLoadFinal::SetMipsToSkip(0);
        TextureLoadFinal::SetSaveAllMips(true);
        TextureLoadFinal::SetUseDXTC(0);
        ModelTest::TearDown();
    }
    // An RGBA texture of side size with a full mip chain.
    static std::unique_ptr<Texture> Chain(u32 size, const char* name)
    {
        // The chain runs down to 1 x 1, so a side of 16 gives five levels, 8 gives four and 4
        // gives three. The texture may be null, which is left for the caller to check.
        auto image = MakeRGBA32(size, size, [](u32 x, u32 y) { return Pattern(x, y); });
        std::unique_ptr<Texture> texture(Image2Texture(Texture::RGBA, image.get(), false, true, 0));
        if (texture)
            texture->SetName(name);
        return texture;
    }
    static Bytes Save(const Texture& texture)
    {
        ChunkyWriter writer;
        // A fatal check cannot be used in a function that returns a value, so a failed save is
        // recorded and whatever was written is still returned.
        EXPECT_TRUE(TextureLoadFinal::Save(*writer, texture));
        return writer.Result();
    }
    static std::unique_ptr<Texture> Load(const Bytes& bytes, bool mipMaps = false)
    {
        ChunkyReader reader(bytes);
        return std::unique_ptr<Texture>(TextureLoadFinal::Load(reader.Open(), mipMaps));
    }
    static u32 Levels(const Texture& texture) { return texture.GetTexture()->GetMipCount(); }

    // A block image of that type and sides with `levels` levels of distinct bytes.
    static ImagePtr BlockImage(u32 type, u32 width, u32 height, u32 levels)
    {
        ImagePtr image(CreateImage(type));
        // The level count is set before Create, so that the levels exist by the time the loop
        // fills them.
        image->SetMipMapCount(levels);
        image->Create(width, height, true);
        // The level is mixed into each byte, so a level read into the wrong place is noticed:
        // level 0 starts with 1 and level 1 with 32.
        for (u32 level = 0; level < levels; ++level)
            for (u32 i = 0; i < image->GetLevelSize(level); ++i)
                image->GetLevelData(level)[i] = u8(i * 7 + level * 31 + 1);
        return image;
    }
    // A texture folder of one block image under a head of that format.
    static Bytes BlockTexture(u32 format, const Image& image)
    {
        // The head counts one image however many levels there are, because a block image carries
        // its own chain. The format in the head is independent of the image's type, which lets a
        // test make them disagree.
        return ChunkyFileHeader() +
               Named("FOLD", "TXTR", 1,
                     DataHeader("HEAD", 1, 8) + Le32(format) + Le32(1) + ImageFolder(image), "blocks");
    }
    // What the image of the folder gives when it is read whole and copied level by level into a
    // texture of its sides.
    static std::unique_ptr<Texture> CopiedFromImage(u32 format, const Image& image, u32 drop)
    {
        ChunkyReader reader(ChunkyFileHeader() + ImageFolder(image));
        ImagePtr read(ImageLoad::ReadImage(reader.Open(), drop));
        // Null stands for an image whose sides, after dropping levels, are still beyond the
        // device's limit. The caller expects null from the loader in the same case.
        if (read->GetWidth() > Texture::GetMaxDimension() || read->GetHeight() > Texture::GetMaxDimension())
            return nullptr;
        std::unique_ptr<Texture> texture(Texture::Create(format, read->GetWidth(), read->GetHeight(),
                                                         read->GetMipMaps() > 1, false, false));
        // Create may give null. The loop is then skipped and the null is returned.
        for (u32 level = 0; texture && level < read->GetMipMaps(); ++level)
            CopyImageToTextureLevel(read.get(), texture.get(), level);
        return texture;
    }
    // Every level's blocks.
    static std::vector<Bytes> LevelBytes(const Texture& texture)
    {
        std::vector<Bytes> levels;
        sp::Texture& device = *texture.GetTexture();
        for (u32 level = 0; level < device.GetMipCount(); ++level)
        {
            // Sides halve from level to level but never fall below 1. A 32 x 8 texture has 2 x 1
            // at level 4, where the height would otherwise be 0.
            const u32 w = std::max(device.GetWidth() >> level, 1u),
                      h = std::max(device.GetHeight() >> level, 1u);
            // The buffer is sized for DXT5, with 16 bytes for each block of 4 x 4 pixels. DXT1
            // blocks take 8, so for that format the unused half is cut off after reading.
            Bytes bytes(GetImageLevelBytes(IMAGETYPE_DXT5, w, h), '\0');
            EXPECT_TRUE(device.Read(bytes.data(), w, h, level));
            bytes.resize(device.GetFormat() == sp::TF_DXT1 ? bytes.size() / 2 : bytes.size());
            levels.push_back(bytes);
        }
        return levels;
    }
};
} // namespace

TEST_F(TextureLoadFinalTest, FolderHoldsHeadAndEveryLevel)
{
    std::unique_ptr<Texture> texture = Chain(16, "units/grass");
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(Levels(*texture), 5u);
    Bytes images;
    // Each level of a pixel texture is stored as an image folder of its own, largest first, and
    // the head counts all five.
    for (u32 level = 0; level < 5; ++level)
    {
        ImagePtr image(Texture2Image(texture.get(), level, 0));
        images += ImageFolder(*image);
    }
    const Bytes expected =
        ChunkyFileHeader() + Named("FOLD", "TXTR", 1,
                                   DataHeader("HEAD", 1, 8) + Le32(Texture::RGBA) + Le32(5) + images,
                                   "units/grass");
    EXPECT_EQ(Save(*texture), expected);
    std::unique_ptr<Texture> back = Load(expected);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->GetName(), "units/grass");
    EXPECT_EQ(Levels(*back), 5u);
    // Level 2 of a side of 16 is 16 >> 2 = 4 pixels wide. Comparing a pixel there shows that the
    // smaller levels were loaded from the file and in the right order.
    ImagePtr level2(Texture2Image(back.get(), 2, 0));
    EXPECT_EQ(level2->GetWidth(), 4u);
    EXPECT_EQ(static_cast<Image_RGBA32*>(level2.get())->GetPixel(1, 1),
              static_cast<Image_RGBA32*>(ImagePtr(Texture2Image(texture.get(), 2, 0)).get())->GetPixel(1, 1));
}

TEST_F(TextureLoadFinalTest, QualityDropsTheLargestLevels)
{
    // Saved at full quality with all five levels, because quality acts on loading. The same bytes
    // then serve every case.
    const Bytes five = Save(*Chain(16, "five"));
    struct Case
    {
        u32 quality;
        u32 levels;
        u32 width;
    };
    // Each step below 3 drops one more of the largest levels: quality 2 starts at 8 pixels and
    // quality 1 at 4. Values above 3 behave like 3.
    for (const Case& c : {Case{1, 3, 4}, Case{2, 4, 8}, Case{3, 5, 16}, Case{9, 5, 16}})
    {
        TextureLoadFinal::SetTextureQuality(c.quality);
        std::unique_ptr<Texture> back = Load(five);
        ASSERT_NE(back, nullptr) << c.quality;
        EXPECT_EQ(Levels(*back), c.levels) << c.quality;
        EXPECT_EQ(ImagePtr(Texture2Image(back.get(), 0, 0))->GetWidth(), c.width) << c.quality;
    }
    // One stored level is never dropped.
    TextureLoadFinal::SetSaveAllMips(false);
    const Bytes one = Save(*Chain(16, "one"));
    TextureLoadFinal::SetTextureQuality(1);
    std::unique_ptr<Texture> single = Load(one);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(ImagePtr(Texture2Image(single.get(), 0, 0))->GetWidth(), 16u);
    // The count passed in is the number of stored images. A single block image may still lose two
    // levels, since its chain lies inside it.
    EXPECT_EQ(TextureLoadFinal::DropForQuality(1, 1, true), 2u) << "block images drop within their own chain";
    // With no stored images there is nothing to drop, and the result has to stay 0.
    EXPECT_EQ(TextureLoadFinal::DropForQuality(1, 0, false), 0u);
}

TEST_F(TextureLoadFinalTest, QualityZeroReadsNothingAndGivesFlatGrey)
{
    TextureLoadFinal::SetTextureQuality(0);
    // No "HEAD" at all: nothing past the folder's name is read.
    std::unique_ptr<Texture> flat = Load(ChunkyFileHeader() + Named("FOLD", "TXTR", 1, Bytes(), "grey"));
    ASSERT_NE(flat, nullptr);
    EXPECT_STREQ(flat->GetName(), "grey");
    ImagePtr image(Texture2Image(flat.get(), 0, 0));
    EXPECT_EQ(static_cast<Image_RGBA32*>(image.get())->GetPixel(0, 0),
              (MathPrim::Colour{0x80, 0x80, 0x80, 0xFF}));
}

TEST_F(TextureLoadFinalTest, WritingSettingsChooseTheLevels)
{
    std::unique_ptr<Texture> texture = Chain(8, "four");
    ASSERT_EQ(Levels(*texture), 4u);
    // Skipping 7 of 4 levels still writes the last one, so a file never ends up without an image.
    // What is left is the 1 x 1 level.
    TextureLoadFinal::SetMipsToSkip(7);
    const Bytes last = Save(*texture);
    // The contents of the head begin 16 bytes after the start of its id: four for the id and four
    // each for the version, the size and the name size. The eight bytes compared are the format
    // and the image count.
    EXPECT_EQ(last.substr(last.find("HEAD") + 16, 8), Le32(Texture::RGBA) + Le32(1));
    EXPECT_EQ(ImagePtr(Texture2Image(Load(last).get(), 0, 0))->GetWidth(), 1u);

    TextureLoadFinal::SetMipsToSkip(1);
    const Bytes fromOne = Save(*texture);
    EXPECT_EQ(fromOne.substr(fromOne.find("HEAD") + 16, 8), Le32(Texture::RGBA) + Le32(3));

    TextureLoadFinal::SetMipsToSkip(0);
    // A mode that is not supported is refused and leaves the setting as it was.
    EXPECT_FALSE(TextureLoadFinal::SetUseDXTC(2));
    EXPECT_EQ(TextureLoadFinal::GetUseDXTC(), 0);
    ASSERT_TRUE(TextureLoadFinal::SetUseDXTC(5));
    const Bytes dxt = Save(*texture);
    // With compression on, the four levels go into one block image. The head therefore says 1,
    // while the loaded texture has all four.
    EXPECT_EQ(dxt.substr(dxt.find("HEAD") + 16, 8), Le32(Texture::DXT5) + Le32(1));
    std::unique_ptr<Texture> back = Load(dxt);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Levels(*back), 4u) << "the block image carries its own chain";
}

// Block compression works on blocks of 4 x 4 pixels: a side below one block is written as pixels,
// and what is written loads again.
TEST_F(TextureLoadFinalTest, TexturesBelowOneBlockAreWrittenAsPixelsWithCompressionOn)
{
    // Sides 1 and 2 are smaller than a block, and 4 is exactly one block, the smallest that gets
    // compressed.
    for (u32 side : {1u, 2u, 4u})
    {
        std::unique_ptr<Texture> texture = Chain(side, "small");
        ASSERT_NE(texture, nullptr);
        // The loop over the modes leaves compression on, so it is turned off again before the next
        // side's reference bytes are saved.
        TextureLoadFinal::SetUseDXTC(0);
        const Bytes pixels = Save(*texture);
        for (int mode : {1, 3, 5})
        {
            ASSERT_TRUE(TextureLoadFinal::SetUseDXTC(mode));
            const Bytes file = Save(*texture);
            if (side < 4)
            {
                // The whole file has to match the one saved without compression, head included, so
                // the format stored there must be the pixel format.
                EXPECT_EQ(file, pixels) << mode << " " << side;
            }
            else
            {
                const u32 format = mode == 1 ? Texture::DXT1 : mode == 3 ? Texture::DXT3 : Texture::DXT5;
                EXPECT_EQ(file.substr(file.find("HEAD") + 16, 4), Le32(format)) << mode;
            }
            std::unique_ptr<Texture> back = Load(file);
            ASSERT_NE(back, nullptr) << mode << " " << side;
            EXPECT_EQ(ImagePtr(Texture2Image(back.get(), 0, 0))->GetWidth(), side);
        }
    }
    // So is a larger texture written from a level below one block.
    std::unique_ptr<Texture> eight = Chain(8, "skipped");
    // Skipping two levels of 8 x 8 starts the file at 2 x 2. The choice thus depends on the first
    // level written and not on the size of the texture.
    TextureLoadFinal::SetMipsToSkip(2);
    TextureLoadFinal::SetUseDXTC(0);
    const Bytes pixels = Save(*eight);
    TextureLoadFinal::SetUseDXTC(5);
    EXPECT_EQ(Save(*eight), pixels);
}

TEST_F(TextureLoadFinalTest, VtxFilesAndBadFilesGiveNull)
{
    // The alias receives the source, and this pointer is kept only to reach the stored files. It
    // is used while the alias is still in place.
    MemorySource* files = new MemorySource("/mem/final/");
    const test::ScopedAlias alias("final", "base", 0, files);
    ASSERT_TRUE(alias.Added());
    std::unique_ptr<Texture> texture = Chain(4, "tree");
    ASSERT_TRUE(TextureLoadFinal::Save("final:tree.Vtx", *texture));
    std::unique_ptr<Texture> back(TextureLoadFinal::Load("final:tree.Vtx", false));
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->GetName(), "tree");
    // The first 40 bytes of a good file make a truncated one. Loading by path turns that failure
    // into null, whereas loading from an open chunky lets the exception out.
    files->Put("bad.vtx", files->Get("tree.Vtx").substr(0, 40));
    EXPECT_EQ(TextureLoadFinal::Load("final:bad.vtx", false), nullptr);
    EXPECT_EQ(TextureLoadFinal::Load("final:missing.vtx", false), nullptr);
}

TEST_F(TextureLoadFinalTest, EveryCutIsRefused)
{
    // A side of 4 gives three levels, so cuts fall inside the head, inside an image and between
    // two images.
    const Bytes file = Save(*Chain(4, "cut"));
    AssertCapture asserts;
    ExpectEveryCutRefused<CodedException>(file, [](const Bytes& bytes) { return Load(bytes) != nullptr; });
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(TextureLoadFinalTest, UnknownFormatIsRefused)
{
    // The format is refused by exception even though the folder lists no images.
    const Bytes file =
        ChunkyFileHeader() + Named("FOLD", "TXTR", 1, DataHeader("HEAD", 1, 8) + Le32(99) + Le32(0), "x");
    EXPECT_THROW(Load(file), CodedException);
    ChannelCapture art('ART');
    // Format 1 gets past that check. Without images the load gives null and a message on the ART
    // channel, but does not throw.
    const Bytes empty =
        ChunkyFileHeader() + Named("FOLD", "TXTR", 1, DataHeader("HEAD", 1, 8) + Le32(1) + Le32(0), "e");
    EXPECT_EQ(Load(empty), nullptr);
    EXPECT_TRUE(art.Contains("TEXTURES -- 'e': Unable to load images!"));
}

// Block images are read straight into their texture's levels: what loads is what copying the
// image read whole gives, levels whose blocks the texture does not take included (left clear).
TEST_F(TextureLoadFinalTest, BlockImagesLoadAsTheirImageCopied)
{
    // The rows cover matching formats, a head that disagrees with the image, and dropped levels.
    // At quality 1 the 32 x 8 image loses two levels and starts at 8 x 2. The 4 x 4 row asks for a
    // drop although its chain has a single level. The last row puts a 512 x 512 image on a device
    // capped at 256.
    const struct
    {
        u32 format, type, width, height, levels, quality;
        bool max256;
    } cases[] = {
        {Texture::DXT5, IMAGETYPE_DXT5, 16, 16, 3, 3, false},
        {Texture::DXT1, IMAGETYPE_DXT1, 32, 8, 4, 3, false},
        {Texture::DXT1, IMAGETYPE_DXT1, 32, 8, 4, 1, false},
        {Texture::DXT3, IMAGETYPE_DXT3, 4, 4, 1, 2, false},
        {Texture::DXT5, IMAGETYPE_DXT1, 8, 8, 2, 3, false},
        {Texture::DXT1, IMAGETYPE_DXT3, 8, 16, 3, 3, false},
        {Texture::RGBA, IMAGETYPE_DXT5, 8, 8, 2, 3, false},
        {Texture::DXT1, IMAGETYPE_DXT1, 512, 512, 1, 3, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.type << " " << c.width << "x" << c.height);
        // Set on every pass, to 0 as well, so that the cap of one row does not reach the next.
        m_device->SetCaps(c.max256 ? TextureCap_Max256 : 0);
        TextureLoadFinal::SetTextureQuality(c.quality);
        const ImagePtr image = BlockImage(c.type, c.width, c.height, c.levels);
        AssertCapture asserts;
        std::unique_ptr<Texture> loaded = Load(BlockTexture(c.format, *image));
        // The reference drops the same number of levels that the quality setting asks of the
        // loader. Without this the two textures would differ in size.
        std::unique_ptr<Texture> copied =
            CopiedFromImage(c.format, *image, TextureLoadFinal::DropForQuality(c.quality, 1, true));
        EXPECT_EQ(asserts.Count(), 0u);
        // Both ways have to agree on whether there is a texture at all. If neither gives one,
        // there is nothing more to compare.
        ASSERT_EQ(loaded == nullptr, copied == nullptr);
        if (!loaded)
            continue;
        EXPECT_STREQ(loaded->GetName(), "blocks");
        EXPECT_EQ(loaded->GetTexture()->GetWidth(), copied->GetTexture()->GetWidth());
        EXPECT_EQ(loaded->GetTexture()->GetHeight(), copied->GetTexture()->GetHeight());
        EXPECT_EQ(loaded->GetTexture()->GetFormat(), copied->GetTexture()->GetFormat());
        // LevelBytes reads whole blocks, so it is used for block formats only. For the RGBA row
        // the sides and the format are compared.
        if (sp::IsDXTFormat(loaded->GetTexture()->GetFormat()))
        {
            EXPECT_EQ(LevelBytes(*loaded), LevelBytes(*copied));
        }
    }
}

TEST_F(TextureLoadFinalTest, EveryCutOfABlockTextureIsRefused)
{
    // The blocks make up 80 bytes, four blocks of 16 for the 8 x 8 level and one for 4 x 4. Cuts
    // inside them reach the code that reads blocks straight into the texture, which the pixel
    // texture in the earlier test does not use.
    const Bytes file = BlockTexture(Texture::DXT5, *BlockImage(IMAGETYPE_DXT5, 8, 8, 2));
    AssertCapture asserts;
    ExpectEveryCutRefused<CodedException>(file, [](const Bytes& bytes) { return Load(bytes) != nullptr; });
    EXPECT_EQ(asserts.Count(), 0u);
}
