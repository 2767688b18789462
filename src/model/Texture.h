#pragma once
// The loadable texture resource: one renderer texture and the size of the picture it was made
// from. Creation falls back through formats the device refuses; images become textures with
// downsizing and mip levels, and texture levels are read back into images.
#include "core/CallStack.h"
#include "core/Inventory.h"
#include "renderer/Texture.h"

#include <list>

class ChunkReader;
class Image;

class Texture : public Inv::NamedResource
{
public:
    // Texture formats of the model library (the renderer's, with these names).
    enum Format : u32
    {
        RGB = 0,
        RGBA = 1,
        RGBAmask = 2,
        Luminance = 3,
        Palette = 4,
        DXT1 = 5,
        DXT3 = 6,
        DXT5 = 7,
        INVALID = 8,
    };

    // An empty renderer texture from the active device; registers in "logtex".
    Texture();
    // Takes over the renderer texture without adding a reference.
    explicit Texture(sp::Texture* texture);
    ~Texture() override;

    // Names the renderer texture too.
    void SetName(const char* name) override;

    sp::Texture* GetTexture() const { return m_pTexture; }
    void SetTexture(sp::Texture* texture, bool releaseOld);
    // The size the texture stands for (the picture's source size on the block path; 0 otherwise).
    u32 GetWidth() const { return m_width; }
    u32 GetHeight() const { return m_height; }
    void SetSize(u32 width, u32 height)
    {
        m_width = width;
        m_height = height;
    }

    static Texture* Create(u32 format, u32 width, u32 height, bool mipmap, bool dynamic, bool renderable);
    static Texture* CreateFlat(u32 colour);
    // 256 when the device has the capability bit 8, else 1024.
    static u32 GetMaxDimension();
    static u32 GuessFormat(const Image* pImage);

    // The "logtex" registry of live textures in creation order.
    struct LogEntry
    {
        Texture* texture;
        dbCallStack stack;
    };
    static const std::list<LogEntry>& GetLog();

private:
    void Register();

    sp::Texture* m_pTexture = nullptr;
    u32 m_width = 0;
    u32 m_height = 0;
    LogEntry* m_logEntry = nullptr;
};

// Device capability bit that limits textures to 256 texels a side.
constexpr u32 TextureCap_Max256 = 8;

// A new texture of the image (downsized for the device and by mipDrop, with a mip chain when asked),
// or null. With imageMayChange an RGBA32 image may be halved in place.
Texture* Image2Texture(u32 format, Image* image, bool imageMayChange, bool mipmap, u32 mipDrop);
// Copies an image of level L's size into level L of the texture.
bool CopyImageToTextureLevel(const Image* pImage, Texture* pTexture, u32 level);
// Reads level L of a block image of that type, `bytes` as stored, from the reader straight into
// level L of the texture, as CopyImageToTextureLevel copies it from the image; a level that it
// would not copy is passed over. Either way exactly `bytes` are read.
bool ReadBlockLevelIntoTexture(ChunkReader& reader, u32 type, u32 bytes, Texture* pTexture, u32 level);
// A new image of one texture level (compress 0), or the whole chain from it compressed to DXT1 (1),
// DXT3 (3) or DXT5 (other values).
Image* Texture2Image(const Texture* pTexture, u32 mipLevel, u32 compress);
// Reads a level into an RGBA32 image of that level's size.
bool ReadTextureLevel(const Texture* pTexture, Image* pImageTemp, u32 level);

template <> struct Inventory::ResourceType<Texture>
{
    static Inv::ResourceTypeInfo* Info();
};
