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
#include "support/TestSupport.h"
#include "support/Truncation.h"

#include <memory>

using namespace test;

namespace
{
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
        auto image = MakeRGBA32(size, size, [](u32 x, u32 y) { return Pattern(x, y); });
        std::unique_ptr<Texture> texture(Image2Texture(Texture::RGBA, image.get(), false, true, 0));
        if (texture)
            texture->SetName(name);
        return texture;
    }
    static Bytes Save(const Texture& texture)
    {
        ChunkyWriter writer;
        EXPECT_TRUE(TextureLoadFinal::Save(*writer, texture));
        return writer.Result();
    }
    static std::unique_ptr<Texture> Load(const Bytes& bytes, bool mipMaps = false)
    {
        ChunkyReader reader(bytes);
        return std::unique_ptr<Texture>(TextureLoadFinal::Load(reader.Open(), mipMaps));
    }
    static u32 Levels(const Texture& texture) { return texture.GetTexture()->GetMipCount(); }
};
} // namespace

TEST_F(TextureLoadFinalTest, FolderHoldsHeadAndEveryLevel)
{
    std::unique_ptr<Texture> texture = Chain(16, "units/grass");
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(Levels(*texture), 5u);
    Bytes images;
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
    ImagePtr level2(Texture2Image(back.get(), 2, 0));
    EXPECT_EQ(level2->GetWidth(), 4u);
    EXPECT_EQ(static_cast<Image_RGBA32*>(level2.get())->GetPixel(1, 1),
              static_cast<Image_RGBA32*>(ImagePtr(Texture2Image(texture.get(), 2, 0)).get())->GetPixel(1, 1));
}

TEST_F(TextureLoadFinalTest, QualityDropsTheLargestLevels)
{
    const Bytes five = Save(*Chain(16, "five"));
    struct Case
    {
        u32 quality;
        u32 levels;
        u32 width;
    };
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
    EXPECT_EQ(TextureLoadFinal::DropForQuality(1, 1, true), 2u) << "block images drop within their own chain";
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
    TextureLoadFinal::SetMipsToSkip(7);
    const Bytes last = Save(*texture);
    EXPECT_EQ(last.substr(last.find("HEAD") + 16, 8), Le32(Texture::RGBA) + Le32(1));
    EXPECT_EQ(ImagePtr(Texture2Image(Load(last).get(), 0, 0))->GetWidth(), 1u);

    TextureLoadFinal::SetMipsToSkip(1);
    const Bytes fromOne = Save(*texture);
    EXPECT_EQ(fromOne.substr(fromOne.find("HEAD") + 16, 8), Le32(Texture::RGBA) + Le32(3));

    TextureLoadFinal::SetMipsToSkip(0);
    EXPECT_FALSE(TextureLoadFinal::SetUseDXTC(2));
    EXPECT_EQ(TextureLoadFinal::GetUseDXTC(), 0);
    ASSERT_TRUE(TextureLoadFinal::SetUseDXTC(5));
    const Bytes dxt = Save(*texture);
    EXPECT_EQ(dxt.substr(dxt.find("HEAD") + 16, 8), Le32(Texture::DXT5) + Le32(1));
    std::unique_ptr<Texture> back = Load(dxt);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Levels(*back), 4u) << "the block image carries its own chain";
}

// Block compression works on blocks of 4 x 4 pixels: a side below one block is written as pixels,
// and what is written loads again.
TEST_F(TextureLoadFinalTest, TexturesBelowOneBlockAreWrittenAsPixelsWithCompressionOn)
{
    for (u32 side : {1u, 2u, 4u})
    {
        std::unique_ptr<Texture> texture = Chain(side, "small");
        ASSERT_NE(texture, nullptr);
        TextureLoadFinal::SetUseDXTC(0);
        const Bytes pixels = Save(*texture);
        for (int mode : {1, 3, 5})
        {
            ASSERT_TRUE(TextureLoadFinal::SetUseDXTC(mode));
            const Bytes file = Save(*texture);
            if (side < 4)
            {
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
    TextureLoadFinal::SetMipsToSkip(2);
    TextureLoadFinal::SetUseDXTC(0);
    const Bytes pixels = Save(*eight);
    TextureLoadFinal::SetUseDXTC(5);
    EXPECT_EQ(Save(*eight), pixels);
}

TEST_F(TextureLoadFinalTest, VtxFilesAndBadFilesGiveNull)
{
    MemorySource* files = new MemorySource("/mem/final/");
    ASSERT_TRUE(FilePath::AddAlias("final", "base", 0, files));
    std::unique_ptr<Texture> texture = Chain(4, "tree");
    ASSERT_TRUE(TextureLoadFinal::Save("final:tree.Vtx", *texture));
    std::unique_ptr<Texture> back(TextureLoadFinal::Load("final:tree.Vtx", false));
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->GetName(), "tree");
    files->Put("bad.vtx", files->Get("tree.Vtx").substr(0, 40));
    EXPECT_EQ(TextureLoadFinal::Load("final:bad.vtx", false), nullptr);
    EXPECT_EQ(TextureLoadFinal::Load("final:missing.vtx", false), nullptr);
    FilePath::RemoveAlias("final", "base");
}

TEST_F(TextureLoadFinalTest, EveryCutIsRefused)
{
    const Bytes file = Save(*Chain(4, "cut"));
    AssertCapture asserts;
    ExpectEveryCutRefused<CodedException>(file, [](const Bytes& bytes) { return Load(bytes) != nullptr; });
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(TextureLoadFinalTest, UnknownFormatIsRefused)
{
    const Bytes file =
        ChunkyFileHeader() + Named("FOLD", "TXTR", 1, DataHeader("HEAD", 1, 8) + Le32(99) + Le32(0), "x");
    EXPECT_THROW(Load(file), CodedException);
    ChannelCapture art('ART');
    const Bytes empty =
        ChunkyFileHeader() + Named("FOLD", "TXTR", 1, DataHeader("HEAD", 1, 8) + Le32(1) + Le32(0), "e");
    EXPECT_EQ(Load(empty), nullptr);
    EXPECT_TRUE(art.Contains("TEXTURES -- 'e': Unable to load images!"));
}
