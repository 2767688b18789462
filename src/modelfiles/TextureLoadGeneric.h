#pragma once
// Textures in their tools form: a "TXTR" folder of images inside any chunky file.
#include "core/Types.h"

class Chunky;
class Texture;

namespace TextureLoadGeneric
{
constexpr u32 TextureChunkID()
{
    return 'TXTR';
}

// One "TXTR" folder: "INFO" with the count 1, then the texture read back as one image. False, with
// a message, when the texture cannot be turned into an image (the folder then holds no image).
bool Save(Chunky& chunky, const Texture& texture);
// The next "TXTR" folder into a new named texture (not in the Inventory), or null when it holds no
// image. mipMaps builds a mip chain from a single stored image. Bad data throws.
Texture* Load(Chunky& chunky, bool mipMaps);
} // namespace TextureLoadGeneric
