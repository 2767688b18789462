/*
 * Holds what the image classes share: the byte sizes of each format, the table of mip levels, the
 * pixel pool and the factory. The table only records pointers and sizes; the derived classes own
 * the memory and register it through SetLevel from their Create.
 */
#include "model/Image.h"

#include "core/Memory.h"

namespace
{
MMPoolBase* ImagePool()
{
    // Built on the first call, so the pool exists before the first pixel allocation.
    static MemNamedPool s_pool("Image");
    return s_pool;
}
} // namespace

u32 GetImageUnitBytes(u32 type)
{
    switch (type)
    {
    case IMAGETYPE_RGBA32:
        return 4;
    case IMAGETYPE_8BIT:
    case IMAGETYPE_PALETTE:
        return 1;
    case IMAGETYPE_RGB565:
    case IMAGETYPE_RGBA5551:
    case IMAGETYPE_RGBA4444:
        return 2;
    case IMAGETYPE_RGB888:
        return 3;
    case IMAGETYPE_DXT1:
        return 8;
    case IMAGETYPE_DXT3:
    case IMAGETYPE_DXT5:
        return 16;
    default:
        // Zero doubles as the mark of an unknown code, which IsValidImageType relies on.
        return 0;
    }
}

bool IsValidImageType(u32 type)
{
    return GetImageUnitBytes(type) != 0;
}

u64 GetImageLevelBytes(u32 type, u32 width, u32 height)
{
    if (IsBlockImageType(type))
        return u64(std::max(width / 4, 1u)) * std::max(height / 4, 1u) * GetImageUnitBytes(type);
    // The cast makes the whole product 64-bit: 65536 x 65536 in RGBA32 is 17179869184 bytes, which
    // would wrap to 0 in 32 bits.
    return u64(width) * height * GetImageUnitBytes(type);
}

// One empty level exists from the start, because GetData and GetDataSize index entry 0 without a
// check.
Image::Image(u32 type) : m_type(type), m_levelSizes(1, 0), m_levelData(1, nullptr) {}

Image::~Image() = default;

void Image::SetMipMapCount(u32 count)
{
    m_levelSizes.resize(count, 0);
    m_levelData.resize(count, nullptr);
}

u32 Image::GetMipMaps() const
{
    return u32(m_levelData.size());
}

u32 Image::GetLevelSize(u32 level) const
{
    dbAssert(level < m_levelSizes.size());
    return level < m_levelSizes.size() ? m_levelSizes[level] : 0;
}

u8* Image::GetLevelData(u32 level) const
{
    dbAssert(level < m_levelData.size());
    return level < m_levelData.size() ? m_levelData[level] : nullptr;
}

void Image::SetSourceSize(u32 width, u32 height)
{
    // A smaller level 0 set later leaves the source size alone: after 256 x 256, setting 128 x 128
    // keeps 256 x 256.
    if (m_sourceWidth != 0 && m_sourceHeight != 0 && m_sourceWidth >= width && m_sourceHeight >= height)
        return;
    m_sourceWidth = width;
    m_sourceHeight = height;
}

void Image::SetLevel(u32 width, u32 height, u32 size, u8* data, u32 level)
{
    dbAssert(level < m_levelData.size());
    if (level >= m_levelData.size())
        return;
    m_levelSizes[level] = size;
    // The pointer is stored, not the pixels, so a level must be set again whenever its array is
    // reallocated.
    m_levelData[level] = data;
    if (level == 0)
    {
        m_width = width;
        m_height = height;
        SetSourceSize(width, height);
    }
}

u8* ImagePixelAlloc(u32 bytes)
{
    return static_cast<u8*>(MemPoolAlloc(ImagePool(), bytes));
}

void ImagePixelFree(u8* pixels)
{
    if (pixels)
        MemPoolFree(ImagePool(), pixels);
}

void ImageBltTypeMismatch()
{
    dbTrace("Can only Blt images of same type");
    dbBreak();
}

void ImageChunkmapBltUnsupported()
{
    dbTrace("Blt function not supported in Chunkmap images");
    dbBreak();
}

// The caller owns the result. Block images start without block arrays and need SetMipMapCount
// before Create. A new type needs a case both here and in GetImageUnitBytes.
Image* CreateImage(u32 type)
{
    switch (type)
    {
    case IMAGETYPE_RGBA32:
        return new Image_RGBA32;
    case IMAGETYPE_8BIT:
        return new Image_8Bit;
    case IMAGETYPE_PALETTE:
        return new Image_Palette;
    case IMAGETYPE_RGB565:
        return new Image_RGB565;
    case IMAGETYPE_RGBA5551:
        return new Image_RGBA5551;
    case IMAGETYPE_RGBA4444:
        return new Image_RGBA4444;
    case IMAGETYPE_RGB888:
        return new Image_RGB888;
    case IMAGETYPE_DXT1:
        return new Image_DXT1;
    case IMAGETYPE_DXT3:
        return new Image_DXT3;
    case IMAGETYPE_DXT5:
        return new Image_DXT5;
    default:
        dbFatal("Invalid image type specified");
        return nullptr;
    }
}
