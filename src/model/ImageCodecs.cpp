/*
 * Turns picture files of five kinds into images in memory and writes three of those kinds back.
 * Each path-taking reader opens a stream and hands it to its stream-taking twin, which checks the
 * header, allocates the image, fills it and passes ownership to the caller. A reader that gives up
 * returns null and leaves a one-line reason in a per-thread string, to be fetched on the same
 * thread before another refusal replaces it. The TGA and DDS writers share an open, write and
 * close sequence that gives the file its name only at a successful close, while JPEG work goes to
 * a library loaded on first use.
 */
#include "model/ImageCodecs.h"
#include "filesystem/OSFile.h"

#include "core/ByteOrder.h"
#include "core/StlExString.h"
#include "filesystem/FilePath.h"
#include "jpeg/IjlLibrary.h"
#include "model/ImageConvert.h"
#include "model/Texture.h"

#include <algorithm>
#include <cfenv>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
const u32 kChannelART = 'ART';
using ImagePtr = std::unique_ptr<Image>;

// Every byte read from a picture file goes through here: a read is whole or it fails.
bool ReadExact(ByteStream& stream, void* dest, u32 bytes)
{
    return bytes == 0 || stream.Read(dest, bytes) == bytes;
}

// Moves forward by reading and discarding, so a file that ends inside the skipped part is noticed
// here. 600 bytes go as 256, 256 and 88.
bool Skip(ByteStream& stream, u32 bytes)
{
    u8 scratch[256];
    while (bytes > 0)
    {
        const u32 n = std::min<u32>(bytes, sizeof scratch);
        if (!ReadExact(stream, scratch, n))
            return false;
        bytes -= n;
    }
    return true;
}

// These helpers build numbers from single bytes, so they need no alignment and give the same value
// on a machine of either byte order.
u16 Le16(const u8* p)
{
    return u16(p[0] | p[1] << 8);
}
u32 Le32(const u8* p)
{
    return LoadLE32(p);
}
u16 Be16(const u8* p)
{
    return u16(p[0] << 8 | p[1]);
}
void PutLe16(u8* p, u32 v)
{
    p[0] = u8(v);
    p[1] = u8(v >> 8);
}
void PutLe32(u8* p, u32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = u8(v >> (8 * i));
}

// A negative side read as unsigned becomes a huge number, so the upper limit refuses it too.
bool SideOk(u32 side)
{
    return side > 0 && side <= IMAGE_MAX_SIDE;
}

// Why this thread's last reader gave null, in the artist's words.
thread_local std::string t_refusal;

// The advice for a TGA of a kind that is not read.
constexpr const char* kSaveTga = "save it uncompressed, 24 or 32 bits";

// The attribute lets the compiler check each caller's arguments against its format string, which
// it cannot do for a variadic function otherwise.
Image* Refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Returns null so that a reader can record its reason and give up in one statement. The old reason
// is cleared before the new one is formatted, so no argument may point into t_refusal.
Image* Refuse(const char* format, ...)
{
    t_refusal.clear();
    va_list args;
    va_start(args, format);
    // One line naming what the file holds: its texts shown escaped.
    StlExString::AppendFormatShownV(t_refusal, format, args);
    va_end(args);
    return nullptr;
}

// A read that failed: how many bytes the file lacks of the `needed` that the reader began at
// `start` to read.
Image* CutShort(const ByteStream& stream, u32 start, u64 needed)
{
    // Both numbers in the message count from the beginning of the file, in 64 bits so that the sum
    // cannot wrap. With start 0 and 54 needed, a 20-byte file lacks 34 of 54 bytes. When the size
    // is sufficient, the read failed for another reason and the system's error is given instead.
    const u64 size = stream.GetSize();
    if (size == 0)
        return Refuse("the file is empty");
    if (u64(start) + needed > size)
        return Refuse("the file is cut short: it lacks %llu of the %llu bytes it needs",
                      (unsigned long long)(u64(start) + needed - size),
                      (unsigned long long)(u64(start) + needed));
    return Refuse("the file cannot be read%s", OSFile::GetLastErrorSuffix().c_str());
}

// The kind of picture file that the first bytes show, or null when they show none known.
const char* KindShown(const u8* bytes, u32 count)
{
    // The sizes are spelled out because some signatures contain a zero byte, where strlen would
    // stop. An entry is compared only when that many bytes are at hand.
    static const struct
    {
        const char* kind;
        const char* start;
        u32 size;
    } kKinds[] = {
        {"PNG", "\x89PNG\r\n\x1A\n", 8},
        {"JPEG", "\xFF\xD8\xFF", 3},
        {"GIF", "GIF8", 4},
        {"TIFF", "II*\0", 4},
        {"TIFF", "MM\0*", 4},
        {"DDS", "DDS ", 4},
        {"BMP", "BM", 2},
        {"BW", "\x01\xDA", 2},
    };
    for (const auto& k : kKinds)
        if (count >= k.size && memcmp(bytes, k.start, k.size) == 0)
            return k.kind;
    return nullptr;
}

// A file whose first bytes show another kind of picture file (a PNG saved under ".tga") is refused
// as that kind, not as a damaged file of this one: true when it was.
bool IsOtherKind(const u8* bytes, u32 count, const char* kind)
{
    const char* shown = KindShown(bytes, count);
    if (!shown || strcmp(shown, kind) == 0)
        return false;
    Refuse("it is a %s file, not %s", shown, kind);
    return true;
}

// The same for a file that is being refused: its first bytes, from `start`, are read again.
bool IsOtherKind(ByteStream& stream, u32 start, const char* kind)
{
    // A failed seek counts as no bytes read, which matches no signature, so the caller goes on to
    // its own reason. The stream is left wherever this read ends, so it suits only a reader that
    // is about to give up.
    u8 bytes[8];
    const u32 got = stream.Seek(start) ? stream.Read(bytes, sizeof bytes) : 0;
    return IsOtherKind(bytes, std::min<u32>(got, sizeof bytes), kind);
}

// The sides a picture file gives, with the reason when it is not read.
bool SidesTaken(u32 width, u32 height)
{
    // Callers that have already failed SideOk use this just to record the reason. The limits must
    // stay the same as in SideOk, or a picture could be refused with no reason set.
    if (width == 0 || height == 0)
        Refuse("it has no pixels (%u x %u)", width, height);
    else if (width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE)
        Refuse("it is %u x %u, larger than the %u pixels a side that pictures are read at", width, height,
               IMAGE_MAX_SIDE);
    else
        return true;
    return false;
}

// Gives null with the reason already recorded, so the path-taking readers need only pass the null
// on. The system error is zeroed first, because otherwise one left by earlier work would be
// reported as the cause of this failure.
ByteStreamPtr OpenRead(const char* path)
{
    OSFile::SetLastError(0);
    ByteStreamPtr stream = FilePath::OpenStream(path, ByteStream::Mode_Read);
    // The file layer refuses a pipe or device without a reason of the system.
    if (!stream)
        Refuse("%s", OSFile::GetLastError()
                         ? OSFile::WithReason("the file cannot be opened", OSFile::GetLastError()).c_str()
                         : "the file cannot be opened (it is not a regular file)");
    return stream;
}

// Writes all bytes or reports the failure.
bool WriteAll(ByteStream& stream, const void* data, u32 bytes)
{
    return bytes == 0 || stream.Write(data, bytes) == bytes;
}

// The message, with the system's reason for the failure when there is one.
bool Failed(const char* path, const char* message)
{
    dbChannelf(kChannelART, "TEXTURES -- '%s': %s", path,
               OSFile::WithReason(message, OSFile::GetLastError()).c_str());
    return false;
}

// The file keeps its old contents, or none.
bool WriteFailed(ByteStream& stream, const char* path)
{
    stream.Abandon();
    return Failed(path, "Unable to write to file!");
}

// Logs its own failure, so a writer that gets null just returns false.
ByteStreamPtr OpenWrite(const char* path)
{
    OSFileWholeWrite whole; // the file takes its name only once written whole, as it is closed
    ByteStreamPtr stream = FilePath::OpenStream(path, ByteStream::Mode_Write);
    if (!stream)
        Failed(path, "Unable to open file!");
    return stream;
}

// The written file takes its name.
bool Place(ByteStream& stream, const char* path)
{
    // Closing is the last step that can fail, so a writer's success is the result of this call and
    // not of its last write.
    return stream.Close() || Failed(path, "Unable to write to file!");
}
} // namespace

namespace ImageCodec
{
// Returns a copy of this thread's text. A successful read does not clear it, so it means something
// only right after a reader has returned null.
std::string LastRefusal()
{
    return t_refusal;
}

// Null clears the text.
void SetRefusal(const char* why)
{
    t_refusal = why ? why : "";
}

// BMP ---------------------------------------------------------------------------------------------

Image* ReadBMP(u32* textureFormat, ByteStream& stream, const char* name)
{
    // Readers remember where they began, since the picture need not lie at the start of the stream
    // and both CutShort and the second look at the first bytes count from here.
    const u32 start = stream.GetPos();
    u8 header[54];
    if (!ReadExact(stream, header, sizeof header))
        return IsOtherKind(stream, start, "BMP") ? nullptr : CutShort(stream, start, sizeof header);
    if (header[0] != 'B' || header[1] != 'M')
    {
        dbTrace("Not a BMP that I know how to read. [%s]", name);
        if (IsOtherKind(header, sizeof header, "BMP"))
            return nullptr;
        return Refuse("it is not a BMP picture (it does not begin with \"BM\")");
    }
    // From here on the fields are taken at fixed offsets in the 54 bytes: 18 for width, 22 for
    // height, 28 for bits a pixel, 30 for compression and 46 for colours used.
    if (const u32 compression = Le32(header + 30); compression != 0)
    {
        dbTrace("Don't know how to handle compressed BMPs. [%s]", name);
        return Refuse("it is compressed (BMP compression %u), which is not read; save it uncompressed",
                      compression);
    }
    const u32 width = Le32(header + 18), height = Le32(header + 22), bits = Le16(header + 28);
    const u32 coloursUsed = Le32(header + 46);
    const bool bitsTaken = bits == 4 || bits == 8 || bits == 24 || bits == 32;
    // One test guards all that follows: the sides bound the size arithmetic, and the colour count
    // bounds the palette read into a fixed-size table. The branch then finds which part failed. A
    // height of -256 arrives as 4294967040, fails SideOk and is told apart by its sign before
    // SidesTaken could call it too large.
    if (!bitsTaken || !SideOk(width) || !SideOk(height) || coloursUsed > Image_Palette::PaletteSize)
    {
        dbTrace("Unsupported BMP format. [%s]", name);
        if (!bitsTaken)
            return Refuse("it has %u bits a pixel, which is not read; save it with 4, 8, 24 or 32 bits",
                          bits);
        // A negative height marks rows stored from the top.
        if (s32(height) < 0)
            return Refuse("it stores its rows from the top down, which is not read; save it bottom-up");
        if (!SidesTaken(width, height))
            return nullptr;
        return Refuse("its palette has %u colours, more than the %u a palette holds", coloursUsed,
                      Image_Palette::PaletteSize);
    }
    const bool palette8 = bits == 4 || bits == 8;
    // A colour count of 0 stands for the full table: 16 entries at 4 bits, 256 at 8. Pictures with
    // 24 or 32 bits get no palette read.
    const u32 entries = palette8 ? (coloursUsed ? coloursUsed : (bits == 4 ? 16 : 256)) : 0;
    // At 4 bits two pixels share a byte and an odd last pixel takes a whole one, so a width of 5
    // needs 3 bytes.
    const u32 rowBytes = bits == 4 ? (width + 1) / 2 : width * (bits / 8);
    // Rows in the file are filled up to a multiple of 4 bytes. A 24-bit row of 5 pixels is 15
    // bytes and gets 1 more; a 32-bit row is always a multiple already.
    const u32 padding = bits == 32 ? 0 : (4 - rowBytes % 4) % 4;
    // The whole file, for the reason when it is cut short.
    const u64 fileBytes = sizeof header + u64(entries) * 4 + u64(rowBytes + padding) * height;
    std::vector<u8> row(rowBytes);
    if (palette8)
    {
        auto image = std::make_unique<Image_Palette>();
        image->Create(width, height, true);
        MathPrim::Colour* palette = image->GetPalette();
        // The file may hold fewer entries than the table, and a pixel may still index past them,
        // so the rest is cleared to a known value first.
        memset(palette, 0, sizeof(MathPrim::Colour) * Image_Palette::PaletteSize);
        if (!ReadExact(stream, palette, entries * 4))
        {
            dbTrace("Not enough file for the palette.");
            return CutShort(stream, start, fileBytes);
        }
        // The fourth byte of a BMP palette entry is not an alpha value, so the entries just read
        // are made opaque.
        for (u32 i = 0; i < entries; ++i)
            palette[i].a = 255;
        for (u32 y = 0; y < height; ++y)
        {
            if (!ReadExact(stream, row.data(), rowBytes) || !Skip(stream, padding))
            {
                dbTrace("Not enough file for the bitmap.");
                return CutShort(stream, start, fileBytes);
            }
            // Rows keep the file's order, so the first row in memory is the bottom row of the
            // picture.
            u8* out = image->GetPixels() + size_t(y) * width;
            // At 4 bits the high half of a byte is the left pixel: 0x3A gives index 3, then index
            // 10.
            if (bits == 8)
                memcpy(out, row.data(), width);
            else
                for (u32 x = 0; x < width; ++x)
                    out[x] = (x & 1) ? row[x / 2] & 0x0F : row[x / 2] >> 4;
        }
        // The format is written only on success and only if the caller asked for it. On failure
        // the caller's variable keeps its value.
        if (textureFormat)
            *textureFormat = Texture::RGB;
        return image.release();
    }
    auto image = std::make_unique<Image_RGBA32>();
    image->Create(width, height, true);
    for (u32 y = 0; y < height; ++y)
    {
        if (!ReadExact(stream, row.data(), rowBytes) || !Skip(stream, padding))
            return CutShort(stream, start, fileBytes);
        MathPrim::Colour* out = image->GetPixels() + size_t(y) * width;
        // The 32-bit layout matches Colour in memory, so alpha comes from the file. A 24-bit row
        // has blue, green, red in the same order but no alpha, so each pixel is widened and made
        // opaque.
        if (bits == 32)
            memcpy(out, row.data(), rowBytes);
        else
            for (u32 x = 0; x < width; ++x)
                out[x] = {row[3 * x], row[3 * x + 1], row[3 * x + 2], 255};
    }
    if (textureFormat)
        *textureFormat = bits == 32 ? Texture::RGBA : Texture::RGB;
    return image.release();
}

// The last argument is ignored here, as in the TGA, BW and JPEG readers; only ReadDDS drops mip
// levels.
Image* ReadBMP(u32* textureFormat, const char* path, u32)
{
    ByteStreamPtr stream = OpenRead(path);
    return stream ? ReadBMP(textureFormat, *stream, path) : nullptr;
}

// TGA ---------------------------------------------------------------------------------------------

Image* ReadTGA(u32* textureFormat, ByteStream& stream, const char* name)
{
    (void)name;
    const u32 start = stream.GetPos();
    u8 header[18];
    if (!ReadExact(stream, header, sizeof header))
        return IsOtherKind(stream, start, "TGA") ? nullptr : CutShort(stream, start, sizeof header);
    // No TGA that is read begins as another kind does: its second byte is 0 or 1.
    if (IsOtherKind(header, sizeof header, "TGA"))
        return nullptr;
    // The checks run from the most telling reason to the least, so a compressed or grey file is
    // named as such before its colour map, origin or depth is looked at.
    const u32 type = header[2], bits = header[16];
    if (type == 9 || type == 10 || type == 11)
        return Refuse("it is run-length compressed, which is not read; %s", kSaveTga);
    if (type == 3)
        return Refuse("it is %u-bit grey, which is not read; %s", bits, kSaveTga);
    static const u8 kZero[4] = {0, 0, 0, 0};
    // Bytes 3 to 6 hold the first index and the length of the colour map. They must be zero as
    // well as the map flag, because the reader makes no allowance for map data before the pixels.
    if (type == 1 || header[1] != 0 || memcmp(header + 3, kZero, 4) != 0)
        return Refuse("it has a colour map, which is not read; %s", kSaveTga);
    if (type != 2)
        return Refuse("it is not a TGA picture that is read (image type %u); %s", type, kSaveTga);
    if (memcmp(header + 8, kZero, 4) != 0)
        return Refuse("its origin is not 0, 0, which is not read; %s", kSaveTga);
    const u32 width = Le16(header + 12), height = Le16(header + 14);
    if (bits != 24 && bits != 32)
        return Refuse("it has %u bits a pixel, which is not read; %s", bits, kSaveTga);
    if (!SidesTaken(width, height))
        return nullptr;
    // Both sides have passed SidesTaken by now, which is what keeps this product and the byte
    // counts made from it within 32 bits.
    const u32 count = width * height, bytesPerPixel = bits / 8;
    const u64 fileBytes = sizeof header + header[0] + u64(count) * bytesPerPixel;
    // The first header byte is the length of a free text field between the header and the pixels,
    // from 0 to 255 bytes.
    if (!Skip(stream, header[0]))
        return CutShort(stream, start, fileBytes);
    auto image = std::make_unique<Image_RGBA32>();
    image->Create(width, height, true);
    u8* pixels = image->GetData();
    // The pixels are read into the tail of the image's own buffer, so that 24-bit data can be
    // widened in place without a second one. For 4 pixels of 3 bytes the 12 file bytes go to
    // offsets 4 to 15 of 16. At 32 bits the offset is 0 and the data is already in place.
    u8* first = pixels + size_t(count) * (4 - bytesPerPixel);
    if (!ReadExact(stream, first, count * bytesPerPixel))
        return CutShort(stream, start, fileBytes);
    if (bits == 24)
        for (u32 i = 0; i < count; ++i)
        {
            // Widening must run from front to back. Pixel i is written at 4 * i and read from
            // count + 3 * i, so a write never reaches a pixel still to be read. It can cover its
            // own source: the last of 4 pixels is read from 13 to 15 and written to 12 to 15,
            // hence the copies in b, g and r.
            const u8* from = first + size_t(i) * 3;
            const u8 b = from[0], g = from[1], r = from[2];
            image->GetPixels()[i] = {b, g, r, 255};
        }
    if (textureFormat)
        *textureFormat = bits == 32 ? Texture::RGBA : Texture::RGB;
    return image.release();
}

Image* ReadTGA(u32* textureFormat, const char* path, u32)
{
    ByteStreamPtr stream = OpenRead(path);
    return stream ? ReadTGA(textureFormat, *stream, path) : nullptr;
}

bool WriteTGA(const char* path, const Image* image)
{
    // The image is checked before the file is opened, so an image that cannot be written leaves an
    // existing file alone.
    if (!image || (image->GetImageType() != IMAGETYPE_RGBA32 && image->GetImageType() != IMAGETYPE_RGB888))
    {
        dbChannelf(kChannelART, "TEXTURES -- '%s': Unrecognized image type!", path);
        return false;
    }
    // The header has 16 bits for each side, so 65535 is the largest that fits.
    if (image->GetWidth() >= 65536 || image->GetHeight() >= 65536)
    {
        dbChannelf(kChannelART, "TEXTURES -- '%s': Image is too big (%dx%d)!", path, int(image->GetWidth()),
                   int(image->GetHeight()));
        return false;
    }
    ByteStreamPtr stream = OpenWrite(path);
    if (!stream)
        return false;
    // Zeros mean no text field, no colour map and an origin of 0, 0, which are the values ReadTGA
    // insists on. Type 2 is uncompressed true colour, so the image data follows as it stands.
    u8 header[18] = {};
    header[2] = 2;
    PutLe16(header + 12, image->GetWidth());
    PutLe16(header + 14, image->GetHeight());
    header[16] = image->GetImageType() == IMAGETYPE_RGBA32 ? 32 : 24;
    if (!WriteAll(*stream, header, sizeof header) ||
        !WriteAll(*stream, image->GetData(), image->GetDataSize()))
        return WriteFailed(*stream, path);
    return Place(*stream, path);
}

// BW ----------------------------------------------------------------------------------------------

Image* ReadBW(u32* textureFormat, ByteStream& stream, const char* name)
{
    const u32 start = stream.GetPos();
    u8 header[512];
    if (!ReadExact(stream, header, sizeof header))
    {
        dbTrace("BW is too small. [%s]", name);
        return IsOtherKind(stream, start, "BW") ? nullptr : CutShort(stream, start, sizeof header);
    }
    // Numbers in this header are big-endian. The leading 474 is 0x01DA, the same two bytes that
    // KindShown looks for.
    const u32 width = Be16(header + 6), height = Be16(header + 8);
    if (Be16(header) != 474 || !SideOk(width) || !SideOk(height))
    {
        dbTrace("BW file header is mangled. [%s]", name);
        if (Be16(header) != 474 && IsOtherKind(header, sizeof header, "BW"))
            return nullptr;
        if (Be16(header) != 474)
            return Refuse("it is not a BW picture (it does not begin with the number 474)");
        // The leading number is right, so a side must have failed, and this call is made only to
        // record which limit it broke.
        SidesTaken(width, height);
        return nullptr;
    }
    auto image = std::make_unique<Image_8Bit>();
    image->Create(width, height, true);
    // A short file would leave pixels unset, so it fails like an empty one.
    if (!ReadExact(stream, image->GetData(), width * height))
    {
        dbTrace("BW file doesn't have enough pixels. [%s]", name);
        return CutShort(stream, start, sizeof header + u64(width) * height);
    }
    // One byte is stored for each pixel, and the result is reported as brightness alone.
    if (textureFormat)
        *textureFormat = Texture::Luminance;
    return image.release();
}

Image* ReadBW(u32* textureFormat, const char* path, u32)
{
    ByteStreamPtr stream = OpenRead(path);
    if (!stream)
    {
        dbTrace("BW is non-existant. [%s]", path);
        return nullptr;
    }
    return ReadBW(textureFormat, *stream, path);
}

// DDS ---------------------------------------------------------------------------------------------

namespace
{
constexpr u32 DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PIXELFORMAT = 0x1000,
              DDSD_MIPMAPCOUNT = 0x20000, DDSD_LINEARSIZE = 0x80000;
constexpr u32 DDSCAPS_COMPLEX = 0x8, DDSCAPS_TEXTURE = 0x1000, DDSCAPS_MIPMAP = 0x400000;
constexpr u32 DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_VOLUME = 0x200000;
constexpr u32 DDPF_FOURCC = 0x4;

// Offsets in the 124-byte header.
enum : u32
{
    // These count from the end of the 4-byte "DDS " mark, which is read separately, so each is 4
    // less than the offset in the file.
    DDS_Size = 0,
    DDS_Flags = 4,
    DDS_Height = 8,
    DDS_Width = 12,
    DDS_LinearSize = 16,
    DDS_MipCount = 24,
    DDS_PfSize = 72,
    DDS_PfFlags = 76,
    DDS_FourCC = 80,
    DDS_Caps = 104,
    DDS_Caps2 = 108,
};

// Packs the first four characters as the file stores them, so "DXT1" becomes 0x31545844. The text
// must have at least four.
u32 FourCC(const char* text)
{
    return Le32(reinterpret_cast<const u8*>(text));
}

// Counts the 4 x 4 pixel blocks of one mip level. A side shorter than 4 still takes a whole block:
// a 16 x 4 picture at level 1 is 8 x 2 and needs 2 blocks. Division rounds down, which is exact
// here because the callers admit only sides that are powers of two.
u32 LevelBlocks(u32 width, u32 height, u32 level)
{
    return std::max((width >> level) / 4, 1u) * std::max((height >> level) / 4, 1u);
}

// Halvings from the full size while both sides stay at least 4.
u32 HalvingsToFour(u32 width, u32 height)
{
    // For 64 x 16 the halvings give 32 x 8 and 16 x 4, and the next would be 8 x 2, so the result
    // is 2. A picture with a side already below 4 gives 0.
    u32 d = 0;
    while ((width >> (d + 1)) >= 4 && (height >> (d + 1)) >= 4)
        ++d;
    return d;
}

// Counts down to 1 x 1, the longer side deciding: 8 x 2 has 4 levels, namely 8 x 2, 4 x 1, 2 x 1
// and 1 x 1.
u32 MaxLevels(u32 width, u32 height)
{
    u32 levels = 1;
    while ((width >> levels) || (height >> levels))
        ++levels;
    return levels;
}

// Only logs. ReadDDS decides by itself whether to go on with the file.
void BadTool(const char* name)
{
    dbChannelf(
        kChannelART,
        "TEXTURE FORMAT -- The tool used to create the DDS file '%s' did not save it correctly, please check "
        "for an updated version of the tool.",
        name);
}
} // namespace

Image* ReadDDS(u32* textureFormat, ByteStream& stream, const char* name, u32 mipDrop)
{
    const u32 start = stream.GetPos();
    u8 magic[4];
    u8 h[124];
    // When this is false, magic and h may be partly unset, so the conditions below test it before
    // they look at either.
    const bool whole = ReadExact(stream, magic, 4) && ReadExact(stream, h, sizeof h);
    const u32 required = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    if (!whole || memcmp(magic, "DDS ", 4) != 0 || Le32(h + DDS_Size) != 124 ||
        (Le32(h + DDS_Flags) & required) != required || Le32(h + DDS_PfSize) != 32)
    {
        dbTrace("DDS is not happy. [%s]", name);
        if ((!whole || memcmp(magic, "DDS ", 4) != 0) && IsOtherKind(stream, start, "DDS"))
            return nullptr;
        if (!whole)
            return CutShort(stream, start, sizeof magic + sizeof h);
        if (memcmp(magic, "DDS ", 4) != 0)
            return Refuse("it is not a DDS picture (it does not begin with \"DDS \")");
        return Refuse("its DDS header is not one that is read (size %u, flags 0x%X, pixel format size %u)",
                      Le32(h + DDS_Size), Le32(h + DDS_Flags), Le32(h + DDS_PfSize));
    }
    const u32 flags = Le32(h + DDS_Flags), caps = Le32(h + DDS_Caps), caps2 = Le32(h + DDS_Caps2);
    const u32 width = Le32(h + DDS_Width), height = Le32(h + DDS_Height);
    if (caps2 & (DDSCAPS2_CUBEMAP | DDSCAPS2_VOLUME))
    {
        if (!(caps & DDSCAPS_COMPLEX))
            BadTool(name);
        if (caps2 & DDSCAPS2_CUBEMAP)
        {
            dbTrace("Does not support loading of cube maps [%s].", name);
            return Refuse("it is a cube map, which is not read");
        }
        dbTrace("Does not support loading of volume textures [%s].", name);
        return Refuse("it is a volume texture, which is not read");
    }
    // Block images need sides that are powers of two, and no picture is larger than 4096.
    if (!SideOk(width) || !SideOk(height) || !Math::IsPowerOfTwo(width) || !Math::IsPowerOfTwo(height))
    {
        dbTrace("DDS is not happy. [%s]", name);
        if (!SidesTaken(width, height))
            return nullptr;
        return Refuse("it is %u x %u; DDS pictures are read only with sides that are powers of two", width,
                      height);
    }
    // Without a usable mip count only the full-size level is read and mipDrop has no effect. That
    // is also the outcome when the count is 0 or the complex flag is missing: the tool is blamed
    // in the log and loading goes on.
    u32 levels = 1, drop = 0;
    if (flags & DDSD_MIPMAPCOUNT)
    {
        const u32 count = Le32(h + DDS_MipCount);
        if (!(caps & DDSCAPS_COMPLEX) || count == 0)
            BadTool(name);
        else if (count > MaxLevels(width, height))
        {
            dbTrace("DDS is not happy. [%s]", name);
            return Refuse("it says it has %u mip levels, more than the %u a %u x %u picture has", count,
                          MaxLevels(width, height), width, height);
        }
        else
        {
            levels = count;
            drop = mipDrop;
            // At least one level must remain, so a request to drop 5 of 3 levels drops 2.
            if (drop >= levels)
                drop = levels - 1;
            // Dropping stops before the largest level kept has a side under 4. For 64 x 16 with 7
            // levels and a drop of 4, the short side would be 1, so the drop becomes 2 and the
            // image starts at 16 x 4. Smaller levels still follow it in the chain.
            if (drop > 0 && ((width >> drop) < 4 || (height >> drop) < 4))
            {
                const u32 oldNumToSkip = drop;
                const u32 numToSkip = HalvingsToFour(width, height);
                dbAssert(oldNumToSkip > numToSkip);
                drop = std::min(numToSkip, oldNumToSkip);
            }
        }
    }
    u32 type, format;
    const u32 fourCC = Le32(h + DDS_FourCC);
    if (fourCC == FourCC("DXT1"))
    {
        type = IMAGETYPE_DXT1;
        format = Texture::DXT1;
    }
    else if (fourCC == FourCC("DXT3"))
    {
        type = IMAGETYPE_DXT3;
        format = Texture::DXT3;
    }
    else if (fourCC == FourCC("DXT5"))
    {
        type = IMAGETYPE_DXT5;
        format = Texture::DXT5;
    }
    else
    {
        dbWarningf("Unsupported DXTC format! %d", int(fourCC));
        return Refuse("its pixels are not DXT1, DXT3 or DXT5 compressed (FourCC 0x%08X), which is not read; "
                      "save it as DXT1, DXT3 or DXT5",
                      fourCC);
    }
    const u32 blockBytes = GetImageUnitBytes(type);
    // The whole file, for the reason when it is cut short.
    u64 fileBytes = sizeof magic + sizeof h;
    for (u32 l = 0; l < levels; ++l)
        fileBytes += u64(LevelBlocks(width, height, l)) * blockBytes;
    // Levels are stored from the largest down, so the dropped ones lie first and must be passed
    // over to reach the first one kept.
    for (u32 l = 0; l < drop; ++l)
        if (!Skip(stream, LevelBlocks(width, height, l) * blockBytes))
        {
            dbWarningf("Malformed DDS file.  Not enough file for image.");
            return CutShort(stream, start, fileBytes);
        }
    ImagePtr image(CreateImage(type));
    image->SetMipMapCount(levels - drop);
    image->Create(std::max(width >> drop, 1u), std::max(height >> drop, 1u), true);
    // l counts levels in the file and l - drop those in the image, whose level 0 is the first one
    // kept.
    for (u32 l = drop; l < levels; ++l)
    {
        const u32 bytes = LevelBlocks(width, height, l) * blockBytes;
        dbAssert(bytes == image->GetLevelSize(l - drop));
        // The image's own level size must equal the size worked out from the header before
        // anything is read into it, since a larger read would run past the level.
        if (bytes != image->GetLevelSize(l - drop) ||
            !ReadExact(stream, image->GetLevelData(l - drop), bytes))
        {
            dbWarningf("Malformed DDS file.  Not enough file for image.");
            return CutShort(stream, start, fileBytes);
        }
    }
    // The full size from the header is kept with the image, because after a drop its own sides are
    // smaller.
    image->SetSourceSize(width, height);
    if (textureFormat)
        *textureFormat = format;
    return image.release();
}

Image* ReadDDS(u32* textureFormat, const char* path, u32 mipDrop)
{
    ByteStreamPtr stream = OpenRead(path);
    if (!stream)
    {
        dbChannelf(kChannelART, "TEXTURES -- '%s': Unable to load!", path);
        return nullptr;
    }
    return ReadDDS(textureFormat, *stream, path, mipDrop);
}

bool WriteDDS(const char* path, const Image* image)
{
    // A null image is given IMAGETYPE_COUNT, so the type check below has to turn it away before
    // the image is used.
    const u32 type = image ? image->GetImageType() : IMAGETYPE_COUNT;
    if (!IsBlockImageType(type))
    {
        dbChannelf(kChannelART, "TEXTURES -- '%s': Unrecognized image type %d!", path, int(type));
        return false;
    }
    const u32 width = image->GetWidth(), height = image->GetHeight(), levels = image->GetMipMaps();
    if (!Math::IsPowerOfTwo(width) || !Math::IsPowerOfTwo(height))
    {
        dbChannelf(kChannelART, "TEXTURES -- '%s': Image is too big (%dx%d)!", path, int(width), int(height));
        return false;
    }
    ByteStreamPtr stream = OpenWrite(path);
    if (!stream)
        return false;
    const u32 blockBytes = GetImageUnitBytes(type);
    u8 h[124] = {};
    PutLe32(h + DDS_Size, 124);
    PutLe32(h + DDS_Flags, DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_LINEARSIZE |
                               (levels > 1 ? DDSD_MIPMAPCOUNT : 0));
    PutLe32(h + DDS_Height, height);
    PutLe32(h + DDS_Width, width);
    // This is the size of the largest level alone, not of the whole chain.
    PutLe32(h + DDS_LinearSize, std::max(width / 4, 1u) * std::max(height / 4, 1u) * blockBytes);
    PutLe32(h + DDS_MipCount, levels);
    PutLe32(h + DDS_PfSize, 32);
    PutLe32(h + DDS_PfFlags, DDPF_FOURCC);
    memcpy(h + DDS_FourCC, type == IMAGETYPE_DXT1 ? "DXT1" : type == IMAGETYPE_DXT3 ? "DXT3" : "DXT5", 4);
    // The complex flag has to go with the mip count, because ReadDDS ignores a count that comes
    // without it and would load just the first level.
    PutLe32(h + DDS_Caps, DDSCAPS_TEXTURE | (levels > 1 ? DDSCAPS_COMPLEX | DDSCAPS_MIPMAP : 0));
    if (!WriteAll(*stream, "DDS ", 4) || !WriteAll(*stream, h, sizeof h))
        return WriteFailed(*stream, path);
    for (u32 l = 0; l < levels; ++l)
    {
        // Gives the same number as LevelBlocks, which ReadDDS uses to find each level, so the two
        // must change together.
        const u32 bytes = std::max((width / 4) >> l, 1u) * std::max((height / 4) >> l, 1u) * blockBytes;
        // A level that holds fewer bytes than the file needs fails the write, since writing it
        // would read past its end. By now the file is open, so it is abandoned.
        if (bytes > image->GetLevelSize(l) || !WriteAll(*stream, image->GetLevelData(l), bytes))
            return WriteFailed(*stream, path);
    }
    return Place(*stream, path);
}

// JPEG --------------------------------------------------------------------------------------------

namespace
{
constexpr const char* kJpegLibrary = "ijl15.dll";
constexpr u32 kJpegMaxBytes = 64u << 20;

// Holds the loaded library and its four entry points for the whole run, and frees the module at
// exit. `available` starts true and turns false when a load fails, so it has meaning only once
// `tried` is set, which Jpeg() sees to.
struct JpegLibrary
{
    void* module = nullptr;
    bool available = true;
    bool tried = false;
    Ijl::InitFunction init = nullptr;
    Ijl::FreeFunction free = nullptr;
    Ijl::ReadFunction read = nullptr;
    Ijl::WriteFunction write = nullptr;

    ~JpegLibrary() { Reset(); }
    void Reset()
    {
        if (module)
            Ijl::FreeModule(module);
        module = nullptr;
        available = true;
        tried = false;
        init = nullptr;
        free = nullptr;
        read = nullptr;
        write = nullptr;
    }
};

JpegLibrary& Jpeg()
{
    static JpegLibrary s_library;
    if (!s_library.tried)
    {
        // Set before the attempt, so a library that is absent is looked for once and not again for
        // each picture, until a reset.
        s_library.tried = true;
        // The library may change the floating-point environment while it loads.
        fenv_t environment;
        fegetenv(&environment);
        s_library.module = Ijl::LoadModule(kJpegLibrary);
        if (s_library.module)
        {
            s_library.init =
                reinterpret_cast<Ijl::InitFunction>(Ijl::GetFunction(s_library.module, "ijlInit"));
            s_library.free =
                reinterpret_cast<Ijl::FreeFunction>(Ijl::GetFunction(s_library.module, "ijlFree"));
            s_library.read =
                reinterpret_cast<Ijl::ReadFunction>(Ijl::GetFunction(s_library.module, "ijlRead"));
            s_library.write =
                reinterpret_cast<Ijl::WriteFunction>(Ijl::GetFunction(s_library.module, "ijlWrite"));
        }
        // The library counts as available only with all four functions found. After a failed load
        // some pointers may still be set although the module is gone, so callers must test
        // `available` and not the pointers.
        if (!s_library.module || !s_library.init || !s_library.free || !s_library.read || !s_library.write)
        {
            if (s_library.module)
                Ijl::FreeModule(s_library.module);
            s_library.module = nullptr;
            s_library.available = false;
        }
        // Restored whether or not the load succeeded, so that float code elsewhere on this thread
        // keeps its rounding and exception settings.
        fesetenv(&environment);
    }
    return s_library;
}
} // namespace

bool IsJpegAvailable()
{
    return Jpeg().available;
}

// Clears `tried` as well, so the next JPEG call loads the library afresh. Pointers taken from it
// earlier must not be called afterwards.
void ResetJpegLibrary()
{
    Jpeg().Reset();
}

static Image* NoJpegLibrary()
{
    return Refuse("the JPEG library (%s) is not available, so JPEG pictures are not read", kJpegLibrary);
}

Image* ReadJPG(u32* textureFormat, ByteStream& stream, const char* name)
{
    (void)name;
    JpegLibrary& lib = Jpeg();
    if (!lib.available)
        return NoJpegLibrary();
    const u32 start = stream.GetPos();
    const u32 size = stream.GetSize() > start ? stream.GetSize() - start : 0;
    if (size == 0)
        return Refuse("the file is empty");
    if (size > kJpegMaxBytes)
        return Refuse("it is %u bytes, more than the %u that JPEG files are read at", size, kJpegMaxBytes);
    // The library decodes from memory, and props keeps a pointer into this buffer, so it must live
    // until the second read is done.
    std::vector<u8> bytes(size);
    if (!ReadExact(stream, bytes.data(), size))
        return CutShort(stream, start, size);
    Ijl::JPEG_CORE_PROPERTIES props;
    // Once this succeeds, every way out of the function has to call lib.free, including each
    // refusal below.
    if (lib.init(&props) != Ijl::IJL_OK)
        return Refuse("the JPEG library did not start");
    props.JPGBytes = bytes.data();
    props.JPGSizeBytes = size;
    // The first read takes only the header and fills in the size and channel count, which are
    // checked before an image is allocated.
    if (lib.read(&props, Ijl::JBUFF_READPARAMS) != Ijl::IJL_OK)
    {
        lib.free(&props);
        if (IsOtherKind(bytes.data(), size, "JPEG"))
            return nullptr;
        return Refuse("it does not read as a JPEG picture");
    }
    // Four components are CMYK (or its YCCK form), which the decoder does not turn into RGB.
    if (props.JPGChannels == 4)
    {
        lib.free(&props);
        return Refuse("it is a CMYK JPEG picture, and CMYK JPEG is not read; save it as RGB");
    }
    // The library gives signed sides. Cast to unsigned, a negative one turns huge and is refused
    // as too large.
    if (!SidesTaken(u32(props.JPGWidth), u32(props.JPGHeight)))
    {
        lib.free(&props);
        return nullptr;
    }
    auto image = std::make_unique<Image_RGBA32>();
    image->Create(u32(props.JPGWidth), u32(props.JPGHeight), true);
    props.DIBBytes = image->GetData();
    props.DIBWidth = props.JPGWidth;
    // A negative height asks the library for rows from the bottom up, the order ReadBMP produces
    // too. WriteJPG passes the same sign, so a picture read and written again is not turned over.
    props.DIBHeight = -props.JPGHeight;
    props.DIBChannels = 4;
    props.DIBColor = Ijl::IJL_RGBA_FPX;
    props.DIBPadBytes = 0;
    if (lib.read(&props, Ijl::JBUFF_READWHOLEIMAGE) != Ijl::IJL_OK)
    {
        lib.free(&props);
        return Refuse("its JPEG picture data does not decode (it is damaged or cut short)");
    }
    // The library writes red first while Colour holds blue first, so the two are exchanged in
    // every pixel.
    for (u32 i = 0; i < image->GetPixelCount(); ++i)
        std::swap(image->GetPixels()[i].b, image->GetPixels()[i].r);
    lib.free(&props);
    // Reported without alpha although the pixels take 4 bytes, as a JPEG file carries none.
    if (textureFormat)
        *textureFormat = Texture::RGB;
    return image.release();
}

Image* ReadJPG(u32* textureFormat, const char* path, u32)
{
    // Tested before the file is opened, so a missing library is the reason given even when the
    // path is wrong too.
    if (!Jpeg().available)
        return NoJpegLibrary();
    ByteStreamPtr stream = OpenRead(path);
    return stream ? ReadJPG(textureFormat, *stream, path) : nullptr;
}

bool WriteJPG(const char* path, const Image* image)
{
    if (!image)
        return false;
    // Owns the RGB copy when one is made. `image` then points into it, so it must stay in scope
    // until the library has written the file.
    ImagePtr converted;
    if (image->GetImageType() != IMAGETYPE_RGB888)
    {
        converted.reset(ConvertImage(IMAGETYPE_RGB888, image));
        if (!converted)
            return false;
        image = converted.get();
    }
    JpegLibrary& lib = Jpeg();
    if (!lib.available || image->GetWidth() == 0 || image->GetHeight() == 0)
        return false;
    Ijl::JPEG_CORE_PROPERTIES props;
    if (lib.init(&props) != Ijl::IJL_OK)
        return false;
    // The path is copied into a local buffer for FindFile to work on, and the library is given
    // that buffer as the file name. A path longer than MAXPATH fails here and is not cut.
    char file[MAXPATH + 1];
    bool ok = path && strlen(path) <= MAXPATH;
    if (ok)
    {
        StlEx::StrCopy(file, path, sizeof file);
        ok = FilePath::FindFile(file, ByteStream::Mode_Write);
    }
    if (ok)
    {
        // The library creates and writes the file itself, so this path does not go through
        // OpenWrite and Place as the other writers do.
        props.JPGFile = file;
        props.JPGWidth = int(image->GetWidth());
        props.JPGHeight = int(image->GetHeight());
        props.JPGChannels = 3;
        props.JPGColor = Ijl::IJL_YCBCR;
        props.JPGSubsampling = Ijl::IJL_411;
        props.jquality = 100;
        props.DIBBytes = image->GetData();
        props.DIBWidth = int(image->GetWidth());
        props.DIBHeight = -int(image->GetHeight());
        // No padding means rows packed end to end at 3 bytes a pixel, in contrast to BMP rows.
        props.DIBPadBytes = 0;
        props.DIBChannels = 3;
        props.DIBColor = Ijl::IJL_RGB;
        ok = lib.write(&props, Ijl::JFILE_WRITEWHOLEIMAGE) == Ijl::IJL_OK;
    }
    // Reached on failure as well as success, since props was set up before the path was checked.
    lib.free(&props);
    return ok;
}
} // namespace ImageCodec
