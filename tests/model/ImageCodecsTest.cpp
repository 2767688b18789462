/*
 * Checks the picture readers and writers of ImageCodec. Most tests build a file as a byte string,
 * wrap it in a BytesStream and hand it to a reader, then check the pixels and the texture hint.
 * For a refusal they check the null or false result and usually the text that went with it. Writer
 * tests save to a "data:" path and fetch the bytes back from a DataFolder. The JPEG tests depend
 * on library state that outlives a single call, so they run under a fixture that resets it
 * afterwards.
 */
#include "model/ImageCodecs.h"
#include "ImageTestSupport.h"
#include "PictureFiles.h"
#include "jpeg/IjlLibrary.h"
#include "model/ImageConvert.h"
#include "model/Texture.h"
#include "support/TestSupport.h"
#include "support/Truncation.h"

#include <cmath>
#include <cstring>

using MathPrim::Colour;
using test::BytesStream;
using test::PutLe;

namespace
{
using test::Bmp;
using test::Bw;
using test::Dds;
using test::Tga;

// Level i of a block picture filled with byte i + 1.
std::string Levels(u32 width, u32 height, u32 levels, u32 blockBytes)
{
    std::string s;
    // A side shorter than one block still takes a whole block. With 8 x 2 and 8-byte blocks, level
    // 0 is 2 x 1 blocks or 16 bytes, and levels 1 to 3 are 8 bytes each, 40 in all. Dividing by 4
    // rounds down, so this suits sides that are powers of two.
    for (u32 i = 0; i < levels; ++i)
        s +=
            std::string(size_t(std::max((width >> i) / 4, 1u)) * std::max((height >> i) / 4, 1u) * blockBytes,
                        char(i + 1));
    return s;
}

// The returned pointer takes ownership of the image, or holds null on a refusal. The name passed
// here is the one the refusal tests expect in brackets at the end of a message.
test::ImagePtr ReadBmp(const std::string& bytes, u32* hint = nullptr)
{
    BytesStream s(bytes);
    return test::ImagePtr(ImageCodec::ReadBMP(hint, *s, "t.bmp"));
}
test::ImagePtr ReadTga(const std::string& bytes, u32* hint = nullptr)
{
    BytesStream s(bytes);
    return test::ImagePtr(ImageCodec::ReadTGA(hint, *s, "t.tga"));
}
test::ImagePtr ReadBw(const std::string& bytes, u32* hint = nullptr)
{
    BytesStream s(bytes);
    return test::ImagePtr(ImageCodec::ReadBW(hint, *s, "t.bw"));
}
// The drop count is how many of the largest levels the reader should leave out; zero asks for them
// all.
test::ImagePtr ReadDds(const std::string& bytes, u32 drop = 0, u32* hint = nullptr)
{
    BytesStream s(bytes);
    return test::ImagePtr(ImageCodec::ReadDDS(hint, *s, "t.dds", drop));
}
} // namespace

// BMP

TEST(ImageCodecs, Bmp24ReadsPaddedRowsIntoOpaquePixels)
{
    // Three pixels of 3 bytes make 9, and BMP rows are padded to a multiple of 4, hence 12. The
    // escapes are octal, so \12 is 10. The explicit length keeps the zero bytes, at which a plain
    // literal would end.
    const std::string rows =
        std::string("\1\2\3\4\5\6\7\10\11\0\0\0", 12) + std::string("\12\13\14\15\16\17\20\21\22\0\0\0", 12);
    // Starts at a value the test does not expect, so a reader that leaves the hint alone fails the
    // check below.
    u32 hint = 99;
    test::ImagePtr image = ReadBmp(Bmp(3, 2, 24, 0, rows), &hint);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetImageType(), u32(IMAGETYPE_RGBA32));
    EXPECT_EQ(hint, u32(Texture::RGB));
    auto* p = static_cast<Image_RGBA32*>(image.get());
    EXPECT_EQ(p->GetPixel(0, 0), (Colour{1, 2, 3, 255}));
    EXPECT_EQ(p->GetPixel(2, 0), (Colour{7, 8, 9, 255}));
    // The second stored row must arrive as row 1, and its first byte is 10 only if the three
    // padding bytes before it were skipped.
    EXPECT_EQ(p->GetPixel(0, 1), (Colour{10, 11, 12, 255}));
}

TEST(ImageCodecs, Bmp32KeepsItsAlpha)
{
    u32 hint = 99;
    test::ImagePtr image = ReadBmp(Bmp(1, 1, 32, 0, std::string("\1\2\3\x80", 4)), &hint);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(hint, u32(Texture::RGBA));
    EXPECT_EQ(static_cast<Image_RGBA32*>(image.get())->GetPixels()[0], (Colour{1, 2, 3, 0x80}));
}

TEST(ImageCodecs, Bmp4ReadsNibblesAndItsPalette)
{
    std::string palette;
    // Entry i is written as the bytes i, i, i, 0. The fourth byte is zero in the file, yet the
    // colour must come back with alpha 255.
    for (u32 i = 0; i < 16; ++i)
        PutLe(palette, 0x00010101 * i, 4);
    // The high nibble is the left pixel, so 0x12 0x34 0x50 gives 1, 2, 3, 4, 5 and the last low
    // nibble is unused.
    const std::string row = std::string("\x12\x34\x50", 3) + std::string(1, '\0'); // 5 pixels, 1 byte padding
    test::ImagePtr image = ReadBmp(Bmp(5, 1, 4, 0, palette + row));
    ASSERT_NE(image, nullptr);
    auto* p = static_cast<Image_Palette*>(image.get());
    const u8 expected[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(memcmp(p->GetPixels(), expected, 5), 0);
    EXPECT_EQ(p->GetPalette()[3], (Colour{3, 3, 3, 255}));
    EXPECT_EQ(p->GetPalette()[200], (Colour{0, 0, 0, 0})) << "entries past the file's are cleared";
}

TEST(ImageCodecs, Bmp8WithColoursUsedZeroReads256Entries)
{
    // 256 entries of 4 bytes. The checks use entry 255, which is filled only if a count of zero is
    // taken as the full 256.
    std::string palette(1024, '\x07');
    test::ImagePtr image = ReadBmp(Bmp(2, 1, 8, 0, palette + std::string("\xFF\x00\0\0", 4)));
    ASSERT_NE(image, nullptr);
    auto* p = static_cast<Image_Palette*>(image.get());
    EXPECT_EQ(p->GetPalette()[255], (Colour{7, 7, 7, 255}));
    EXPECT_EQ(p->GetPixels()[0], 255);
}

TEST(ImageCodecs, BmpRefusalsTraceTheirCategory)
{
    struct Case
    {
        std::string bytes;
        const char* message;
    };
    // Each case breaks one thing. The 4097-wide picture carries no pixels but is refused for its
    // format, so the size is checked before the data. Height 0xFFFFFFFF is -1 as a signed number,
    // BMP's way to mark rows stored top down. Two palette entries need 8 bytes and get 3. The last
    // case needs 4 palette bytes plus two padded rows of 4, more than the literal holds.
    const Case cases[] = {
        {"BX" + Bmp(1, 1, 24, 0, "abcd").substr(2), "Not a BMP that I know how to read. [t.bmp]"},
        {Bmp(1, 1, 24, 0, "abcd", 1), "Don't know how to handle compressed BMPs. [t.bmp]"},
        {Bmp(1, 1, 16, 0, "abcd"), "Unsupported BMP format. [t.bmp]"},
        {Bmp(4097, 1, 24, 0, ""), "Unsupported BMP format. [t.bmp]"},
        {Bmp(1, 0xFFFFFFFF, 24, 0, ""), "Unsupported BMP format. [t.bmp]"},
        {Bmp(1, 1, 8, 257, std::string(2000, 'x')), "Unsupported BMP format. [t.bmp]"},
        {Bmp(1, 1, 8, 2, "abc"), "Not enough file for the palette."},
        {Bmp(2, 2, 8, 1, "abcdxy\0\0z"), "Not enough file for the bitmap."},
    };
    for (const Case& c : cases)
    {
        // A fresh capture for each case, so a message from an earlier case cannot satisfy a later
        // one.
        test::DebugOutputCapture output;
        EXPECT_EQ(ReadBmp(c.bytes), nullptr) << c.message;
        EXPECT_TRUE(output.Contains(c.message)) << c.message;
    }
}

TEST(ImageCodecs, BmpCutAnywhereIsRefused)
{
    std::string palette(64, '\1');
    // Neither file has a spare byte: 16 entries of 4 plus 3 rows of 4 here, and 2 rows of 12
    // below. Any cut therefore loses something, even if only row padding, and the lambda reports
    // whether the shortened file was still accepted.
    test::ExpectEveryCutRefused(Bmp(5, 3, 4, 16, palette + std::string(12, '\x21')),
                                [](const std::string& b) { return ReadBmp(b) != nullptr; });
    test::ExpectEveryCutRefused(Bmp(3, 2, 24, 0, std::string(24, '\x40')),
                                [](const std::string& b) { return ReadBmp(b) != nullptr; });
}

// TGA

TEST(ImageCodecs, TgaReadsRowsAsStored)
{
    u32 hint = 99;
    // The text "id!" is the optional field between the header and the pixels. If the reader did
    // not skip it, its three letters would come back as the first pixel.
    test::ImagePtr image = ReadTga(Tga(2, 1, 24, "\1\2\3\4\5\6", "id!"), &hint);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(hint, u32(Texture::RGB));
    auto* p = static_cast<Image_RGBA32*>(image.get());
    EXPECT_EQ(p->GetPixels()[0], (Colour{1, 2, 3, 255}));
    EXPECT_EQ(p->GetPixels()[1], (Colour{4, 5, 6, 255}));

    image = ReadTga(Tga(1, 2, 32, "\1\2\3\4\5\6\7\10"), &hint);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(hint, u32(Texture::RGBA));
    // The second stored pixel must be row 1, with its fourth byte, octal 10, kept as alpha 8.
    EXPECT_EQ(static_cast<Image_RGBA32*>(image.get())->GetPixel(0, 1), (Colour{5, 6, 7, 8}));
}

TEST(ImageCodecs, TgaRefusesWhatItDoesNotRead)
{
    std::string colourMapped = Tga(1, 1, 24, "abc");
    // Byte 1 of a TGA header tells whether a colour map is present.
    colourMapped[1] = 1;
    std::string compressed = Tga(1, 1, 24, "abc");
    // Byte 2 is the image type; 10 is run-length coded true colour, while the reader takes type 2.
    compressed[2] = 10;
    std::string origin = Tga(1, 1, 24, "abc");
    // Byte 8 is the low byte of the horizontal origin, so the picture would start at column 5.
    origin[8] = 5;
    // The 5000-wide picture comes with all of its 15000 bytes, so only its size can be the reason
    // for the refusal, not a shortage of data.
    const std::string cases[] = {
        colourMapped,        compressed,        origin,
        Tga(1, 1, 16, "ab"), Tga(0, 1, 24, ""), Tga(5000, 1, 24, std::string(15000, 'a'))};
    for (const std::string& c : cases)
        EXPECT_EQ(ReadTga(c), nullptr);
    test::ExpectEveryCutRefused(Tga(3, 2, 24, std::string(18, 'x'), "ident"),
                                [](const std::string& b) { return ReadTga(b) != nullptr; });
}

TEST(ImageCodecs, TgaWriterRoundTrips)
{
    test::DataFolder folder;
    auto image = test::MakeRGBA32(3, 2, test::Pattern);
    ASSERT_TRUE(ImageCodec::WriteTGA("data:out.tga", image.get()));
    const std::string bytes = folder.Get("out.tga");
    // An 18-byte header and 3 x 2 pixels of 4 bytes, with nothing after them.
    ASSERT_EQ(bytes.size(), 18u + 24u);
    // Image type 2 is uncompressed true colour, and byte 16 holds the bits per pixel.
    EXPECT_EQ(bytes[2], 2);
    EXPECT_EQ(bytes[16], 32);
    test::ImagePtr back = ReadTga(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(memcmp(back->GetData(), image->GetData(), 24), 0);

    Image_RGB888 rgb;
    rgb.Create(1, 1, true);
    rgb.GetPixels()[0] = {1, 2, 3};
    ASSERT_TRUE(ImageCodec::WriteTGA("data:rgb.tga", &rgb));
    // From byte 16 on: 0x18 is 24 bits per pixel, then a zero descriptor byte, then the single
    // pixel.
    EXPECT_EQ(folder.Get("rgb.tga").substr(16), std::string("\x18\0\1\2\3", 5))
        << "bytes as they lie in memory";
}

TEST(ImageCodecs, TgaWriterRefusals)
{
    test::DataFolder folder;
    test::ChannelCapture art('ART');
    Image_8Bit grey;
    grey.Create(1, 1, true);
    EXPECT_FALSE(ImageCodec::WriteTGA("data:g.tga", &grey));
    EXPECT_TRUE(art.Contains("TEXTURES -- 'data:g.tga': Unrecognized image type!"));
    auto image = test::MakeRGBA32(1, 1, test::Pattern);
    // The image is of a type the writer accepts, so this failure can only come from opening the
    // path.
    EXPECT_FALSE(ImageCodec::WriteTGA("nowhere:x.tga", image.get()));
    EXPECT_TRUE(art.Contains("TEXTURES -- 'nowhere:x.tga': Unable to open file!"));
}

// BW

TEST(ImageCodecs, BwReadsGreyRows)
{
    u32 hint = 99;
    // One byte per pixel and no row padding to skip: 4 x 2 pixels are exactly these 8 letters.
    test::ImagePtr image = ReadBw(Bw(4, 2, "abcdefgh"), &hint);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetImageType(), u32(IMAGETYPE_8BIT));
    EXPECT_EQ(hint, u32(Texture::Luminance));
    EXPECT_EQ(image->GetWidth(), 4u);
    EXPECT_EQ(memcmp(image->GetData(), "abcdefgh", 8), 0);
}

TEST(ImageCodecs, BwRefusals)
{
    struct Case
    {
        std::string bytes;
        const char* message;
    };
    // The second case is the picture that reads correctly above, changed only in the helper's last
    // argument. The 5000-wide one has no pixels either, yet it is reported as a bad header, so the
    // size is judged before the amount of data.
    const Case cases[] = {
        {std::string(100, '\0'), "BW is too small. [t.bw]"},
        {Bw(4, 2, "abcdefgh", 475), "BW file header is mangled. [t.bw]"},
        {Bw(5000, 1, ""), "BW file header is mangled. [t.bw]"},
        {Bw(4, 2, ""), "BW file doesn't have enough pixels. [t.bw]"},
        {Bw(4, 2, "abc"), "BW file doesn't have enough pixels. [t.bw]"},
    };
    for (const Case& c : cases)
    {
        test::DebugOutputCapture output;
        EXPECT_EQ(ReadBw(c.bytes), nullptr) << c.message;
        EXPECT_TRUE(output.Contains(c.message)) << c.message;
    }
    test::DataFolder folder;
    test::DebugOutputCapture output;
    // This overload opens the path itself, so a file that does not exist is reported by the reader
    // and not by the caller.
    EXPECT_EQ(ImageCodec::ReadBW(nullptr, "data:missing.bw", 0), nullptr);
    EXPECT_TRUE(output.Contains("BW is non-existant. [data:missing.bw]"));
}

// DDS

TEST(ImageCodecs, DdsDropsLevelsAndKeepsTheSourceSize)
{
    u32 hint = 99;
    // Nine levels run from 256 down to 1. Dropping two leaves 256 >> 2 = 64 as the width and 9 - 2
    // = 7 levels. File level i is filled with i + 1, so the new level 0 holds 3 and the new level
    // 6 holds 9.
    test::ImagePtr image = ReadDds(Dds("DXT5", 256, 256, 9, true, Levels(256, 256, 9, 16)), 2, &hint);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(hint, u32(Texture::DXT5));
    EXPECT_EQ(image->GetImageType(), u32(IMAGETYPE_DXT5));
    EXPECT_EQ(image->GetWidth(), 64u);
    EXPECT_EQ(image->GetMipMaps(), 7u);
    EXPECT_EQ(image->GetLevelData(0)[0], 3) << "file level 2";
    EXPECT_EQ(image->GetLevelData(6)[0], 9);
    u32 sw, sh;
    // The size before the drop is still available, although the width is now 64.
    image->GetSourceSize(sw, sh);
    EXPECT_EQ(sw, 256u);
    EXPECT_EQ(sh, 256u);
}

TEST(ImageCodecs, DdsDropThatWouldLeaveSidesBelowFourIsRecomputed)
{
    // Dropping four levels would leave 4 x 1. Only two are dropped, which gives 16 x 4 and 5 - 2 =
    // 3 levels.
    test::ImagePtr image = ReadDds(Dds("DXT1", 64, 16, 5, true, Levels(64, 16, 5, 8)), 4);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), 16u) << "two halvings keep both sides at 4 or more";
    EXPECT_EQ(image->GetHeight(), 4u);
    EXPECT_EQ(image->GetMipMaps(), 3u);
}

TEST(ImageCodecs, DdsReadsEveryLevelOfAThinPicture)
{
    test::ImagePtr image = ReadDds(Dds("DXT1", 8, 2, 4, true, Levels(8, 2, 4, 8)));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetMipMaps(), 4u);
    // Level 3 is 1 x 1 but still occupies a full 8-byte block. Its last byte being 4 shows that
    // the whole block was read from the right offset.
    EXPECT_EQ(image->GetLevelData(3)[7], 4);
}

TEST(ImageCodecs, DdsRefusals)
{
    struct Case
    {
        std::string bytes;
        const char* message;
    };
    std::string badSize = Dds("DXT1", 4, 4, 1, false, std::string(8, 'x'));
    // Byte 4 begins the header's own size field, which follows the four magic bytes and is 124 in
    // a valid DDS file.
    badSize[4] = 100;
    // The 12-wide picture has all of its 3 blocks, so it fails on its size alone. A 4 x 4 picture
    // has at most 3 levels, not 9. The number 844388420 is 0x32545844, the letters DXT2 read as a
    // little-endian integer. The last case needs 64 + 16 = 80 bytes and has 70.
    const Case cases[] = {
        {"DDX" + Dds("DXT1", 4, 4, 1, false, std::string(8, 'x')).substr(3), "DDS is not happy. [t.dds]"},
        {badSize, "DDS is not happy. [t.dds]"},
        {Dds("DXT1", 4, 4, 1, false, "").substr(0, 100), "DDS is not happy. [t.dds]"},
        {Dds("DXT1", 12, 4, 1, false, std::string(24, 'x')), "DDS is not happy. [t.dds]"},
        {Dds("DXT1", 8192, 4, 1, false, ""), "DDS is not happy. [t.dds]"},
        {Dds("DXT1", 4, 4, 9, true, std::string(72, 'x')), "DDS is not happy. [t.dds]"},
        {Dds("DXT1", 4, 4, 1, false, "", 0x200), "Does not support loading of cube maps [t.dds]."},
        {Dds("DXT1", 4, 4, 1, false, "", 0x200000), "Does not support loading of volume textures [t.dds]."},
        {Dds("DXT2", 4, 4, 1, false, std::string(16, 'x')), "Unsupported DXTC format! 844388420"},
        {Dds("DXT5", 8, 8, 2, true, std::string(70, 'x')), "Malformed DDS file.  Not enough file for image."},
    };
    for (const Case& c : cases)
    {
        test::DebugOutputCapture output;
        EXPECT_EQ(ReadDds(c.bytes), nullptr) << c.message;
        EXPECT_TRUE(output.Contains(c.message)) << c.message;
    }
    // A drop of 1 is really applied here, since 16 x 8 becomes 8 x 4, so cuts are also tried on
    // the path that skips a level.
    test::ExpectEveryCutRefused(Dds("DXT3", 16, 8, 4, true, Levels(16, 8, 4, 16)),
                                [](const std::string& b) { return ReadDds(b, 1) != nullptr; });
}

TEST(ImageCodecs, DdsMipCountZeroIsOneLevelWithAWarning)
{
    test::ChannelCapture art('ART');
    // The data holds one level of 32 bytes. A count of zero must neither refuse the file nor give
    // an image without levels.
    test::ImagePtr image = ReadDds(Dds("DXT1", 8, 8, 0, true, Levels(8, 8, 1, 8)));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetMipMaps(), 1u);
    EXPECT_TRUE(art.Contains("did not save it correctly"));
}

TEST(ImageCodecs, DdsWriterHeaderAndRoundTrip)
{
    test::DataFolder folder;
    Image_DXT1 image;
    image.SetMipMapCount(7);
    image.Create(64, 32, true);
    // Seven levels take 64 x 32 down to 1 x 1. Each gets its own byte value, so a swapped or
    // shifted level shows up in the comparison at the end.
    for (u32 l = 0; l < 7; ++l)
        memset(image.GetLevelData(l), int(l + 1), image.GetLevelSize(l));
    ASSERT_TRUE(ImageCodec::WriteDDS("data:out.dds", &image));
    const std::string bytes = folder.Get("out.dds");
    const auto le32 = [&](size_t offset)
    {
        u32 v;
        // Copying the bytes avoids an unaligned read. The result is in the machine's byte order,
        // so the expected values assume a little-endian host.
        memcpy(&v, bytes.data() + offset, 4);
        return v;
    };
    // The four magic bytes come first, so a header field lies 4 bytes past its offset in the
    // header. The 0x20000 bit says that the level count is valid.
    EXPECT_EQ(le32(8), 0x81007u | 0x20000u);
    EXPECT_EQ(le32(4 + 24), 7u);
    // Size of the largest level only: 16 x 8 blocks of 8 bytes.
    EXPECT_EQ(le32(4 + 16), 1024u);
    // The capability bits: 0x1000 marks a texture, and 0x400008 marks one that has mipmaps.
    EXPECT_EQ(le32(4 + 104), 0x1000u | 0x400008u);
    test::ImagePtr back = ReadDds(bytes);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->GetMipMaps(), 7u);
    for (u32 l = 0; l < 7; ++l)
        EXPECT_EQ(memcmp(back->GetLevelData(l), image.GetLevelData(l), image.GetLevelSize(l)), 0) << l;
}

TEST(ImageCodecs, DdsWriterRefusals)
{
    test::DataFolder folder;
    test::ChannelCapture art('ART');
    auto rgba = test::MakeRGBA32(4, 4, test::Pattern);
    EXPECT_FALSE(ImageCodec::WriteDDS("data:a.dds", rgba.get()));
    EXPECT_TRUE(art.Contains("TEXTURES -- 'data:a.dds': Unrecognized image type 0!"));
    Image_DXT1 odd;
    odd.SetMipMapCount(1);
    odd.Create(128, 64, true);
    // The size is changed after Create, so the writer sees a width that is not a power of two. Its
    // message quotes this later size, not 128 x 64.
    odd.SetSize(100, 64);
    EXPECT_FALSE(ImageCodec::WriteDDS("data:b.dds", &odd));
    EXPECT_TRUE(art.Contains("TEXTURES -- 'data:b.dds': Image is too big (100x64)!"));
}

// JPEG

namespace
{
// Peak signal-to-noise ratio over the three colour channels; alpha is left out. Both images must
// have the same size, because the first one's pixel count also indexes the second. An error of 1
// in every channel gives a mean square of 1 and about 48 dB, and 35 dB matches a mean square of
// about 20.6.
double Psnr(const Image_RGBA32& a, const Image_RGBA32& b)
{
    double sum = 0;
    for (u32 i = 0; i < a.GetPixelCount(); ++i)
    {
        const Colour p = a.GetPixels()[i], q = b.GetPixels()[i];
        sum += (p.r - q.r) * (p.r - q.r) + (p.g - q.g) * (p.g - q.g) + (p.b - q.b) * (p.b - q.b);
    }
    const double mse = sum / (3.0 * a.GetPixelCount());
    // Identical images would divide by zero, so they get a fixed high score instead.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Puts the JPEG library state back after each test. The runtime name goes back to its default
// before the reset, so the next load uses the default name; without the reset, a failed load would
// carry over into later tests.
class JpegTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        Ijl::SetRuntimeName(nullptr);
        ImageCodec::ResetJpegLibrary();
    }
};
} // namespace

TEST_F(JpegTest, RoundTripMatchesWithinTolerance)
{
    // Decoded pixels, not bytes: quality 100 with chroma at half resolution keeps a smooth
    // picture above 35 dB, and every pixel comes back opaque.
    test::DataFolder folder;
    // Neither 37 nor 21 is a multiple of 8, so the right and bottom edges fall inside partly
    // filled JPEG blocks. The largest values are 216, 220 and 188, so no channel wraps and the
    // picture stays smooth. Alpha 17 is there to be lost.
    auto image = test::MakeRGBA32(37, 21,
                                  [](u32 x, u32 y) {
                                      return Colour{u8(x * 6), u8(y * 11), u8(x * 3 + y * 4), 17};
                                  });
    ASSERT_TRUE(ImageCodec::WriteJPG("data:out.jpg", image.get()));
    u32 hint = 99;
    test::ImagePtr back(ImageCodec::ReadJPG(&hint, "data:out.jpg", 0));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(hint, u32(Texture::RGB));
    ASSERT_EQ(back->GetWidth(), 37u);
    ASSERT_EQ(back->GetHeight(), 21u);
    auto* b = static_cast<Image_RGBA32*>(back.get());
    EXPECT_GT(Psnr(*image, *b), 35.0);
    EXPECT_EQ(b->GetPixel(36, 20).a, 255);
    // Blue is 30 * 6 = 180 here and red is 30 * 3 + 2 * 4 = 98, so swapped channels would miss by
    // far more than the tolerance of 6.
    EXPECT_NEAR(b->GetPixel(30, 2).b, 180, 6) << "blue stays blue: the byte order is the image's";
}

TEST_F(JpegTest, GarbageAndCutFilesAreRefused)
{
    test::DataFolder folder;
    auto image = test::MakeRGBA32(16, 8, test::Pattern);
    ASSERT_TRUE(ImageCodec::WriteJPG("data:g.jpg", image.get()));
    // Written into the alias's folder, never beside the test as a file named after the alias path.
    const std::string bytes = folder.Get("g.jpg");
    // An empty string has no cuts to try, so the check below would prove nothing.
    ASSERT_FALSE(bytes.empty());
    EXPECT_FALSE(std::filesystem::exists("c:\\data\\g.jpg"));
    BytesStream garbage(std::string(300, 'j'));
    EXPECT_EQ(ImageCodec::ReadJPG(nullptr, *garbage, "garbage"), nullptr);
    test::ExpectEveryCutRefused(bytes,
                                [](const std::string& b)
                                {
                                    BytesStream s(b);
                                    return test::ImagePtr(ImageCodec::ReadJPG(nullptr, *s, "cut")) != nullptr;
                                });
}

TEST_F(JpegTest, MissingLibraryFailsEveryCallWithoutRetrying)
{
    test::DataFolder folder;
    auto image = test::MakeRGBA32(4, 4, test::Pattern);
    // The good file has to be written while the library can still be loaded. Only then is the
    // state reset and the name changed to one that cannot be found.
    ASSERT_TRUE(ImageCodec::WriteJPG("data:ok.jpg", image.get()));
    ImageCodec::ResetJpegLibrary();
    Ijl::SetRuntimeName("libjpeg-that-is-not-here.so");
    EXPECT_FALSE(ImageCodec::IsJpegAvailable());
    EXPECT_EQ(ImageCodec::ReadJPG(nullptr, "data:ok.jpg", 0), nullptr);
    EXPECT_FALSE(ImageCodec::WriteJPG("data:no.jpg", image.get()));
    // The name is right again but there is no reset, so the failed load is still remembered and
    // the read must fail.
    Ijl::SetRuntimeName(nullptr);
    EXPECT_EQ(ImageCodec::ReadJPG(nullptr, "data:ok.jpg", 0), nullptr) << "the load is not retried";
    // A write that fails for lack of the library must not leave an empty file behind.
    EXPECT_FALSE(folder.Exists("no.jpg"));
}

// Other kinds of picture file

namespace
{
// A 1 x 1 RGB PNG file.
const char kPng[] =
    "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00"
    "\x01\x08\x02\x00\x00\x00\x90\x77\x53\xDE\x00\x00\x00\x0C\x49\x44\x41\x54\x78\x9C\x63\xF8\xCF"
    "\xC0\x00\x00\x03\x01\x01\x00\xC9\xFE\x92\xEF\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82";
// A valid 8 x 8 CMYK JPEG file (with the marker that names its colours as CMYK).
const char kCmykJpeg[] =
    "\xFF\xD8\xFF\xEE\x00\x0E\x41\x64\x6F\x62\x65\x00\x64\x00\x00\x00\x00\x00\xFF\xDB\x00\x43\x00"
    "\x10\x0B\x0C\x0E\x0C\x0A\x10\x0E\x0D\x0E\x12\x11\x10\x13\x18\x28\x1A\x18\x16\x16\x18\x31\x23"
    "\x25\x1D\x28\x3A\x33\x3D\x3C\x39\x33\x38\x37\x40\x48\x5C\x4E\x40\x44\x57\x45\x37\x38\x50\x6D"
    "\x51\x57\x5F\x62\x67\x68\x67\x3E\x4D\x71\x79\x70\x64\x78\x5C\x65\x67\x63\xFF\xC0\x00\x14\x08"
    "\x00\x08\x00\x08\x04\x43\x11\x00\x4D\x11\x00\x59\x11\x00\x4B\x11\x00\xFF\xC4\x00\x14\x00\x01"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x06\xFF\xC4\x00\x14\x10\x01\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xDA\x00\x0E\x04\x43\x00\x4D"
    "\x00\x59\x00\x4B\x00\x00\x3F\x00\x48\x12\x12\x12\xFF\xD9";

// The length is given because the data contains zero bytes; the minus one leaves out the literal's
// own terminator.
const std::string Png()
{
    return std::string(kPng, sizeof kPng - 1);
}
const std::string CmykJpeg()
{
    return std::string(kCmykJpeg, sizeof kCmykJpeg - 1);
}

using Reader = Image* (*)(const std::string& bytes);

// Clears the last refusal first, so the text found afterwards can only come from this read.
test::ImagePtr ReadWith(Reader reader, const std::string& bytes)
{
    ImageCodec::SetRefusal("");
    return test::ImagePtr(reader(bytes));
}
// A plain function, so that it fits the Reader pointer type in the case table. It returns a raw
// pointer that ReadWith takes over. The four readers below follow the same pattern.
Image* BmpReader(const std::string& b)
{
    BytesStream s(b);
    return ImageCodec::ReadBMP(nullptr, *s, "t.bmp");
}
Image* TgaReader(const std::string& b)
{
    BytesStream s(b);
    return ImageCodec::ReadTGA(nullptr, *s, "t.tga");
}
Image* BwReader(const std::string& b)
{
    BytesStream s(b);
    return ImageCodec::ReadBW(nullptr, *s, "t.bw");
}
Image* DdsReader(const std::string& b)
{
    BytesStream s(b);
    return ImageCodec::ReadDDS(nullptr, *s, "t.dds", 0);
}
Image* JpegReader(const std::string& b)
{
    BytesStream s(b);
    return ImageCodec::ReadJPG(nullptr, *s, "t.jpg");
}
} // namespace

// A picture saved under another kind's extension is refused as that kind, not as a damaged file;
// one of the reader's own kind that it does not read says what it does not read.
TEST_F(JpegTest, AFileOfAnotherKindIsNamedAsThatKind)
{
    const std::string bmp = Bmp(1, 1, 24, 0, "abcd");
    // The PNG cut to 12 bytes is shorter than a TGA header but is still named as PNG, so the kind
    // is judged from the leading bytes before any shortage is reported. In the last case 18 header
    // bytes plus 2 x 2 x 3 pixel bytes make 30; only 21 are there, so 9 are lacking.
    const struct
    {
        Reader reader;
        std::string bytes;
        const char* why;
    } cases[] = {
        {TgaReader, Png(), "it is a PNG file, not TGA"},
        {TgaReader, CmykJpeg(), "it is a JPEG file, not TGA"},
        {TgaReader, Png().substr(0, 12), "it is a PNG file, not TGA"},
        {BmpReader, Png(), "it is a PNG file, not BMP"},
        {BwReader, Png(), "it is a PNG file, not BW"},
        {DdsReader, bmp, "it is a BMP file, not DDS"},
        {JpegReader, Png(), "it is a PNG file, not JPEG"},
        {JpegReader, CmykJpeg(), "it is a CMYK JPEG picture, and CMYK JPEG is not read; save it as RGB"},
        // Damaged files of the reader's own kind stay damaged.
        {JpegReader, "\xFF\xD8\xFF" + std::string(50, 'x'), "it does not read as a JPEG picture"},
        {TgaReader, Tga(2, 2, 24, "abc"), "the file is cut short: it lacks 9 of the 30 bytes it needs"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ReadWith(c.reader, c.bytes), nullptr) << c.why;
        // The whole text has to match here, unlike the other refusal tests, which look for a part
        // of the output.
        EXPECT_EQ(ImageCodec::LastRefusal(), c.why);
    }
}
