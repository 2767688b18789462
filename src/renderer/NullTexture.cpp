/*
 * Stores a texture as one byte vector per mip level. Create checks the format and size, then
 * allocates a zeroed vector for each level; Lock returns a pointer and pitch into one of them.
 * Sizes in GetLevelBytes and addresses in Lock are worked out separately from the same format
 * information, so they have to agree on how blocks are counted. Free empties the levels, after
 * which Lock refuses any level.
 */
#include "renderer/NullTexture.h"

#include "renderer/Verify.h"

#include <algorithm>
#include <cstring>

namespace sp
{
namespace
{
u32 LevelSide(u32 side, u32 level)
{
    // A side never falls below one pixel: 5 gives 5, 2, 1, and at level 3 the shift yields 0,
    // which becomes 1.
    return std::max(1u, side >> level);
}
} // namespace

bool NullTexture::GetFormatInfo(u32 format, TextureFormatInfo& out)
{
    // Cleared first, so an unsupported format leaves zeros and the DXT formats have zero masks.
    out = {};
    switch (format)
    {
    case TF_RGB:
    case TF_RGBA:
    case TF_RGBAMask:
        out.bitsPerPixel = 32;
        out.redMask = 0x00FF0000;
        out.greenMask = 0x0000FF00;
        out.blueMask = 0x000000FF;
        out.alphaMask = 0xFF000000;
        // One shift per byte, from the lowest: red 16, green 8, blue 0, alpha 24, together
        // 0x18000810. They match the masks above.
        out.shifts = 16u | (8u << 8) | (0u << 16) | (24u << 24);
        return true;
    case TF_DXT1:
        out.bitsPerPixel = 4;
        return true;
    case TF_DXT3:
    case TF_DXT5:
        out.bitsPerPixel = 8;
        return true;
    default:
        return false;
    }
}

bool NullTexture::GetFormatInfo(TextureFormatInfo& out) const
{
    return GetFormatInfo(m_format, out);
}

u32 NullTexture::GetLevelBytes(u32 format, u32 width, u32 height)
{
    TextureFormatInfo info;
    if (!GetFormatInfo(format, info))
        return 0;
    // A block holds 4 x 4 pixels, so its bytes are 16 * bits / 8, or bits * 2: 8 for DXT1, 16 for
    // DXT3 and DXT5. A 64 x 64 DXT1 level has 16 * 16 blocks and takes 2048 bytes.
    if (IsDXTFormat(format))
        return std::max(width / 4, 1u) * std::max(height / 4, 1u) * info.bitsPerPixel * 2;
    return info.bitsPerPixel * width * height / 8;
}

bool NullTexture::Create(u32 format, u32 width, u32 height, bool mipmaps, u32 usage, bool flag)
{
    TextureFormatInfo info;
    if (!GetFormatInfo(format, info))
        return false;
    if (width == 0 || height == 0 || width > MaxSide || height > MaxSide)
    {
        dbTrace("Texture size %ux%u not supported.", width, height);
        return false;
    }
    // Comes after the checks, so a refused format or size leaves the old texture intact.
    Free();
    m_format = format;
    m_width = width;
    m_height = height;
    m_usage = usage;
    m_flag = flag;

    u32 levels = 1;
    if (mipmaps)
        for (levels = 0; (width >> levels) != 0 || (height >> levels) != 0; ++levels)
        {
        }
    m_levels.resize(levels);
    for (u32 level = 0; level < levels; ++level)
        m_levels[level].assign(GetLevelBytes(format, LevelSide(width, level), LevelSide(height, level)), 0);
    return true;
}

bool NullTexture::CreateCopy(const Texture& source, u32 usage)
{
    if (auto* other = dynamic_cast<const NullTexture*>(&source))
    {
        // Copying onto itself must stop here, since Free would empty the source too.
        if (other == this)
            return true;
        Free();
        m_format = other->m_format;
        m_width = other->m_width;
        m_height = other->m_height;
        m_usage = usage;
        m_flag = other->m_flag;
        m_levels = other->m_levels;
        m_palette = other->m_palette;
        return true;
    }
    // A texture of another device: level by level through its Read.
    const u32 levels = source.GetMipCount();
    if (!Create(source.GetFormat(), source.GetWidth(), source.GetHeight(), levels > 1, usage,
                source.GetFlag()))
        return false;
    // Create builds the full chain, but the source may have fewer levels. For 8 x 8 with two
    // source levels, four are made and the last two dropped.
    if (levels != m_levels.size())
        m_levels.resize(std::min<size_t>(levels, m_levels.size()));
    auto& from = const_cast<Texture&>(source);
    for (u32 level = 0; level < m_levels.size(); ++level)
        if (!from.Read(m_levels[level].data(), LevelSide(m_width, level), LevelSide(m_height, level), level))
            return false;
    return true;
}

void NullTexture::Free()
{
    m_levels.clear();
    m_palette.clear();
    m_format = TF_None;
    m_width = 0;
    m_height = 0;
}

bool NullTexture::Lock(void** pData, u32* pitch, u32, u32 level, u32 x, u32 y, u32 width, u32 height, u32)
{
    if (!spVerify(pData, "pData"))
        return false;
    *pData = nullptr;
    if (!spVerify(level < m_levels.size(), "mip_level <= m_nMipLevel"))
        return false;
    const u32 levelWidth = LevelSide(m_width, level);
    const u32 levelHeight = LevelSide(m_height, level);
    // The whole side is filled in before the offset is checked, so WholeLevel passes only with an
    // offset of 0.
    if (width == WholeLevel)
        width = levelWidth;
    if (height == WholeLevel)
        height = levelHeight;
    // Summed in 64 bits, so a large offset cannot wrap around and pass.
    if (!spVerify(u64(x) + width <= levelWidth,
                  "(x_offset + width) <= std::max(unsigned long(1), m_Width >> mip_level)"))
        return false;
    if (!spVerify(u64(y) + height <= levelHeight,
                  "(y_offset + height) <= std::max(unsigned long(1), m_Height >> mip_level)"))
        return false;

    if (IsDXTFormat(m_format))
    {
        // A level keeps whole blocks only (one at least), so the last pixels of a side that is no
        // multiple of 4 have no storage: the region's blocks must lie within the stored ones.
        const auto blocks = [](u32 pixels) { return std::max(pixels / 4, 1u); };
        if (!spVerify(x / 4 + u64(blocks(width)) <= blocks(levelWidth),
                      "(x_offset + width) <= std::max(unsigned long(1), m_Width >> mip_level)"))
            return false;
        if (!spVerify(y / 4 + u64(blocks(height)) <= blocks(levelHeight),
                      "(y_offset + height) <= std::max(unsigned long(1), m_Height >> mip_level)"))
            return false;
    }
    TextureFormatInfo info;
    GetFormatInfo(info);
    // DXT: the pitch covers one pixel row of a block row and x steps four pixels per block, so a
    // region at a multiple of 4 starts at its first block.
    const u32 pixelBits = IsDXTFormat(m_format) ? info.bitsPerPixel * 4 : info.bitsPerPixel;
    // For a 64 x 64 DXT1 level this is 16, pixelBits is 16 and rowBytes 32. The region at x 8, y 4
    // starts at 8 * 16 / 8 + 32 * 4 = 144 bytes: one row of 16 blocks, then two blocks of 8 bytes.
    const u32 rowPixels = IsDXTFormat(m_format) ? std::max(levelWidth / 4, 1u) : levelWidth;
    const u32 rowBytes = rowPixels * pixelBits / 8;
    if (pitch)
        *pitch = rowBytes;
    *pData = m_levels[level].data() + size_t(x) * pixelBits / 8 + size_t(rowBytes) * y;
    return true;
}

bool NullTexture::SetPalette(u32 count, const u32* colours)
{
    if (m_format != TF_Palette || !colours)
        return false;
    m_palette.assign(colours, colours + count);
    return true;
}

bool NullTexture::GetPalette(u32 count, u32* colours)
{
    if (m_format != TF_Palette || !colours)
        return false;
    // Entries past the stored palette are written as 0: with 16 stored and 256 asked for, 16 to
    // 255 are zero.
    for (u32 i = 0; i < count; ++i)
        colours[i] = i < m_palette.size() ? m_palette[i] : 0;
    return true;
}
} // namespace sp
