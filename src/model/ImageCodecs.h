#pragma once
// Readers and writers of single picture files: uncompressed BMP and true-colour TGA, the grey-scale
// "BW" files, DDS with DXT1, DXT3 or DXT5 blocks, and JPEG through the run-time-loaded JPEG
// library. Rows are never flipped: row 0 is the first row stored in the file. Readers take the
// texture-format hint, the path and the mip drop, and give a new image or null; every size, count
// and offset in a file is checked before use, and a file that fails leaves no image behind.
#include "model/Image.h"

#include <string>

class ByteStream;

namespace ImageCodec
{
// Readers by path (opened through the file system) and over an open stream, for tests and fuzzing;
// `name` is the path for messages.
Image* ReadBMP(u32* textureFormat, const char* path, u32 mipDrop);
Image* ReadBMP(u32* textureFormat, ByteStream& stream, const char* name);
Image* ReadTGA(u32* textureFormat, const char* path, u32 mipDrop);
Image* ReadTGA(u32* textureFormat, ByteStream& stream, const char* name);
Image* ReadBW(u32* textureFormat, const char* path, u32 mipDrop);
Image* ReadBW(u32* textureFormat, ByteStream& stream, const char* name);
Image* ReadDDS(u32* textureFormat, const char* path, u32 mipDrop);
Image* ReadDDS(u32* textureFormat, ByteStream& stream, const char* name, u32 mipDrop);
Image* ReadJPG(u32* textureFormat, const char* path, u32 mipDrop);
Image* ReadJPG(u32* textureFormat, ByteStream& stream, const char* name);

// Why the last reader of this thread gave null, in words for the artist that follow "Unable to
// load 'name': " ("it is run-length compressed, which is not read; ..."). Readers set it only when
// they refuse; the image loader clears it as it begins.
std::string LastRefusal();
void SetRefusal(const char* why);

bool WriteTGA(const char* path, const Image* image);
bool WriteJPG(const char* path, const Image* image);
bool WriteDDS(const char* path, const Image* image);

// Whether the JPEG library could be loaded; tried once per run (until ResetJpegLibrary).
bool IsJpegAvailable();
// Test seam: frees the library and lets the next use try again.
void ResetJpegLibrary();
} // namespace ImageCodec
