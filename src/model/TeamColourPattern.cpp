/*
 * Stores the masks, dirt image and placement rectangles of one team pattern, and works out which
 * pattern file belongs to a texture and scheme. Pattern owns the masks and the image given to it
 * and frees them when they are replaced or when it is destroyed. The path functions stand apart
 * from the class: SchemePatternExists builds a path with MakeSchemePatternPath and tries to open
 * it.
 */
#include "model/TeamColourPattern.h"

#include "core/Debug.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathUtil.h"
#include "model/Image.h"

#include <cstring>
#include <string>

namespace TeamColour
{
Pattern::Pattern()
{
    SetSchemeName(DefaultSchemeName);
}

Pattern::~Pattern()
{
    for (u8*& layer : m_layers)
        delete[] layer;
    delete m_dirtImage;
}

void Pattern::SetSchemeName(const char* schemeName)
{
    dbAssert(schemeName);
    if (!schemeName)
        return;
    const size_t num = SchemeNameSize;
    dbAssert(strlen(schemeName) < num);
    std::strncpy(m_schemeName, schemeName, num);
    // strncpy writes no terminator when the name fills the buffer; a name of 32 or more characters
    // is cut to 31 here.
    m_schemeName[num - 1] = '\0';
}

void Pattern::SetSize(u32 width, u32 height)
{
    // Only the numbers change: masks already set are neither resized nor freed, so the caller
    // keeps them in step with the size.
    m_width = width;
    m_height = height;
}

void Pattern::SetLayer(int layer, u8* mask)
{
    dbAssert(layer >= 0);
    dbAssert(layer < Pattern::LAYER_PATTERN_COUNT);
    if (layer < 0 || layer >= LAYER_PATTERN_COUNT)
    {
        // Ownership passes even when the layer is refused, so the caller must not use the mask
        // afterwards.
        delete[] mask;
        return;
    }
    // Setting the pointer already held must not free it, since it is stored again below. Null
    // empties the layer.
    if (m_layers[layer] != mask)
        delete[] m_layers[layer];
    m_layers[layer] = mask;
}

u8* Pattern::GetLayer(int layer)
{
    return const_cast<u8*>(static_cast<const Pattern*>(this)->GetLayer(layer));
}

const u8* Pattern::GetLayer(int layer) const
{
    dbAssert(layer >= 0);
    dbAssert(layer < Pattern::LAYER_PATTERN_COUNT);
    return layer >= 0 && layer < LAYER_PATTERN_COUNT ? m_layers[layer] : nullptr;
}

void Pattern::SetDirtImage(Image* image)
{
    if (m_dirtImage != image)
        delete m_dirtImage;
    m_dirtImage = image;
}

void Pattern::SetBadgeRect(f32 x, f32 y, f32 width, f32 height)
{
    m_badge = Placement{true, {x, y, width, height}};
}

f32* Pattern::GetBadgeRect()
{
    return m_badge.set ? m_badge.rect : nullptr;
}

const f32* Pattern::GetBadgeRect() const
{
    return m_badge.set ? m_badge.rect : nullptr;
}

void Pattern::SetBannerRect(f32 x, f32 y, f32 width, f32 height)
{
    m_banner = Placement{true, {x, y, width, height}};
}

f32* Pattern::GetBannerRect()
{
    return m_banner.set ? m_banner.rect : nullptr;
}

const f32* Pattern::GetBannerRect() const
{
    return m_banner.set ? m_banner.rect : nullptr;
}

bool MakeSchemePatternPath(char* out, const char* textureName, const char* schemeName)
{
    dbAssert(textureName);
    dbAssert(schemeName);
    if (!textureName || !schemeName)
        return false;
    // Declared outside the block below because textureName may be pointed at it and is read again
    // by SplitPath.
    char withAlias[MAXPATH + 1];
    if (!FilePathUtil::HasAlias(textureName))
    {
        if (!FilePath::MakePath(withAlias, "DATA", "", textureName, ""))
            return false;
        textureName = withAlias;
    }
    char alias[MAXPATH + 1], folder[MAXPATH + 1], file[MAXPATH + 1];
    if (!FilePath::SplitPath(textureName, alias, folder, file, nullptr))
        return false;
    // A file part "tank" with the scheme "default" gives "tank_default", and MakePath then adds
    // ".stp" under the texture's own alias and folder.
    const std::string schemeFile = std::string(file) + "_" + schemeName;
    if (schemeFile.size() > MAXPATH)
        return false;
    return FilePath::MakePath(out, alias, folder, schemeFile.c_str(), ".stp");
}

bool FileExists(const char* path)
{
    return bool(FilePath::OpenStream(path, ByteStream::Mode_Read));
}

bool SchemePatternExists(const char* textureName, const char* schemeName)
{
    char path[MAXPATH + 1] = {};
    return MakeSchemePatternPath(path, textureName, schemeName) && FileExists(path);
}
} // namespace TeamColour
