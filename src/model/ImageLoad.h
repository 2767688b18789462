#pragma once
// The image file layer: loading a picture file chosen by extension, saving TGA, JPEG or DDS, and
// images embedded in chunky files as an IMAG folder (ATTR: type, width, height, level count; DATA:
// every level's bytes; PAL8: the palette of a palette image). The run option "noimages" replaces
// every image read by a 1 x 1 grey placeholder.
#include "model/Image.h"

class ChunkReader;
class Chunky;

namespace ImageLoad
{
// The requested type IMAGETYPE_COUNT keeps the file's type; *textureFormat receives the texture
// format that suits the file, or Texture::INVALID.
Image* Load(u32* textureFormat, const char* path, u32 requestedType, u32 mipDrop);
Image* LoadImageFile(const char* path, u32 requestedType, u32 mipDrop);
bool SaveByExtension(const char* path, const Image* image);

// The IMAG folder at the current position. Errors of the file are Chunky::Exception.
Image* ReadImage(Chunky& chunky, u32 mipDrop);

// Where the levels of a block-compressed image can go without an image between.
class BlockLevelTarget
{
public:
    // The type, sides and level count of the image, checked, with the dropped levels gone; false
    // to have the image read as ReadImage reads it.
    virtual bool Accept(u32 type, u32 width, u32 height, u32 levels) = 0;
    // Level `level` of the accepted image, `bytes` as stored: reads exactly that many bytes.
    virtual void ReadLevel(ChunkReader& reader, u32 level, u32 bytes) = 0;

protected:
    ~BlockLevelTarget() = default;
};

// As ReadImage, except that a block-compressed image which the target accepts goes to it level by
// level, and null is returned for it.
Image* ReadImage(Chunky& chunky, u32 mipDrop, BlockLevelTarget& target);
void WriteImage(Chunky& chunky, const Image* image);
void SkipImage(Chunky& chunky);

// The IPAL chunk: width, height, the indices and 256 palette entries.
Image* LoadImagePalette(Chunky& chunky, u32 type);
void WriteImagePalette(Chunky& chunky, const Image* image);

// The placeholder of "noimages".
Image* CreatePlaceholder(const char* name);
} // namespace ImageLoad
