/*
 * Moves packed pixels between caller memory and a mip level through Lock and Unlock. The pointer
 * form of Load wraps its memory in a callback and passes it to the callback form, which fills the
 * locked level; Read goes the other way through CopyRows. GetRegionLayout serves both directions
 * by turning a pixel region into a row count and two row sizes, with DXT counted in blocks, and it
 * runs between Lock and Unlock.
 */
#include "renderer/Texture.h"

#include "core/Debug.h"
#include "core/Profile.h"
#include "renderer/Verify.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace sp
{
namespace
{
// Indexed directly by the format value, so the order must follow TextureFormat.
constexpr const char* s_formatNames[TF_Count] = {"rgb",     "rgba", "rgbamask", "luminance",
                                                 "palette", "dxt1", "dxt3",     "dxt5"};

// The layout of a region in a level: rows of bytes, DXT counted in rows of 4 x 4 blocks.
struct RegionLayout
{
    u32 rows = 0;
    u32 sourceRowBytes = 0; // packed caller memory
    u32 levelRowBytes = 0;  // the level's row
};

// False when the texture's format cannot describe the region.
bool GetRegionLayout(const Texture& texture, u32 level, u32 x, u32 y, u32 width, u32 height,
                     RegionLayout& out)
{
    // For example, a 16 x 8 region in level 2 of a 256 wide DXT1 texture gives 2 rows, 4 * 8 = 32
    // source bytes per row and (64 >> 2) * 8 = 128 level bytes per row.
    const u32 format = texture.GetFormat();
    u32 bitsPerPixel = 8;
    if (format != TF_Palette)
    {
        TextureFormatInfo info;
        texture.GetFormatInfo(info);
        bitsPerPixel = info.bitsPerPixel;
        if (!IsDXTFormat(format) && !spVerify(bitsPerPixel != 0, "format.bitsPerPixel != 0"))
            return false;
    }
    if (IsDXTFormat(format))
    {
        // Sides of 1 and 2 occur in the smallest mips, where a whole block still stores them; the
        // max with 1 below counts that block.
        const auto fits = [](u32 side) { return side % 4 == 0 || side < 3; };
        if (x % 4 != 0 || y % 4 != 0 || !fits(width) || !fits(height))
        {
            dbTrace("Invalid sub-region of compressed DXTn texture in Load().");
            return false;
        }
        const u32 blockBytes = format == TF_DXT1 ? 8 : 16;
        out.rows = std::max(height / 4, 1u);
        out.sourceRowBytes = std::max(width / 4, 1u) * blockBytes;
        out.levelRowBytes = std::max((texture.GetWidth() / 4) >> level, 1u) * blockBytes;
        return true;
    }
    const u32 bytesPerPixel = bitsPerPixel / 8;
    out.rows = height;
    out.sourceRowBytes = width * bytesPerPixel;
    out.levelRowBytes = std::max(texture.GetWidth() >> level, 1u) * bytesPerPixel;
    return true;
}

void CopyRows(u8* to, u32 toRowBytes, const u8* from, u32 fromRowBytes, u32 rowBytes, u32 rows)
{
    // One copy is possible only when neither side has bytes between its rows. Otherwise each row
    // is copied alone, so the level's pixels beside the region stay untouched.
    if (toRowBytes == fromRowBytes && rowBytes == toRowBytes)
    {
        std::memcpy(to, from, size_t(rowBytes) * rows);
        return;
    }
    for (u32 row = 0; row < rows; ++row, to += toRowBytes, from += fromRowBytes)
        std::memcpy(to, from, rowBytes);
}
} // namespace

const char* GetTextureFormatName(u32 format)
{
    return format < TF_Count ? s_formatNames[format] : nullptr;
}

void GetMaskShiftAndLoss(u32 mask, u32& shift, u32& loss)
{
    // The mask 0xF800 has its lowest set bit at 11 and five bits set, giving shift 11 and loss 3.
    // An empty mask gives shift 0 and loss 8.
    shift = mask ? u32(std::countr_zero(mask)) : 0;
    const u32 bits = u32(std::popcount(mask));
    loss = bits >= 8 ? 0 : 8 - bits;
    // The set bits must be contiguous.
    spVerify(mask == 0 || (mask >> shift) == (bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1), "mask == 0");
}

bool Texture::Load(const void* pData, u32 level, u32 x, u32 y, u32 width, u32 height)
{
    if (!spVerify(pData, "pData"))
        return false;
    const u8* from = static_cast<const u8*>(pData);
    // The source pointer is captured by reference and advances with each call, so it works whether
    // the rows are requested singly or all together.
    return Load(
        [&](u8* to, u32 bytes)
        {
            std::memcpy(to, from, bytes);
            from += bytes;
        },
        level, x, y, width, height);
}

bool Texture::Load(const PackedSource& fill, u32 level, u32 x, u32 y, u32 width, u32 height)
{
    PROFILE_SCOPE("sp::Texture::Load");
    // The level is capped at 31 because shifting a 32-bit value by 32 or more is undefined. The
    // minimum of 1 covers sides that shift down to zero.
    if (width == WholeLevel)
        width = std::max(GetWidth() >> std::min(level, 31u), 1u);
    if (height == WholeLevel)
        height = std::max(GetHeight() >> std::min(level, 31u), 1u);
    if (!spVerify(width <= GetWidth() && width > 0, "width <= GetWidth() && width > 0") ||
        !spVerify(height <= GetHeight() && height > 0, "height <= GetHeight() && height > 0"))
        return false;

    void* locked = nullptr;
    u32 pitch = 0;
    if (!Lock(&locked, &pitch, LOCK_Write, level, x, y, width, height, 0))
        return false;
    // Declared only after Lock succeeded, so each later way out, including an exception from fill,
    // unlocks exactly once.
    struct Unlocker
    {
        Texture& texture;
        u32 level;
        ~Unlocker() { texture.Unlock(level); }
    } unlocker{*this, level};
    RegionLayout layout;
    if (!GetRegionLayout(*this, level, x, y, width, height, layout))
        return false;
    u8* to = static_cast<u8*>(locked);
    if (layout.levelRowBytes == layout.sourceRowBytes)
        fill(to, layout.sourceRowBytes * layout.rows);
    else
        for (u32 row = 0; row < layout.rows; ++row, to += layout.levelRowBytes)
            fill(to, layout.sourceRowBytes);
    return true;
}

bool Texture::Read(void* pData, u32 width, u32 height, u32 level)
{
    if (!spVerify(pData, "pData") || !spVerify(width <= GetWidth(), "width <= GetWidth()") ||
        !spVerify(height <= GetHeight(), "height <= GetHeight()"))
        return false;
    // An empty region is refused without an assertion report.
    if (width == 0 || height == 0)
        return false;

    void* locked = nullptr;
    u32 pitch = 0;
    if (!Lock(&locked, &pitch, LOCK_Read, level, 0, 0, width, height, 0))
        return false;
    RegionLayout layout;
    const bool ok = GetRegionLayout(*this, level, 0, 0, width, height, layout);
    // The packed memory is the target here, so its row size comes first and the level's row size
    // is the source step.
    if (ok)
        CopyRows(static_cast<u8*>(pData), layout.sourceRowBytes, static_cast<const u8*>(locked),
                 layout.levelRowBytes, layout.sourceRowBytes, layout.rows);
    Unlock(level);
    return ok;
}
} // namespace sp
