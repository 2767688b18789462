#pragma once
// Textures in their tools form: a "TXTR" folder of images inside any chunky file, or a file of its
// own: a chunky file holding one such folder (extension "VTX") or an ordinary image file.
#include "core/Types.h"

#include <memory>
#include <vector>

class Chunky;
class Image;
class Texture;

namespace TextureLoadGeneric
{
constexpr u32 TextureChunkID()
{
    return 'TXTR';
}
inline const char* GetExtension()
{
    return "VTX";
}

// The process-wide tools switch, off at start: while on, textures load through this file.
void SetActive(bool active);
bool IsActive();

// One "TXTR" folder: "INFO" with the count 1, then the texture read back as one image. False, with
// a message, when the texture cannot be turned into an image (the folder then holds no image).
bool Save(Chunky& chunky, const Texture& texture);
// The next "TXTR" folder into a new named texture (not in the Inventory), or null when it holds no
// image. mipMaps builds a mip chain from a single stored image. Bad data throws.
Texture* Load(Chunky& chunky, bool mipMaps);

// A named texture of the images: one image with mipMaps gets a mip chain made; a block image
// (block) gives every level of its own chain; otherwise image i becomes level i. Throws when the
// texture cannot be made.
Texture* BuildTexture(u32 format, std::vector<std::unique_ptr<Image>>& images, bool block, bool mipMaps,
                      const char* name);

// A "VTX" file (any letter case) or an image file into a new texture; null when it cannot be read.
Texture* Load(const char* fileName, bool mipMaps);
// The sides of a picture file and of the texture made of it; 0 for what there is not.
struct FittedSize
{
    u32 pictureWidth = 0, pictureHeight = 0;
    u32 width = 0, height = 0;
};
// As Load, into a texture that Load(Chunky&) takes back: a picture with a side above
// Texture::GetMaxDimension() is halved until none is, a block-compressed one by its largest levels
// left out. Null when the file cannot be read or has no size that fits (a block-compressed picture
// without the levels); size receives the sides either way.
Texture* LoadFitted(const char* fileName, bool mipMaps, FittedSize& size);
// A "VTX" file or an image file of the type its extension names.
bool Save(const char* fileName, const Texture& texture);
// The same with another folder writer (the final form's) and the level and block compression of
// the image written in place of a "VTX" file.
bool SaveFile(const char* fileName, const Texture& texture, bool (*saveFolder)(Chunky&, const Texture&),
              u32 level, u32 compress);
} // namespace TextureLoadGeneric
