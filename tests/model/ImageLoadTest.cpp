/*
 * Checks that images survive the trip through IMAG chunk folders, and that loading and saving by
 * file name picks the right format. The folder tests build their bytes in memory with WriteChunky
 * and read them back through ReadFolder, which turns an exception into a null image plus its
 * message. Well-formed folders come from ImageFolder, and ones with wrong fields from RawFolder,
 * which writes the numbers it is given unchecked. The file tests put real files behind the "data"
 * alias and call ImageLoad by name. Where a texture hint is returned, it starts at 99 so that a
 * hint left unwritten shows up.
 */
#include "model/ImageLoad.h"
#include "ImageTestSupport.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/Chunky.h"
#include "model/Texture.h"
#include "support/ScopedRunOptions.h"
#include "support/TestSupport.h"
#include "support/Truncation.h"

#include <cstring>
#include <functional>

using MathPrim::Colour;
using test::PutLe;

namespace
{
// A chunky file in memory: written by `write`, then handed back as bytes.
std::string WriteChunky(const std::function<void(Chunky&)>& write)
{
    // The 64 bytes are only a starting size. The RGBA32 folder tested below comes to 621, so the
    // stream has to grow while it is written.
    RamStream stream;
    stream.Allocate(64, ByteStream::Mode_Write);
    {
        // The inner scope ends the Chunky and its adapter before the buffer is copied, so nothing
        // can still be writing to the stream at that point.
        ByteStreamAdapter adapter(&stream);
        Chunky chunky(adapter);
        write(chunky);
    }
    // Copies by explicit length, because the bytes contain zeros and the stream's buffer does not
    // outlive this function.
    return std::string(static_cast<const char*>(stream.GetBuffer()), stream.GetSize());
}

// Reads the first IMAG folder of a chunky file; null when the read throws.
test::ImagePtr ReadFolder(const std::string& bytes, u32 mipDrop = 0, std::string* error = nullptr)
{
    // Holds its own copy of the bytes, and is declared outside the try block so that it outlives
    // the adapter and the Chunky reading from it.
    test::BytesStream stream(bytes);
    try
    {
        ByteStreamAdapter adapter(&*stream);
        Chunky chunky(adapter);
        return test::ImagePtr(ImageLoad::ReadImage(chunky, mipDrop));
    }
    catch (const std::exception& e)
    {
        // The message is optional. Tests that only care whether the read failed pass no string and
        // look at the null result.
        if (error)
            *error = e.what();
        return nullptr;
    }
}

std::string ImageFolder(const Image& image)
{
    return WriteChunky([&](Chunky& c) { ImageLoad::WriteImage(c, &image); });
}

// An IMAG folder written field by field.
std::string RawFolder(u32 attrVersion, const std::vector<u32>& attributes, const std::string& data)
{
    // The length of `attributes` is not checked against `attrVersion`, which lets a test write an
    // ATTR chunk that is too short for its version. Likewise `data` need not match the size that
    // the attributes imply.
    return WriteChunky(
        [&](Chunky& c)
        {
            c.PushFolderChunk('IMAG', 1, "raw");
            c.PushDataChunk('ATTR', attrVersion);
            for (u32 v : attributes)
                c.Write32(v);
            c.PopChunk();
            c.PushDataChunk('DATA', 2);
            c.Write(data.data(), u32(data.size()));
            c.PopChunk();
            c.PopChunk();
        });
}

// Level l is filled with the byte l + 1, so the first byte of an image read back tells which
// stored level became its level 0.
std::unique_ptr<Image_DXT1> Dxt1Chain(u32 side, u32 levels)
{
    auto image = std::make_unique<Image_DXT1>();
    // The level count has to be set before Create, which lays out the storage for that many
    // levels.
    image->SetMipMapCount(levels);
    image->Create(side, side, true);
    for (u32 l = 0; l < levels; ++l)
        memset(image->GetLevelData(l), int(l + 1), image->GetLevelSize(l));
    image->SetName("art/chain");
    return image;
}
} // namespace

// Pins the byte layout of a written folder as well as the round trip, so a change to the format
// fails here even if reader and writer still agree with each other.
TEST(ImageLoad, ImagFolderOfAnRGBA32Image)
{
    auto image = test::MakeRGBA32(16, 8, test::Pattern);
    image->SetName("art/tank");
    const std::string bytes = ImageFolder(*image);
    // Header 24, IMAG folder header 20 + "art/tank\0", ATTR 20 + 16, DATA 20 + 512.
    EXPECT_EQ(bytes.size(), 24u + 20 + 9 + 20 + 16 + 20 + 512);
    // The ATTR payload starts at 24 + 29 + 20 = 73: the file header, the folder header with its
    // 9-byte name, then the ATTR chunk header. Its four words are type, width, height and level
    // count.
    u32 attr[4];
    memcpy(attr, bytes.data() + 24 + 29 + 20, 16);
    EXPECT_EQ(attr[0], 0u);
    EXPECT_EQ(attr[1], 16u);
    EXPECT_EQ(attr[2], 8u);
    EXPECT_EQ(attr[3], 1u);
    test::ImagePtr back = ReadFolder(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->GetName(), "art/tank");
    EXPECT_EQ(memcmp(back->GetData(), image->GetData(), 512), 0);
}

// 5 x 3 pixels take 15 index bytes, and the palette is 256 entries of 4 bytes, or 1024. The type
// is asserted before the comparison because the static_cast is valid only for a palette image.
TEST(ImageLoad, PaletteImagesKeepTheirPaletteThroughAFolder)
{
    auto image = test::MakePalette(5, 3);
    test::ImagePtr back = ReadFolder(ImageFolder(*image));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->GetImageType(), u32(IMAGETYPE_PALETTE));
    EXPECT_EQ(memcmp(back->GetData(), image->GetData(), 15), 0);
    EXPECT_EQ(memcmp(static_cast<Image_Palette*>(back.get())->GetPalette(), image->GetPalette(), 1024), 0);
}

// A 1 x 1 palette image whose PAL8 chunk holds 4 bytes instead of 1024. Entry 0 takes those bytes
// and entry 1 must read as zero, not as whatever the memory held before.
TEST(ImageLoad, AShortPaletteChunkFillsItsEntriesAndClearsTheRest)
{
    const std::string bytes = WriteChunky(
        [](Chunky& c)
        {
            c.PushFolderChunk('IMAG', 1, "p");
            c.PushDataChunk('ATTR', 2);
            for (u32 v : {2u, 1u, 1u, 1u})
                c.Write32(v);
            c.PopChunk();
            c.PushDataChunk('DATA', 2);
            c.Write("\0", 1);
            c.PopChunk();
            c.PushDataChunk('PAL8', 1);
            c.Write("\1\2\3\4", 4);
            c.PopChunk();
            c.PopChunk();
        });
    test::ImagePtr back = ReadFolder(bytes);
    ASSERT_NE(back, nullptr);
    auto* p = static_cast<Image_Palette*>(back.get());
    EXPECT_EQ(p->GetPalette()[0], (Colour{1, 2, 3, 4}));
    EXPECT_EQ(p->GetPalette()[1], (Colour{0, 0, 0, 0}));
}

// The stored sides are 256, 128, 64 and so on down to 1. Dropping 2 levels leaves side 64 with 7
// levels, starting with fill byte 3. Dropping 7 would start at side 2, so the reader stops at side
// 4 with 3 levels left. A drop of 9, as many as there are levels, leaves the chain whole.
TEST(ImageLoad, BlockFoldersDropLevels)
{
    const std::string bytes = ImageFolder(*Dxt1Chain(256, 9));
    struct Case
    {
        u32 drop, side, levels;
        u8 first;
    };
    const Case cases[] = {{2, 64, 7, 3}, {7, 4, 3, 7}, {9, 256, 9, 1}, {0, 256, 9, 1}};
    for (const Case& c : cases)
    {
        test::ImagePtr image = ReadFolder(bytes, c.drop);
        ASSERT_NE(image, nullptr) << c.drop;
        EXPECT_EQ(image->GetWidth(), c.side) << c.drop;
        EXPECT_EQ(image->GetMipMaps(), c.levels) << c.drop;
        EXPECT_EQ(image->GetLevelData(0)[0], c.first) << c.drop;
        // The source size still gives the stored 256, whatever was dropped.
        u32 sw, sh;
        image->GetSourceSize(sw, sh);
        EXPECT_EQ(sw, 256u);
    }
}

// A version 1 ATTR chunk has three words and no level count, so the reader has to supply the count
// of one itself.
TEST(ImageLoad, VersionOneAttributesMeanOneLevel)
{
    test::ImagePtr image = ReadFolder(RawFolder(1, {IMAGETYPE_8BIT, 2, 2}, "abcd"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetMipMaps(), 1u);
    EXPECT_EQ(memcmp(image->GetData(), "abcd", 4), 0);
}

TEST(ImageLoad, HostileFoldersFailWithAChunkyError)
{
    struct Case
    {
        std::string bytes;
        const char* error;
    };
    // Each row breaks one rule. An 8 x 8 image has at most four levels (8, 4, 2, 1), so five are
    // refused; 2 x 8 has a side below a block, and 12 is not a power of two. A 4 x 4 RGBA32 image
    // needs 64 bytes and gets 63. The 4097 row has no pixel data, so its message also shows that
    // the size is checked before the data is read.
    const Case cases[] = {
        {RawFolder(2, {3, 1, 1, 1}, "x"), "unsupported image type"},
        {RawFolder(2, {IMAGETYPE_RGB565, 1, 1, 1}, "xx"), "unsupported image type"},
        {RawFolder(2, {IMAGETYPE_RGBA32, 4097, 1, 1}, ""), "too big"},
        {RawFolder(2, {IMAGETYPE_RGBA32, 2, 2, 0}, std::string(16, 'x')), "mip level count"},
        {RawFolder(2, {IMAGETYPE_DXT1, 8, 8, 5}, std::string(64, 'x')), "mip level count"},
        {RawFolder(2, {IMAGETYPE_DXT1, 2, 8, 1}, std::string(8, 'x')), "block image sides"},
        {RawFolder(2, {IMAGETYPE_DXT5, 12, 4, 1}, std::string(48, 'x')), "block image sides"},
        {RawFolder(2, {IMAGETYPE_RGBA32, 4, 4, 1}, std::string(63, 'x')), "Read past the Chunk end!"},
        {RawFolder(2, {IMAGETYPE_RGBA32, 4, 4}, std::string(64, 'x')), "Read past the Chunk end!"},
        {RawFolder(3, {IMAGETYPE_RGBA32, 1, 1, 1}, "xxxx"), "Unsupported (newer) Chunk Version!"},
    };
    for (const Case& c : cases)
    {
        std::string error;
        EXPECT_EQ(ReadFolder(c.bytes, 0, &error), nullptr) << c.error;
        // Checking the text as well as the null makes sure the folder was refused for the reason
        // in its row and not by some other check.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// The callback tells whether a cut folder still gave an image. The chain is read with one level
// dropped, so a cut must be noticed even when part of the data is not kept.
TEST(ImageLoad, EveryCutOfAFolderIsRefused)
{
    const std::string chain = ImageFolder(*Dxt1Chain(16, 3));
    test::ExpectEveryCutRefused(chain, [](const std::string& b) { return ReadFolder(b, 1) != nullptr; });
    test::ExpectEveryCutRefused(ImageFolder(*test::MakePalette(3, 2)),
                                [](const std::string& b) { return ReadFolder(b) != nullptr; });
}

TEST(ImageLoad, SkipImagePassesOverOneFolder)
{
    auto a = test::MakeRGBA32(2, 2, test::Pattern);
    a->SetName("a");
    auto b = test::MakeRGBA32(1, 1, test::Pattern);
    b->SetName("b");
    const std::string bytes = WriteChunky(
        [&](Chunky& c)
        {
            ImageLoad::WriteImage(c, a.get());
            ImageLoad::WriteImage(c, b.get());
        });
    test::BytesStream stream(bytes);
    ByteStreamAdapter adapter(&*stream);
    Chunky chunky(adapter);
    // Skipping must leave the Chunky exactly at the next folder; stopping short or going too far
    // would make the following read fail or return the wrong name.
    ImageLoad::SkipImage(chunky);
    test::ImagePtr second(ImageLoad::ReadImage(chunky, 0));
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->GetName(), "b");
}

// Uses the separate pair of palette functions instead of WriteImage and ReadImage. The reader is
// told the image type by its caller.
TEST(ImageLoad, PaletteChunkRoundTrips)
{
    auto image = test::MakePalette(3, 2);
    const std::string bytes = WriteChunky([&](Chunky& c) { ImageLoad::WriteImagePalette(c, image.get()); });
    test::BytesStream stream(bytes);
    ByteStreamAdapter adapter(&*stream);
    Chunky chunky(adapter);
    test::ImagePtr back(ImageLoad::LoadImagePalette(chunky, IMAGETYPE_PALETTE));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(memcmp(back->GetData(), image->GetData(), 6), 0);
    EXPECT_EQ(memcmp(static_cast<Image_Palette*>(back.get())->GetPalette(), image->GetPalette(), 1024), 0);
}

// With -noimages in force no file has to exist: a load gives a grey pixel under the requested
// name. A real 4 x 4 folder also comes back one pixel wide, but keeps the name stored in it.
// Asking for a definite type converts the placeholder and sets the hint to INVALID, while
// IMAGETYPE_COUNT asks for no conversion and gives the hint RGB.
TEST(ImageLoad, NoImagesGivesTheGreyPlaceholder)
{
    const test::ScopedRunOptions option("tool.exe -noimages");
    u32 hint = 99;
    test::ImagePtr image(ImageLoad::Load(&hint, "art/anything", IMAGETYPE_COUNT, 0));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(hint, u32(Texture::RGB));
    EXPECT_STREQ(image->GetName(), "art/anything");
    EXPECT_EQ(static_cast<Image_RGBA32*>(image.get())->GetPixels()[0], (Colour{159, 159, 159, 255}));

    auto real = test::MakeRGBA32(4, 4, test::Pattern);
    real->SetName("folder");
    test::ImagePtr fromFolder = ReadFolder(ImageFolder(*real));
    ASSERT_NE(fromFolder, nullptr);
    EXPECT_EQ(fromFolder->GetWidth(), 1u);
    EXPECT_STREQ(fromFolder->GetName(), "folder");

    test::ImagePtr converted(ImageLoad::Load(&hint, "art/x", IMAGETYPE_RGB888, 0));
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->GetImageType(), u32(IMAGETYPE_RGB888));
    EXPECT_EQ(hint, u32(Texture::INVALID));
}

namespace
{
// An uncompressed 24-bit TGA: an 18-byte header, then three bytes a pixel. Only the low byte of
// each side is written, so w and h must stay below 256.
std::string TgaBytes(u32 w, u32 h, char fill)
{
    std::string s(18, '\0');
    s[2] = 2;
    s[12] = char(w);
    s[14] = char(h);
    s[16] = 24;
    return s + std::string(w * h * 3, fill);
}
} // namespace

// Both files match the name without extension. The .bmp holds plain text, so the load gives an
// image only if the .tga is the one used. The image keeps the name as requested, with no extension
// added.
TEST(ImageLoad, LoadTriesEachExtensionInTurn)
{
    test::DataFolder folder;
    folder.Put("foo.tga", TgaBytes(2, 1, 'a'));
    folder.Put("foo.bmp", "not read");
    u32 hint = 99;
    test::ImagePtr image(ImageLoad::Load(&hint, "data:foo", IMAGETYPE_COUNT, 0));
    ASSERT_NE(image, nullptr);
    EXPECT_STREQ(image->GetName(), "data:foo");
    EXPECT_EQ(hint, u32(Texture::RGB));
}

// A name without an alias is looked up under "data", yet the image keeps the bare name. The failed
// loads must reset the hint to INVALID, since the load before them left a valid one behind.
TEST(ImageLoad, LoadWithoutAliasGetsData)
{
    test::DataFolder folder;
    folder.Put("a.TGA", TgaBytes(1, 1, 'b'));
    folder.Put("a.png", "png");
    u32 hint = 99;
    test::ImagePtr image(ImageLoad::Load(&hint, "a.TGA", IMAGETYPE_COUNT, 0));
    ASSERT_NE(image, nullptr);
    EXPECT_STREQ(image->GetName(), "a.TGA");
    EXPECT_EQ(ImageLoad::Load(&hint, "data:a.png", IMAGETYPE_COUNT, 0), nullptr);
    EXPECT_EQ(hint, u32(Texture::INVALID));
    EXPECT_EQ(ImageLoad::Load(&hint, "data:missing", IMAGETYPE_COUNT, 0), nullptr);
    EXPECT_EQ(hint, u32(Texture::INVALID));

    // The file was stored as a.TGA, so this also shows that the case of the name does not matter.
    test::ImagePtr converted(ImageLoad::LoadImageFile("data:a.tga", IMAGETYPE_RGB888, 0));
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->GetImageType(), u32(IMAGETYPE_RGB888));
    EXPECT_EQ(ImageLoad::LoadImageFile("data:a.tga", IMAGETYPE_8BIT, 0), nullptr)
        << "a type that cannot be made gives null";
}

// The extension picks the writer whatever its case. A missing or unknown one gives false, and so
// does .dds for this RGBA32 image.
TEST(ImageLoad, SaveByExtension)
{
    test::DataFolder folder;
    // Has to exist before the saves, so that the message about the .png is caught.
    test::ChannelCapture art('ART');
    auto image = test::MakeRGBA32(2, 2, test::Pattern);
    EXPECT_TRUE(ImageLoad::SaveByExtension("data:out.TgA", image.get()));
    EXPECT_TRUE(folder.Exists("out.TgA"));
    EXPECT_FALSE(ImageLoad::SaveByExtension("data:noextension", image.get()));
    EXPECT_FALSE(ImageLoad::SaveByExtension("data:out.png", image.get()));
    EXPECT_TRUE(art.Contains("TEXTURES -- 'data:out.png': Unrecognized file type"));
    EXPECT_FALSE(ImageLoad::SaveByExtension("data:out.dds", image.get()));
    EXPECT_TRUE(ImageLoad::SaveByExtension("data:out.jpg", image.get()));
}
