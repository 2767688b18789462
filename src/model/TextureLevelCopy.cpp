// Copying one image into one level of a texture: unchanged where the memory layouts agree, else
// pixel by pixel into the renderer texture's pixel format.
#include "filesystem/ChunkReader.h"
#include "model/Image.h"
#include "model/Texture.h"

#include <algorithm>
#include <cstring>

namespace
{
using MathPrim::Colour;

// Reads one byte of a packed word, index 0 being the lowest. The shifts and losses of a pixel
// format hold one such byte per channel, in the order red, green, blue, alpha, so index must be 0
// to 3.
u8 Byte(u32 packed, u32 index)
{
    return u8(packed >> (8 * index));
}

bool IsRGBFamily(u32 format)
{
    return format == Texture::RGB || format == Texture::RGBA || format == Texture::RGBAmask;
}

// Each channel first drops the low bits that the format has no room for, then moves to its place.
// With losses 3, 2, 3 and shifts 11, 5, 0, red 255 becomes 31 << 11 and green 128 becomes 32 << 5,
// which with blue 0 gives 0xFC00. A loss of 8 leaves nothing of a channel, which is how a format
// without alpha ignores it.
template <class DEST> DEST Pack(const sp::TextureFormatInfo& format, const Colour& c)
{
    const u8 channel[4] = {c.r, c.g, c.b, c.a};
    u32 value = 0;
    for (u32 k = 0; k < 4; ++k)
        value |= (u32(channel[k]) >> Byte(format.losses, k)) << Byte(format.shifts, k);
    return DEST(value);
}

// The image has no gap between rows, so its pixels are counted with w, while the locked level
// advances by pitch, which is in bytes and may be larger. DEST must be as wide as one texture
// pixel.
template <class DEST, class FETCH>
void WriteRows(u8* data, u32 pitch, u32 w, u32 h, const sp::TextureFormatInfo& format, FETCH fetch)
{
    for (u32 y = 0; y < h; ++y)
    {
        DEST* row = reinterpret_cast<DEST*>(data + size_t(y) * pitch);
        for (u32 x = 0; x < w; ++x)
        {
            const DEST value = Pack<DEST>(format, fetch(size_t(y) * w + x));
            memcpy(row + x, &value, sizeof value);
        }
    }
}

// The writer for one source kind; fetch(i) gives the colour of image pixel i.
template <class FETCH> bool WriteLevel(sp::Texture* texture, u32 textureFormat, u32 level, FETCH fetch)
{
    sp::TextureFormatInfo format;
    if (!texture->GetFormatInfo(format))
    {
        dbTrace("Texture doesn't have an RGB(a) pixel format.\n");
        return false;
    }
    // These are the level's own sides, and fetch is called for each i below w * h. The callers
    // have already checked that the image has this size.
    const u32 w = std::max(texture->GetWidth() >> level, 1u), h = std::max(texture->GetHeight() >> level, 1u);
    if (format.bitsPerPixel != 24 && format.bitsPerPixel != 32 && format.bitsPerPixel != 16)
    {
        // The condition cannot hold in this branch, since 32 bits were let through above, so the
        // assertion marks a depth that has no writer.
        dbAssert(format.bitsPerPixel == sizeof(u32) * 8);
        return false;
    }
    void* data = nullptr;
    u32 pitch = 0;
    if (!texture->Lock(&data, &pitch, sp::LOCK_Write, level, 0, 0, sp::WholeLevel, sp::WholeLevel, 0) ||
        !data)
    {
        dbTrace("Unable to load image into texture format=%d bpp=%d\n", int(textureFormat),
                int(format.bitsPerPixel));
        return false;
    }
    u8* bytes = static_cast<u8*>(data);
    if (format.bitsPerPixel == 24)
    {
        // No integer type is three bytes wide, so the bytes are stored one by one as blue, green,
        // red. The format's shifts are not consulted, and alpha is dropped.
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x)
            {
                const Colour c = fetch(size_t(y) * w + x);
                u8* p = bytes + size_t(y) * pitch + size_t(x) * 3;
                p[0] = c.b;
                p[1] = c.g;
                p[2] = c.r;
            }
    }
    else if (format.bitsPerPixel == 32)
        WriteRows<u32>(bytes, pitch, w, h, format, fetch);
    else
        WriteRows<u16>(bytes, pitch, w, h, format, fetch);
    texture->Unlock(level);
    return true;
}

// The sides of a level are clamped to 1, so a level past the end would still look like a valid 1x1
// picture: a 4x4 texture has levels 0 to 2, yet level 3 also computes as 1x1. The count has to be
// tested separately.
bool LevelExists(const sp::Texture& texture, u32 level)
{
    if (level < texture.GetMipCount())
        return true;
    dbTrace("Texture level %u does not exist.", level);
    return false;
}

// Whether a block image's level of `bytes` (0 when the image lacks it) is the picture of the
// texture's level in the texture's own block size: a DXT1 image in a DXT5 texture would be read
// past its end.
bool BlockLevelFits(const sp::Texture& texture, u32 type, u64 bytes, u32 level)
{
    const u32 format = texture.GetFormat();
    const u32 lw = std::max(texture.GetWidth() >> level, 1u), lh = std::max(texture.GetHeight() >> level, 1u);
    // A texture that is not DXT gets block size 0, which no block type matches, so blocks are
    // never loaded into plain pixels.
    const u32 textureBlockBytes = !sp::IsDXTFormat(format) ? 0 : format == sp::TF_DXT1 ? 8 : 16;
    if (bytes == GetImageLevelBytes(type, lw, lh) && textureBlockBytes == GetImageLevelBytes(type, 4, 4))
        return true;
    dbTrace("Image level %u does not match the texture level (%ux%u).", level, lw, lh);
    return false;
}

bool HasPixelFormat(sp::Texture* texture)
{
    sp::TextureFormatInfo format;
    if (texture->GetFormatInfo(format))
        return true;
    dbTrace("RGB texture doesn't have a pixel format.\n");
    return false;
}
} // namespace

// The renderer texture's format and the image's type together choose the way. The level is loaded
// unchanged where the bytes already fit, converted by WriteLevel where the texture has RGB pixels,
// and refused otherwise.
bool CopyImageToTextureLevel(const Image* pImage, Texture* pTexture, u32 level)
{
    dbAssert(pImage);
    dbAssert(pImage && pImage->GetData());
    dbAssert(pTexture);
    if (!pImage || !pTexture || !pImage->GetData())
        return false;
    sp::Texture* texture = pTexture->GetTexture();
    if (!texture)
    {
        dbAssert(pTexture->GetTexture());
        return false;
    }
    const u32 format = texture->GetFormat();
    const u32 type = pImage->GetImageType();
    // The image must be the level's picture: a smaller one would be read past its end.
    const u32 lw = std::max(texture->GetWidth() >> level, 1u),
              lh = std::max(texture->GetHeight() >> level, 1u);
    if (!LevelExists(*texture, level))
        return false;
    if (IsBlockImageType(type))
    {
        // A block image carries its own mip chain, so the same level number picks the data in
        // image and texture. A missing level is passed on as 0 bytes, which fails the fit test
        // before Load can be given its data.
        const bool stored = level < pImage->GetMipMaps() && pImage->GetLevelData(level);
        return BlockLevelFits(*texture, type, stored ? pImage->GetLevelSize(level) : 0, level) &&
               texture->Load(pImage->GetLevelData(level), level, 0, 0, lw, lh);
    }
    // The other image types hold a single picture, which must have the sides of the target level,
    // not those of the whole texture.
    if (pImage->GetWidth() != lw || pImage->GetHeight() != lh)
    {
        dbTrace("Image (%ux%u) does not match the texture level (%ux%u).", pImage->GetWidth(),
                pImage->GetHeight(), lw, lh);
        return false;
    }

    switch (type)
    {
    case IMAGETYPE_RGBA32:
    {
        if (!IsRGBFamily(format))
        {
            dbTrace("Unable to create a flat texture.  I suck.\n");
            return false;
        }
        sp::TextureFormatInfo info;
        if (!texture->GetFormatInfo(info))
        {
            dbTrace("RGB texture doesn't have a pixel format.\n");
            return false;
        }
        // Red at bit 16, green at 8 and blue at 0 is the byte order blue, green, red, alpha, the
        // same as Colour in memory, so the rows can be loaded as they stand. Alpha must sit at bit
        // 24 or have no bits at all (loss 8), in which case its byte does not matter.
        if (info.bitsPerPixel >= 32 && info.bitsPerPixel <= 39 && Byte(info.shifts, 0) == 16 &&
            Byte(info.shifts, 1) == 8 && Byte(info.shifts, 2) == 0 &&
            (Byte(info.shifts, 3) == 24 || Byte(info.losses, 3) == 8))
            return texture->Load(pImage->GetData(), level, 0, 0, lw, lh);
        const Colour* pixels = static_cast<const Image_RGBA32*>(pImage)->GetPixels();
        WriteLevel(texture, format, level, [pixels](size_t i) { return pixels[i]; });
        return true;
    }
    case IMAGETYPE_8BIT:
    {
        const u8* grey = pImage->GetData();
        // The bytes go in unconverted. In a palettized texture they become indices, and no palette
        // is set here.
        if (format == Texture::Palette || format == Texture::Luminance)
        {
            if (texture->Load(grey, level, 0, 0, lw, lh))
                return true;
            dbTrace("Unable to load image into palettized/luminance texture.\n");
            return false;
        }
        if (format == Texture::RGB)
        {
            if (!HasPixelFormat(texture))
                return false;
            WriteLevel(texture, format, level,
                       [grey](size_t i) {
                           // Grey is repeated in the three channels with full alpha.
                           return Colour{grey[i], grey[i], grey[i], 255};
                       });
            return true;
        }
        dbTrace("Unable to update the given texture format.  I suck.\n");
        return false;
    }
    case IMAGETYPE_PALETTE:
    {
        const auto* image = static_cast<const Image_Palette*>(pImage);
        if (format == Texture::Palette)
        {
            if (!texture->Load(image->GetPixels(), level, 0, 0, lw, lh))
            {
                dbTrace("Unable to load image into palettized texture.\n");
                return false;
            }
            // The palette belongs to the whole texture, not to one level, so it is set with level
            // 0 alone. Smaller levels must use indices into that same palette.
            if (level == 0)
            {
                u32 colours[Image_Palette::PaletteSize];
                memcpy(colours, image->GetPalette(), sizeof colours);
                if (!texture->SetPalette(Image_Palette::PaletteSize, colours))
                {
                    dbTrace("Unable to create palette for texture.\n");
                    return false;
                }
            }
            return true;
        }
        if (IsRGBFamily(format))
        {
            if (!HasPixelFormat(texture))
                return false;
            const u8* index = image->GetPixels();
            const Colour* palette = image->GetPalette();
            // Indices are resolved here, so each pixel takes its palette entry's colour, and its
            // alpha too where the pixel format has room for it.
            WriteLevel(texture, format, level, [index, palette](size_t i) { return palette[index[i]]; });
            return true;
        }
        dbTrace("Unable to update the given texture format.  I suck.\n");
        return false;
    }
    case IMAGETYPE_RGB888:
    {
        if (!IsRGBFamily(format))
        {
            dbTrace("Unable to create a flat texture.  I suck.\n");
            return false;
        }
        if (!HasPixelFormat(texture))
            return false;
        const Colour_RGB888* pixels = static_cast<const Image_RGB888*>(pImage)->GetPixels();
        WriteLevel(texture, format, level,
                   [pixels](size_t i) {
                       // The source has no alpha, so its pixels become opaque.
                       return Colour{pixels[i].b, pixels[i].g, pixels[i].r, 255};
                   });
        return true;
    }
    // Types without a case are refused without a trace.
    default:
        return false;
    }
}

bool ReadBlockLevelIntoTexture(ChunkReader& reader, u32 type, u32 bytes, Texture* pTexture, u32 level)
{
    dbAssert(pTexture && pTexture->GetTexture());
    sp::Texture* texture = pTexture ? pTexture->GetTexture() : nullptr;
    // Counts what Load really takes from the reader, so that the rest can be skipped whatever Load
    // did.
    u32 taken = 0;
    bool loaded = false;
    // The level is checked before its size is compared, and both before Load, so a refused level
    // has taken nothing yet.
    if (texture && LevelExists(*texture, level) && BlockLevelFits(*texture, type, bytes, level))
    {
        const u32 lw = std::max(texture->GetWidth() >> level, 1u),
                  lh = std::max(texture->GetHeight() >> level, 1u);
        // Load asks for the data through this callback, in one or more pieces, and it goes
        // straight to where Load wants it without a buffer in between.
        loaded = texture->Load(
            [&](u8* to, u32 count)
            {
                reader.ReadArray(to, count);
                taken += count;
            },
            level, 0, 0, lw, lh);
    }
    // Leaves the reader at the first byte after the level in each case. A refused level of 32
    // bytes has taken 0, so all 32 are skipped; a fully loaded one skips none.
    if (taken < bytes)
        reader.Skip(bytes - taken);
    return loaded;
}
