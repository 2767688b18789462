// Turning a texture level back into an image: blocks copied as they are, pixels read into RGBA32,
// and on request the whole chain compressed to DXT through the texture-compression library.
#include "dxtc/Dxtc.h"
#include "model/Image.h"
#include "model/Texture.h"

#include <cstring>
#include <memory>
#include <vector>

namespace
{
using ImagePtr = std::unique_ptr<Image>;

// In shifts and losses the index stands for a channel: 0 red, 1 green, 2 blue, 3 alpha.
u8 Byte(u32 packed, u32 index)
{
    return u8(packed >> (8 * index));
}

// Meant for DXT formats only: whatever is neither DXT1 nor DXT3 comes out as DXT5, so the caller
// must have tested the format.
u32 ImageTypeOf(u32 format)
{
    return format == Texture::DXT1   ? IMAGETYPE_DXT1
           : format == Texture::DXT3 ? IMAGETYPE_DXT3
                                     : IMAGETYPE_DXT5;
}

// Copies the whole chain, so w and h must be the sides of level 0. The caller owns the result, and
// null means that a level could not be read.
Image* CopyBlocks(sp::Texture* texture, u32 w, u32 h)
{
    const u32 format = texture->GetFormat();
    ImagePtr image(CreateImage(ImageTypeOf(format)));
    image->SetMipMapCount(texture->GetMipCount());
    image->Create(w, h, true);
    // A 4x4 block takes 8 bytes in DXT1 and 16 in the others. The buffer below is sized for level
    // 0, the largest level, and serves the smaller ones too.
    const u32 blockBytes = format == Texture::DXT1 ? 8 : 16;
    // Each level is read whole before any of it is copied: no need to clear it first.
    const auto scratch =
        std::make_unique_for_overwrite<u8[]>(size_t(std::max(w / 4, 1u)) * std::max(h / 4, 1u) * blockBytes);
    for (u32 level = 0; level < image->GetMipMaps(); ++level)
    {
        const u32 lw = std::max(w >> level, 1u), lh = std::max(h >> level, 1u);
        if (!texture->Read(scratch.get(), lw, lh, level))
        {
            // One unreadable level gives up the whole image, which its pointer frees.
            dbBreak();
            return nullptr;
        }
        // For a 16x8 DXT1 texture the levels take 4 * 2 * 8 = 64 bytes, then 16, then 8, as a side
        // below 4 still needs one block. The copy is also capped by the image's own level size, so
        // it cannot run into the next level.
        const u32 bytes = std::max(lw / 4, 1u) * std::max(lh / 4, 1u) * blockBytes;
        memcpy(image->GetLevelData(level), scratch.get(), std::min(bytes, image->GetLevelSize(level)));
    }
    return image.release();
}

// Here w and h are the sides of mipLevel, which becomes level 0 of the new image. Only that level
// is locked, so the texture's own smaller levels play no part in the result.
Image* Compress(sp::Texture* texture, u32 mipLevel, u32 w, u32 h, u32 compress)
{
    const u32 type = compress == 1 ? IMAGETYPE_DXT1 : compress == 3 ? IMAGETYPE_DXT3 : IMAGETYPE_DXT5;
    // Counts the levels down to 1x1, a side that has reached 1 staying there. From 8x2 the steps
    // are 4x1, 2x1 and 1x1, which makes 4 levels.
    u32 levels = 1;
    for (u32 lw = w, lh = h; lw > 1 || lh > 1; lw = std::max(lw / 2, 1u), lh = std::max(lh / 2, 1u))
        ++levels;
    // Block images need sides that are powers of two.
    if (!Math::IsPowerOfTwo(w) || !Math::IsPowerOfTwo(h))
    {
        dbTrace("Unable to compress RGB/RGBA texture to DXTC");
        return nullptr;
    }
    ImagePtr image(CreateImage(type));
    image->SetMipMapCount(levels);
    image->Create(w, h, true);

    void* data = nullptr;
    u32 pitch = 0;
    // The image is made before the lock, so a size that is refused returns with nothing locked.
    if (!texture->Lock(&data, &pitch, sp::LOCK_Read, mipLevel, 0, 0, sp::WholeLevel, sp::WholeLevel, 0) ||
        !data)
    {
        dbTrace("Unable to compress RGB/RGBA texture to DXTC");
        return nullptr;
    }
    // The blocks go straight into the image's levels, which the compression writes whole (it
    // refuses a level whose size is not exactly the level's blocks).
    std::vector<DXTCLevel> records(levels);
    // Each record points into the image, which therefore must stay alive and keep its size until
    // the compression is done.
    for (u32 level = 0; level < levels; ++level)
        records[level] = {image->GetLevelSize(level), image->GetLevelData(level)};
    const bool mask = texture->GetFormat() == Texture::RGBAmask;
    // Only DXT1 has a separate mode for masked textures. For DXT3 and DXT5 the mask is passed on
    // through the flag alone.
    const u32 mode = type == IMAGETYPE_DXT1 ? (mask ? 1 : 0) : type == IMAGETYPE_DXT3 ? 2 : 3;
    const bool compressed = DXTC_DoCompression(data, w, h, pitch, mask ? 1 : 0, records.data(), levels, mode);
    // Unlocked before the result is looked at, so success and failure both release the level.
    texture->Unlock(mipLevel);
    if (!compressed)
    {
        dbTrace("Unable to compress RGB/RGBA texture to DXTC");
        return nullptr;
    }
    return image.release();
}
} // namespace

// A texture that is already DXT is copied as blocks whatever compress says; other textures are
// read into pixels or compressed. The caller owns the returned image.
Image* Texture2Image(const Texture* pTexture, u32 mipLevel, u32 compress)
{
    dbAssert(pTexture != 0);
    if (!pTexture)
        return nullptr;
    sp::Texture* texture = pTexture->GetTexture();
    if (!texture)
    {
        dbTrace("Unable to handle non-RGBA textures");
        return nullptr;
    }
    // Must come before the sides are computed, since clamping to 1 would give a missing level a
    // size.
    if (mipLevel >= texture->GetMipCount())
    {
        dbTrace("Mip level doesn't exist in Texture2Image()");
        return nullptr;
    }
    const u32 w = std::max(texture->GetWidth() >> mipLevel, 1u),
              h = std::max(texture->GetHeight() >> mipLevel, 1u);
    const u32 format = texture->GetFormat();
    if (sp::IsDXTFormat(format))
    {
        // CopyBlocks starts at the top and brings all levels, so a later starting level is
        // refused.
        dbAssert(mipLevel == 0);
        if (mipLevel != 0)
            return nullptr;
        return CopyBlocks(texture, w, h);
    }
    if (compress == 0)
    {
        ImagePtr image(new Image_RGBA32);
        if (pTexture->GetName())
            image->SetName(pTexture->GetName());
        // The image gets exactly the level's sides, which ReadTextureLevel needs to fill it
        // without being refused.
        image->Create(w, h, true);
        if (!ReadTextureLevel(pTexture, image.get(), mipLevel))
        {
            dbTrace("Unable to do texture-to-image conversion");
            return nullptr;
        }
        return image.release();
    }
    return Compress(texture, mipLevel, w, h, compress);
}

// Works in three ways by pixel format: palette indices are looked up, pixels below 24 bits are
// widened channel by channel, and wider ones are moved by whole bytes or read directly when they
// already lie as Colour does.
bool ReadTextureLevel(const Texture* pTexture, Image* pImageTemp, u32 level)
{
    dbAssert(pImageTemp);
    dbAssert(pTexture);
    if (!pImageTemp || !pTexture || !pTexture->GetTexture())
        return false;
    dbAssert(pImageTemp->GetImageType() == IMAGETYPE_RGBA32);
    if (pImageTemp->GetImageType() != IMAGETYPE_RGBA32)
        return false;
    const u32 width = pImageTemp->GetWidth(), height = pImageTemp->GetHeight();
    dbAssert((width != 0) && (height != 0));
    if (width == 0 || height == 0)
        return false;
    sp::Texture* texture = pTexture->GetTexture();
    auto* image = static_cast<Image_RGBA32*>(pImageTemp);
    MathPrim::Colour* out = image->GetPixels();
    // The image must hold the level: a larger one would be read past the level's end.
    if (level >= texture->GetMipCount() || width > std::max(texture->GetWidth() >> level, 1u) ||
        height > std::max(texture->GetHeight() >> level, 1u))
    {
        dbTrace("Texture level %u is smaller than the image.", level);
        return false;
    }

    if (texture->GetFormat() == Texture::Palette)
    {
        // With 256 entries, no index of one byte can reach past the array.
        u32 palette[256];
        texture->GetPalette(256, palette);
        void* data = nullptr;
        u32 pitch = 0;
        if (!texture->Lock(&data, &pitch, sp::LOCK_Read, level, 0, 0, sp::WholeLevel, sp::WholeLevel, 0) ||
            !data)
        {
            dbTrace("Unable to lock a paletted texture.");
            return false;
        }
        // Rows in the texture are pitch bytes apart but lie close together in the image. An image
        // smaller than the level takes its top left corner.
        for (u32 y = 0; y < height; ++y)
            for (u32 x = 0; x < width; ++x)
            {
                const u32 c = palette[static_cast<const u8*>(data)[size_t(y) * pitch + x]];
                memcpy(&out[size_t(y) * width + x], &c, 4);
            }
        texture->Unlock(level);
        return true;
    }

    sp::TextureFormatInfo format;
    if (!texture->GetFormatInfo(format))
    {
        dbTrace("Texture doesn't have an RGB(a) pixel format.\n");
        return false;
    }
    const u32 count = width * height;
    if (format.bitsPerPixel < 24)
    {
        std::vector<u16> values(count);
        if (!texture->Read(values.data(), width, height, level))
            return false;
        // Undoes the packing: the masked bits move down by the shift, then up by the loss to fill
        // the top of the byte. With shift 11 and loss 3, a full red of 31 becomes 248, as the lost
        // low bits stay zero.
        const auto channel = [&](u16 v, u32 mask, u32 k)
        { return u8(((v & mask) >> Byte(format.shifts, k)) << Byte(format.losses, k)); };
        for (u32 i = 0; i < count; ++i)
            out[i] = {channel(values[i], format.blueMask, 2), channel(values[i], format.greenMask, 1),
                      channel(values[i], format.redMask, 0), channel(values[i], format.alphaMask, 3)};
        return true;
    }
    // At these depths a channel is taken to fill a whole byte, so its shift divided by 8 is its
    // byte offset in the pixel. Shifts 16, 8, 0, 24 give offsets 2, 1, 0, 3.
    const u32 r = Byte(format.shifts, 0) / 8, g = Byte(format.shifts, 1) / 8, b = Byte(format.shifts, 2) / 8,
              a = Byte(format.shifts, 3) / 8;
    if (format.bitsPerPixel >= 32 && format.bitsPerPixel <= 39 && r == 2 && g == 1 &&
        Byte(format.shifts, 2) <= 7 && (format.alphaMask == 0 || a == 3))
        return texture->Read(out, width, height, level);
    const u32 bytesPerPixel = format.bitsPerPixel / 8;
    // Keeps each offset inside its pixel. Offset 3 in a pixel of 3 bytes would read the next
    // pixel's first byte, and for the last pixel the end of the buffer.
    if (r >= bytesPerPixel || g >= bytesPerPixel || b >= bytesPerPixel || a >= bytesPerPixel)
    {
        dbTrace("Texture doesn't have an RGB(a) pixel format.\n");
        return false;
    }
    // Read whole before any of it is used: no need to clear it first.
    const auto bytes = std::make_unique_for_overwrite<u8[]>(size_t(count) * bytesPerPixel);
    if (!texture->Read(bytes.get(), width, height, level))
        return false;
    for (u32 i = 0; i < count; ++i)
    {
        const u8* p = bytes.get() + size_t(i) * bytesPerPixel;
        // Without an alpha mask there is no alpha byte to read, so the pixel becomes opaque.
        out[i] = {p[b], p[g], p[r], format.alphaMask ? p[a] : u8(255)};
    }
    return true;
}
