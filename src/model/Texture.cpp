/*
 * Wraps renderer textures and turns images into them, mip levels included. Image2Texture works out
 * how often to halve an image, hands block-compressed ones to BlockImageToTexture, and otherwise
 * shrinks a working image and uploads it level by level. Both paths create the texture through
 * Texture::Create, which may settle for another format than the one asked for. A Texture releases
 * its renderer texture when destroyed, and while the "logtex" run option is on it is also listed
 * in a shared log for its lifetime.
 */
#include "model/Texture.h"

#include "core/Profile.h"
#include "model/Image.h"
#include "model/ImageConvert.h"
#include "platform/RunOptions.h"
#include "renderer/Interface.h"

#include <cstring>

namespace
{
std::list<Texture::LogEntry>& Log()
{
    // Built on first use, so a texture constructed during static initialisation finds the list
    // ready.
    static std::list<Texture::LogEntry> s_log;
    return s_log;
}

const char* const kLogOption = "logtex";
} // namespace

const std::list<Texture::LogEntry>& Texture::GetLog()
{
    return Log();
}

void Texture::Register()
{
    if (!Plat::HasRunOption(kLogOption))
        return;
    Log().push_back({this, dbCallStack::Capture(2)});
    // A std::list never moves its elements, so this pointer stays valid while other textures come
    // and go. Non-null also tells the destructor that there is an entry to remove.
    m_logEntry = &Log().back();
}

Texture::Texture() : m_pTexture(sp::Interface::CreateTexture())
{
    Register();
}

// No reference is added: the one the destructor releases is the caller's, which passes to this
// object.
Texture::Texture(sp::Texture* texture) : m_pTexture(texture)
{
    if (m_pTexture)
    {
        m_width = m_pTexture->GetWidth();
        m_height = m_pTexture->GetHeight();
    }
    Register();
}

Texture::~Texture()
{
    if (m_logEntry)
        Log().remove_if([this](const LogEntry& entry) { return entry.texture == this; });
    sp::Release(m_pTexture);
    m_pTexture = nullptr;
}

void Texture::SetName(const char* name)
{
    if (m_pTexture && name)
        m_pTexture->SetName(name);
    Inv::NamedResource::SetName(name);
}

// With releaseOld false the old renderer texture keeps its reference and the caller has to look
// after it. A null texture leaves the recorded size as it was.
void Texture::SetTexture(sp::Texture* texture, bool releaseOld)
{
    if (releaseOld && m_pTexture)
        m_pTexture->Release();
    m_pTexture = texture;
    if (m_pTexture)
    {
        m_width = m_pTexture->GetWidth();
        m_height = m_pTexture->GetHeight();
    }
}

// Tries the wanted format, then the fallbacks: Luminance goes to Palette and then RGB, Palette
// goes to RGB, and other formats fail at once. Code that fills the result should ask the renderer
// texture for its format instead of assuming the one requested.
Texture* Texture::Create(u32 format, u32 width, u32 height, bool mipmap, bool dynamic, bool renderable)
{
    dbAssert(width > 0);
    dbAssert(height > 0);
    Texture* texture = new Texture;
    sp::Texture* pSPTexture = texture->GetTexture();
    dbAssert(pSPTexture);
    if (!pSPTexture)
    {
        delete texture;
        return nullptr;
    }
    const u32 usage = dynamic ? 1 : 0;
    const auto attempt = [&](u32 f)
    { return pSPTexture->Create(f, width, height, mipmap, usage, renderable); };
    u32 tried = format;
    bool created = attempt(format);
    if (!created && format == Luminance)
    {
        tried = Palette;
        created = attempt(Palette);
        if (created)
        {
            // A grey ramp makes each palette index show as the luminance of the same value: entry
            // 128 becomes 0xFF808080.
            u32 ramp[256];
            for (u32 i = 0; i < 256; ++i)
                ramp[i] = 0xFF000000u | i << 16 | i << 8 | i;
            pSPTexture->SetPalette(256, ramp);
        }
    }
    // Tests the requested format, not the last one tried, so a Luminance request that also failed
    // as Palette still gets its turn as RGB.
    if (!created && (format == Luminance || format == Palette))
    {
        tried = RGB;
        created = attempt(RGB);
    }
    if (!created)
    {
        dbWarningf(
            "Could not create a texture of type %d, w: %d, h: %d, mipmap: %d, dynamic: %d, renderable: %d.\n",
            int(tried), int(width), int(height), mipmap ? 1 : 0, dynamic ? 1 : 0, renderable ? 1 : 0);
        delete texture;
        return nullptr;
    }
    return texture;
}

Texture* Texture::CreateFlat(u32 colour)
{
    // RGBA has no fallback in Create, so a refusal by the renderer ends in null here.
    Texture* pTexture = Create(RGBA, 1, 1, false, false, false);
    dbAssert(pTexture);
    if (!pTexture)
        return nullptr;
    void* data = nullptr;
    u32 pitch = 0;
    if (pTexture->GetTexture()->Lock(&data, &pitch, sp::LOCK_Write, 0, 0, 0, sp::WholeLevel, sp::WholeLevel,
                                     0) &&
        data)
    {
        memcpy(data, &colour, sizeof colour);
        pTexture->GetTexture()->Unlock(0);
    }
    return pTexture;
}

u32 Texture::GetMaxDimension()
{
    return (sp::Interface::GetDeviceInfo().m_caps & TextureCap_Max256) ? 256 : 1024;
}

u32 Texture::GuessFormat(const Image* pImage)
{
    static ProfileTag s_tag("Texture::GuessFormat");
    ProfileScope scope(s_tag);
    dbAssert(pImage);
    if (!pImage)
        return INVALID;
    switch (pImage->GetImageType())
    {
    case IMAGETYPE_RGBA32:
    {
        const auto* image = static_cast<const Image_RGBA32*>(pImage);
        // One alpha strictly between 0 and 255 settles on RGBA at once. Otherwise a mask needs
        // both extremes: alphas 0 and 255 give RGBAmask, while an image that is all 255, or all 0,
        // gives RGB.
        bool sawZero = false, sawFull = false;
        for (u32 i = 0; i < image->GetPixelCount(); ++i)
        {
            const u8 alpha = image->GetPixels()[i].a;
            if (alpha == 0)
                sawZero = true;
            else if (alpha == 255)
                sawFull = true;
            else
                return RGBA;
        }
        return sawZero && sawFull ? RGBAmask : RGB;
    }
    case IMAGETYPE_8BIT:
        return Luminance;
    case IMAGETYPE_PALETTE:
        return Palette;
    case IMAGETYPE_DXT1:
        return DXT1;
    case IMAGETYPE_DXT3:
        return DXT3;
    case IMAGETYPE_DXT5:
        return DXT5;
    default:
        return INVALID;
    }
}

namespace
{
// Uploads the levels stored in the image one for one, without recompressing or halving. Neither
// dropNeeded nor mipDrop changes what is uploaded; they only feed the assertion.
Texture* BlockImageToTexture(u32 format, Image* image, bool dropNeeded, u32 mipDrop)
{
    if (dropNeeded)
        dbAssert(mipDrop == 0);
    Texture* texture =
        Texture::Create(format, image->GetWidth(), image->GetHeight(), image->GetMipMaps() > 1, false, false);
    if (!texture)
    {
        dbTrace("Unable to create the DXTC texture of the requested type.");
        return nullptr;
    }
    if (image->GetName())
        texture->SetName(image->GetName());
    for (u32 level = 0; level < image->GetMipMaps(); ++level)
        if (!CopyImageToTextureLevel(image, texture, level))
        {
            dbTrace("Unable to update the DXTC texture.");
            delete texture;
            return nullptr;
        }
    // The recorded size comes from GetSourceSize, not from the width and height the renderer
    // texture was created with.
    u32 sw, sh;
    image->GetSourceSize(sw, sh);
    texture->SetSize(sw, sh);
    return texture;
}

// Halving needs even sides; a side of 1 stays 1 (the chain of a 4 x 1 image ends at 1 x 1 all the
// same), so odd sides are first made even by dropping their last row or column.
void HalveForChain(Image*& work)
{
    u32 w = work->GetWidth(), h = work->GetHeight();
    if ((w & 1) == 0 && (h & 1) == 0)
    {
        CreateMipMapInPlace(work);
        return;
    }
    // Sides of 1 are duplicated so that the 2 x 2 average keeps them; other odd sides lose their
    // last row or column, which rounds the half down.
    const u32 ew = w == 1 ? 2 : w & ~1u, eh = h == 1 ? 2 : h & ~1u;
    auto* even = new Image_RGBA32;
    even->Create(ew, eh, true);
    // The cast relies on Image2Texture, which halves only RGBA32 images: the caller's own or the
    // copy it made.
    const auto* src = static_cast<const Image_RGBA32*>(work);
    // Clamping the source position repeats the single row or column of a side of 1; longer sides
    // never reach the clamp. A 5 x 1 image becomes 4 x 2 here and halves to 2 x 1.
    for (u32 y = 0; y < eh; ++y)
        for (u32 x = 0; x < ew; ++x)
            even->GetPixels()[size_t(y) * ew + x] =
                src->GetPixels()[size_t(std::min(y, h - 1)) * w + std::min(x, w - 1)];
    CreateMipMapInPlace(even);
    // The half is copied back into the same object, so the pointer Image2Texture keeps for
    // deletion still refers to it.
    work->Create(even->GetWidth(), even->GetHeight(), false);
    memcpy(work->GetData(), even->GetData(), even->GetDataSize());
    delete even;
}
} // namespace

Texture* Image2Texture(u32 format, Image* image, bool imageMayChange, bool mipmap, u32 mipDrop)
{
    static ProfileTag s_tag("Image2Texture");
    ProfileScope scope(s_tag);
    dbAssert(image);
    if (!image)
        return nullptr;
    u32 w = image->GetWidth(), h = image->GetHeight();
    u32 drop = 0;
    // Counts the halvings a 256 limit calls for: 1024 x 512 goes to 512 x 256 and then 256 x 128,
    // so drop is 2.
    if ((w > 256 || h > 256) && Texture::GetMaxDimension() == 256)
        while (w > 256 || h > 256)
        {
            w = std::max(w / 2, 1u);
            h = std::max(h / 2, 1u);
            ++drop;
        }
    {
        // The requested drops are counted from the original size and added to those for the
        // device. Counting stops when a side falls below 2: 8 x 2 with mipDrop 3 reaches 4 x 1 and
        // adds only one.
        u32 dw = image->GetWidth(), dh = image->GetHeight();
        for (u32 i = 0; i < mipDrop; ++i)
        {
            if (dw < 2 || dh < 2)
                break;
            dw /= 2;
            dh /= 2;
            ++drop;
        }
    }
    if (IsBlockImageType(image->GetImageType()))
        return BlockImageToTexture(format, image, drop != 0, mipDrop);

    Image* work = image;
    Image* owned = nullptr;
    // Halving overwrites pixels and needs RGBA32, so the caller's image is used directly only if
    // it has that type and may change. With no drop and no mipmaps it is uploaded as it stands,
    // without a copy.
    if (drop > 0 || mipmap)
    {
        if (!(image->GetImageType() == IMAGETYPE_RGBA32 && imageMayChange))
        {
            if (image->GetImageType() != IMAGETYPE_RGBA32 && !imageMayChange)
                dbTrace("Creating temporary image for texture downsizing. [%s]",
                        image->GetName() ? image->GetName() : "");
            // With even sides the first halving can produce the working copy itself, which avoids
            // a full-size duplicate and uses up one drop. Odd sides take the conversion instead,
            // because HalveForChain has to even them first.
            if (drop > 0 && image->GetImageType() == IMAGETYPE_RGBA32 && (image->GetWidth() & 1) == 0 &&
                (image->GetHeight() & 1) == 0)
            {
                owned = CreateMipMap(image);
                --drop;
            }
            else
                owned = ConvertImage(IMAGETYPE_RGBA32, image);
            if (!owned)
                return nullptr;
            work = owned;
        }
    }
    for (; drop > 0; --drop)
    {
        if (work->GetWidth() <= 1 || work->GetHeight() <= 1)
            break;
        HalveForChain(work);
    }
    w = work->GetWidth();
    h = work->GetHeight();
    u32 levels = 1;
    // Counts levels until the shorter side reaches 1: 8 x 4 gives three, 8 x 4, 4 x 2 and 2 x 1.
    // The division rounds down just as HalveForChain does, so the sizes agree.
    if (mipmap)
        for (u32 lw = w, lh = h; lw >= 2 && lh >= 2; lw /= 2, lh /= 2)
            ++levels;

    Texture* texture = Texture::Create(format, w, h, mipmap, false, false);
    if (!texture)
    {
        dbTrace("Unable to create the texture of the requested type.");
        delete owned;
        return nullptr;
    }
    // Taken from the original image, so the name does not depend on the working copy carrying it.
    if (image->GetName())
        texture->SetName(image->GetName());
    if (!CopyImageToTextureLevel(work, texture, 0))
    {
        dbTrace("Unable to update the texture.");
        delete texture;
        delete owned;
        return nullptr;
    }
    for (u32 level = 1; level < levels; ++level)
    {
        // Each level is made from the one before in the same image, so they must be uploaded in
        // order. An image passed with imageMayChange may therefore end up holding the smallest
        // level.
        HalveForChain(work);
        if (!CopyImageToTextureLevel(work, texture, level))
        {
            dbTrace("Unable to update the mip level.");
            delete texture;
            delete owned;
            return nullptr;
        }
    }
    // Null unless a working copy was made; the caller's image is never deleted here.
    delete owned;
    return texture;
}
