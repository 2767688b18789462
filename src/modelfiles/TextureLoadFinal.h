#pragma once
// Textures in their final (game) form: a "TXTR" folder holding "HEAD" (the texture format and the
// number of stored levels) and the stored mip levels as images, largest first; or a file of its
// own (extension "VTX") or an image file. Reading honours a process-wide quality that drops the
// largest levels or makes every texture flat grey; writing is shaped by the settings below.
#include "core/Types.h"

class Chunky;
class Texture;

namespace TextureLoadFinal
{
inline const char* GetExtension()
{
    return "VTX";
}
constexpr u32 GetFolderID()
{
    return 'TXTR';
}
constexpr u32 GetFolderVersion()
{
    return 1;
}

// Reading: 0 flat grey, 1 drop two levels, 2 drop one, 3 full (the default).
void SetTextureQuality(u32 quality);
u32 GetTextureQuality();
// Writing: the first level written (not negative), all levels from it or the first alone, and the
// block compression (0 none, 1 DXT1, 3 DXT3, 5 DXT5; other values are refused with false).
void SetMipsToSkip(int levels);
int GetMipsToSkip();
void SetSaveAllMips(bool all);
bool GetSaveAllMips();
bool SetUseDXTC(int mode);
int GetUseDXTC();
// The levels dropped for a quality and a stored count (block formats: not limited by the count).
u32 DropForQuality(u32 quality, u32 storedCount, bool blockFormat);

// The next "TXTR" folder into a new named texture (not in the Inventory), or null after a message
// when no image could be taken. Bad data throws.
Texture* Load(Chunky& chunky, bool mipMaps);
// A "VTX" file or an image file; null when it cannot be read (errors are swallowed).
Texture* Load(const char* fileName, bool mipMaps);
bool Save(Chunky& chunky, const Texture& texture);
bool Save(const char* fileName, const Texture& texture);
} // namespace TextureLoadFinal
