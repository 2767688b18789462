#pragma once
// Pictures in memory: one of ten pixel or block formats, identified by a type code that image files
// store, with a table of mip levels. Pixel images keep data in level 0 only (their chains are made
// by halving the image itself); block images keep one block array per level.
#include "core/Debug.h"
#include "core/Resource.h"

#include <algorithm>
#include <vector>

// Type codes; the numbers are written into image files.
enum ImageType : u32
{
    IMAGETYPE_RGBA32 = 0,
    IMAGETYPE_8BIT = 1,
    IMAGETYPE_PALETTE = 2,
    IMAGETYPE_RGB565 = 4,
    IMAGETYPE_RGBA5551 = 5,
    IMAGETYPE_RGBA4444 = 6,
    IMAGETYPE_RGB888 = 7,
    IMAGETYPE_DXT1 = 8,
    IMAGETYPE_DXT3 = 10,
    IMAGETYPE_DXT5 = 11,
    IMAGETYPE_COUNT = 12, // as a requested type: keep the type the image has
};

// Largest side of a pixel image.
constexpr u32 IMAGE_MAX_SIDE = 4096;

namespace MathPrim
{
// The pixel of IMAGETYPE_RGBA32: blue, green, red, alpha in memory (0xAARRGGBB little-endian).
struct Colour
{
    u8 b, g, r, a;
    bool operator==(const Colour&) const = default;
};
static_assert(sizeof(Colour) == 4);
} // namespace MathPrim

// 16-bit pixels: alpha in the highest bits, then red, green and blue; each channel keeps the top
// bits of its 8-bit value.
template <u32 RBITS, u32 GBITS, u32 BBITS, u32 ABITS> struct Colour_RGBA16
{
    u16 value;

    static constexpr u32 BShift = 0;
    static constexpr u32 GShift = BBITS;
    static constexpr u32 RShift = BBITS + GBITS;
    static constexpr u32 AShift = BBITS + GBITS + RBITS;
    static Colour_RGBA16 Pack(u8 r, u8 g, u8 b, u8 a)
    {
        u32 v = (u32(b) >> (8 - BBITS)) << BShift | (u32(g) >> (8 - GBITS)) << GShift |
                (u32(r) >> (8 - RBITS)) << RShift;
        if constexpr (ABITS != 0)
            v |= (u32(a) >> (8 - ABITS)) << AShift;
        return {u16(v)};
    }
};
static_assert(sizeof(Colour_RGBA16<4, 4, 4, 4>) == 2);

// The pixel of IMAGETYPE_RGB888: red, green, blue in memory.
struct Colour_RGB888
{
    u8 r, g, b;
};
static_assert(sizeof(Colour_RGB888) == 3);

// S3TC blocks of 4 x 4 pixels; images store and copy them, never decode them. A new block is
// left as allocated, not cleared: whoever creates a block image writes every level whole.
struct Chunk_S3TC_64
{
    Chunk_S3TC_64() {}
    u8 bytes[8];
};
struct Chunk_S3TC_128
{
    Chunk_S3TC_128() {}
    u8 bytes[16];
};

// True for DXT1, DXT3 and DXT5.
constexpr bool IsBlockImageType(u32 type)
{
    return type == IMAGETYPE_DXT1 || type == IMAGETYPE_DXT3 || type == IMAGETYPE_DXT5;
}
// Bytes of one pixel (pixel types) or one block (block types); 0 for codes outside the table.
u32 GetImageUnitBytes(u32 type);
// True for the ten codes of the table.
bool IsValidImageType(u32 type);
namespace Math
{
// At most one bit set (0 passes).
constexpr bool IsPowerOfTwo(u32 value)
{
    return (value & (value - 1)) == 0;
}
} // namespace Math
// Bytes of one level of that size: pixels x unit, or max(w/4,1) x max(h/4,1) blocks; u64 so that
// sizes read from files cannot overflow.
u64 GetImageLevelBytes(u32 type, u32 width, u32 height);

class Image : public Inv::NamedResource
{
public:
    explicit Image(u32 type);
    ~Image() override;

    virtual void SetMipMapCount(u32 count);
    virtual u32 GetMipMaps() const;
    // Allocates the levels for this size; pixel contents are not initialised.
    virtual void Create(u32 width, u32 height, bool exact) = 0;
    // Copies a rectangle of an image of the same type; width or height 0 means the source's.
    virtual bool Blt(const Image* source, u32 srcX, u32 srcY, u32 dstX, u32 dstY, u32 width = 0,
                     u32 height = 0) = 0;

    u32 GetImageType() const { return m_type; }
    u32 GetWidth() const { return m_width; }
    u32 GetHeight() const { return m_height; }
    u8* GetData() const { return m_levelData[0]; }
    u32 GetDataSize() const { return m_levelSizes[0]; }
    u32 GetLevelSize(u32 level) const;
    u8* GetLevelData(u32 level) const;
    void SetSize(u32 width, u32 height)
    {
        m_width = width;
        m_height = height;
    }
    void GetSourceSize(u32& width, u32& height) const
    {
        width = m_sourceWidth;
        height = m_sourceHeight;
    }
    // The level-0 byte size, for halving in place.
    void SetDataSize(u32 bytes) { m_levelSizes[0] = bytes; }
    // Keeps the larger size: only grows.
    void SetSourceSize(u32 width, u32 height);

protected:
    // Level 0 also sets the width, height and source size.
    void SetLevel(u32 width, u32 height, u32 size, u8* data, u32 level);
    void SetLevelSize(u32 level, u32 size) { m_levelSizes[level] = size; }

private:
    u32 m_type;
    u32 m_width = 0;
    u32 m_height = 0;
    std::vector<u32> m_levelSizes;
    std::vector<u8*> m_levelData;
    u32 m_sourceWidth = 0;
    u32 m_sourceHeight = 0;
};

// Pixel arrays come from the pool "Image".
u8* ImagePixelAlloc(u32 bytes);
void ImagePixelFree(u8* pixels);
// The failure point of a Blt between images of different types.
void ImageBltTypeMismatch();

template <class PIXEL, u32 CODE> class Image_Pixelmap : public Image
{
public:
    using Pixel = PIXEL;

    Image_Pixelmap() : Image(CODE) {}
    ~Image_Pixelmap() override { FreePixels(); }

    void Create(u32 w, u32 h, bool exact) override
    {
        dbAssert(w <= 4096);
        dbAssert(h <= 4096);
        if (w > IMAGE_MAX_SIDE || h > IMAGE_MAX_SIDE)
            return;
        const u32 count = w * h;
        if (!m_owns || count > m_pixelCount || (count < m_pixelCount && exact))
        {
            FreePixels();
            m_pixels =
                count ? reinterpret_cast<PIXEL*>(ImagePixelAlloc(count * u32(sizeof(PIXEL)))) : nullptr;
            m_owns = true;
        }
        m_pixelCount = count;
        SetLevel(w, h, count * u32(sizeof(PIXEL)), reinterpret_cast<u8*>(m_pixels), 0);
    }

    bool Blt(const Image* source, u32 srcX, u32 srcY, u32 dstX, u32 dstY, u32 width = 0,
             u32 height = 0) override
    {
        if (!source || source->GetImageType() != GetImageType())
        {
            ImageBltTypeMismatch();
            return false;
        }
        if (width == 0)
            width = source->GetWidth();
        if (height == 0)
            height = source->GetHeight();
        if (u64(srcX) + width > source->GetWidth() || u64(srcY) + height > source->GetHeight() ||
            u64(dstX) + width > GetWidth() || u64(dstY) + height > GetHeight())
            return false;
        const auto* from = static_cast<const Image_Pixelmap*>(source);
        for (u32 k = 0; k < height; ++k)
            std::copy_n(from->m_pixels + size_t(srcY + k) * from->GetWidth() + srcX, width,
                        m_pixels + size_t(dstY + k) * GetWidth() + dstX);
        return true;
    }

    PIXEL* GetPixels() const { return m_pixels; }
    u32 GetPixelCount() const { return m_pixelCount; }
    PIXEL& GetPixel(u32 x, u32 y) const
    {
        const u32 n = y * GetWidth() + x;
        dbAssert(n < m_pixelCount);
        return m_pixels[n < m_pixelCount ? n : 0];
    }

    // Copies column x (GetHeight() pixels) into out.
    void ReadColumn(u32 x, PIXEL* out) const
    {
        for (u32 y = 0; y < GetHeight(); ++y)
            out[y] = GetPixel(x, y);
    }

protected:
    void FreePixels()
    {
        if (m_owns)
            ImagePixelFree(reinterpret_cast<u8*>(m_pixels));
        m_pixels = nullptr;
        m_pixelCount = 0;
        m_owns = false;
    }

    PIXEL* m_pixels = nullptr;
    u32 m_pixelCount = 0;
    bool m_owns = false;
};

using Image_RGBA32 = Image_Pixelmap<MathPrim::Colour, IMAGETYPE_RGBA32>;
using Image_8Bit = Image_Pixelmap<unsigned char, IMAGETYPE_8BIT>;
using Image_RGB565 = Image_Pixelmap<Colour_RGBA16<5, 6, 5, 0>, IMAGETYPE_RGB565>;
using Image_RGBA5551 = Image_Pixelmap<Colour_RGBA16<5, 5, 5, 1>, IMAGETYPE_RGBA5551>;
using Image_RGBA4444 = Image_Pixelmap<Colour_RGBA16<4, 4, 4, 4>, IMAGETYPE_RGBA4444>;
using Image_RGB888 = Image_Pixelmap<Colour_RGB888, IMAGETYPE_RGB888>;

// 8-bit indices into 256 palette entries in the RGBA32 layout. Construction leaves the palette
// unset: whoever fills the pixels fills the palette.
class Image_Palette : public Image_Pixelmap<unsigned char, IMAGETYPE_PALETTE>
{
public:
    static constexpr u32 PaletteSize = 256;

    MathPrim::Colour* GetPalette() { return m_palette; }
    const MathPrim::Colour* GetPalette() const { return m_palette; }

private:
    MathPrim::Colour m_palette[PaletteSize];
};

template <class BLOCK, u32 CODE, u32 BW = 4, u32 BH = 4> class Image_Chunkmap : public Image
{
public:
    using Block = BLOCK;

    Image_Chunkmap() : Image(CODE) {}

    void SetMipMapCount(u32 count) override
    {
        Image::SetMipMapCount(count);
        m_ChunkMap.resize(count);
    }
    u32 GetMipMaps() const override
    {
        dbAssert(Image::GetMipMaps() == m_ChunkMap.size());
        return Image::GetMipMaps();
    }

    void Create(u32 width, u32 height, bool exact) override
    {
        dbAssert(m_ChunkMap.size() > 0);
        {
            const u32 w = width, h = height;
            dbAssert(Math::IsPowerOfTwo(w) && Math::IsPowerOfTwo(h));
        }
        if (m_ChunkMap.empty())
            return;
        u32 w = width, h = height;
        for (u32 i = 0; i < m_ChunkMap.size(); ++i)
        {
            const u32 n = std::max(w / BW, 1u) * std::max(h / BH, 1u);
            dbAssert(w > 0 && h > 0 && n > 0);
            if (exact || m_ChunkMap[i].size() < n)
                m_ChunkMap[i].resize(n);
            SetLevel(w, h, n * u32(sizeof(BLOCK)), reinterpret_cast<u8*>(m_ChunkMap[i].data()), i);
            w = std::max(w / 2, 1u);
            h = std::max(h / 2, 1u);
        }
    }

    bool Blt(const Image*, u32, u32, u32, u32, u32 = 0, u32 = 0) override
    {
        ImageBltUnsupported();
        return false;
    }

private:
    static void ImageBltUnsupported();

    std::vector<std::vector<BLOCK>> m_ChunkMap;
};

void ImageChunkmapBltUnsupported();
template <class BLOCK, u32 CODE, u32 BW, u32 BH>
void Image_Chunkmap<BLOCK, CODE, BW, BH>::ImageBltUnsupported()
{
    ImageChunkmapBltUnsupported();
}

using Image_DXT1 = Image_Chunkmap<Chunk_S3TC_64, IMAGETYPE_DXT1, 4, 4>;
using Image_DXT3 = Image_Chunkmap<Chunk_S3TC_128, IMAGETYPE_DXT3, 4, 4>;
using Image_DXT5 = Image_Chunkmap<Chunk_S3TC_128, IMAGETYPE_DXT5, 4, 4>;

// A new, empty image of the class for the type; any other code is the fatal error "Invalid image
// type specified" (null if that returns).
Image* CreateImage(u32 type);
