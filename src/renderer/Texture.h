#pragma once
// The renderer's texture: a format, a size and a chain of mip levels filled and read back through
// Lock and Unlock.
#include "renderer/Object.h"

#include <functional>

namespace sp
{
// Pixel formats; TF_None after Free.
enum TextureFormat : u32
{
    TF_RGB = 0,
    TF_RGBA = 1,
    TF_RGBAMask = 2,
    TF_Luminance = 3,
    TF_Palette = 4,
    TF_DXT1 = 5,
    TF_DXT3 = 6,
    TF_DXT5 = 7,
    TF_None = 8,
    TF_Count = 8,
};

// "rgb", "rgba", ... "dxt5" for formats below TF_Count, else null.
const char* GetTextureFormatName(u32 format);
constexpr bool IsDXTFormat(u32 format)
{
    return format == TF_DXT1 || format == TF_DXT3 || format == TF_DXT5;
}

// How a device stores a format: bits per pixel (per pixel of a 4 x 4 block for DXT), channel masks,
// the shifts of the channels' lowest bits (one byte each: red, green, blue, alpha) and their
// losses (8 minus the channel's bits, one byte each).
struct TextureFormatInfo
{
    u32 bitsPerPixel = 0;
    u32 redMask = 0;
    u32 greenMask = 0;
    u32 blueMask = 0;
    u32 alphaMask = 0;
    u32 shifts = 0;
    u32 losses = 0;
};

// Lock access.
enum LockAccess : u32
{
    LOCK_Read = 0,
    LOCK_Write = 1,
};

// Width or height of Lock, Load and Read: the whole level.
constexpr u32 WholeLevel = 0xFFFFFFFF;

class Texture : public Core
{
public:
    virtual bool Create(u32 format, u32 width, u32 height, bool mipmaps, u32 usage, bool flag) = 0;
    virtual bool CreateCopy(const Texture& source, u32 usage) = 0;
    virtual void Free() = 0;
    // Points *data at (x, y) of a level; *pitch receives the bytes of one pixel row (one block row
    // for DXT). The last argument is reserved for drivers.
    virtual bool Lock(void** data, u32* pitch, u32 access, u32 level, u32 x, u32 y, u32 width, u32 height,
                      u32 reserved) = 0;
    virtual void Unlock(u32 level) = 0;
    // Colours as 0xAARRGGBB; only palette textures have a palette.
    virtual bool SetPalette(u32 count, const u32* colours) = 0;
    virtual bool GetPalette(u32 count, u32* colours) = 0;
    virtual u32 GetFormat() const = 0;
    virtual u32 GetUsage() const = 0;
    virtual u32 GetWidth() const = 0;
    virtual u32 GetHeight() const = 0;
    virtual bool GetFormatInfo(TextureFormatInfo& out) const = 0;
    virtual bool GetFlag() const = 0;
    virtual u32 GetMipCount() const = 0;
    virtual void SetValue(u32 value) = 0;
    virtual u32 GetValue() const = 0;
    virtual void SetFloat(float value) = 0;
    virtual float GetFloat() const = 0;

    // Copies tightly packed pixels (blocks for DXT) into a region of a level.
    bool Load(const void* pData, u32 level, u32 x, u32 y, u32 width, u32 height);
    // The same, the packed bytes coming in order from fill(to, bytes), which writes that many at
    // `to` (all of them at once where the level's rows are packed too); a region it refuses takes
    // none. An exception of fill leaves the level unlocked.
    using PackedSource = std::function<void(u8* to, u32 bytes)>;
    bool Load(const PackedSource& fill, u32 level, u32 x, u32 y, u32 width, u32 height);
    // Copies the top-left width x height region of a level into tightly packed memory.
    bool Read(void* pData, u32 width, u32 height, u32 level);

protected:
    ~Texture() override = default;
};

// Shift (lowest set bit) and loss (8 minus set bits) of a contiguous colour mask.
void GetMaskShiftAndLoss(u32 mask, u32& shift, u32& loss);
} // namespace sp
