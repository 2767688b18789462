/*
 * Shared helpers for the image tests: pictures with predictable pixels, a temporary folder
 * reachable as "data:", a read-only stream over a string, and functions that append numbers in a
 * fixed byte order. The pictures are computed from their coordinates or index, so a test can work
 * out an expected pixel without keeping a second copy.
 */
#pragma once
// Small pictures for the image tests, made from a colour function of (x, y).
#include "model/Image.h"

#include <functional>
#include <memory>

namespace test
{
using ImagePtr = std::unique_ptr<Image>;

// Returns the concrete class so that callers can reach the typed pixels. GetPixel gives a
// reference, which is why it can be assigned to here.
inline std::unique_ptr<Image_RGBA32> MakeRGBA32(u32 w, u32 h,
                                                const std::function<MathPrim::Colour(u32, u32)>& colour)
{
    auto image = std::make_unique<Image_RGBA32>();
    image->Create(w, h, true);
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x)
            image->GetPixel(x, y) = colour(x, y);
    return image;
}

// A pattern with distinct colours per pixel.
inline MathPrim::Colour Pattern(u32 x, u32 y)
{
    // Channels wrap at 256. Alpha alone tells x and green alone tells y, so colours stay distinct
    // for sides up to 256; (4, 4) gives {32, 53, 32, 251}.
    return {u8(x * 7 + y), u8(y * 13 + 1), u8(x * 3 + y * 5), u8(255 - x)};
}

inline std::unique_ptr<Image_Palette> MakePalette(u32 w, u32 h)
{
    auto image = std::make_unique<Image_Palette>();
    image->Create(w, h, true);
    for (u32 i = 0; i < Image_Palette::PaletteSize; ++i)
        image->GetPalette()[i] = {u8(i), u8(255 - i), u8(i / 2), u8(i | 1)};
    // The indices wrap at 256, so pixel 7 is 259 - 256 = 3. As 37 is odd, the first 256 pixels use
    // 256 different entries.
    for (u32 i = 0; i < w * h; ++i)
        image->GetPixels()[i] = u8(i * 37);
    return image;
}
} // namespace test

#include "filesystem/FilePath.h"
#include "filesystem/FilePathHD.h"
#include "filesystem/OSFile.h"
#include "filesystem/RamStream.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace test
{
// The alias "data" over a temporary folder for the length of a test.
class DataFolder
{
public:
    DataFolder()
    {
        // The directory and the drive root come before the alias, because the alias's c:\data path
        // is resolved below that root.
        std::filesystem::create_directories(m_folder.File("data"));
        OSFile::SetDriveRoot(m_folder.Path().c_str());
        FilePath::AddAlias("data", "images", 0, FilePathHD::Create("c:\\data", ByteStream::Mode_Both));
    }
    // The alias goes first, while its folder still exists; m_folder is destroyed after this body.
    // The root is set to "/", not to what it was before, so two of these must not overlap.
    ~DataFolder()
    {
        FilePath::RemoveAlias("data", "images");
        OSFile::SetDriveRoot("/");
    }
    // A copy would remove the shared alias a second time when destroyed.
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;

    void Put(const std::string& name, const std::string& bytes) const
    {
        m_folder.Write("data/" + name, bytes);
    }
    std::string Get(const std::string& name) const { return m_folder.Read("data/" + name); }
    bool Exists(const std::string& name) const
    {
        return std::filesystem::exists(m_folder.File("data/" + name));
    }

private:
    TempFolder m_folder;
};

// A read-only stream over bytes.
class BytesStream
{
public:
    explicit BytesStream(const std::string& bytes) : m_bytes(bytes)
    {
        // Empty input still gets a valid address, with a size of zero.
        m_stream.Attach(m_bytes.empty() ? &m_empty : m_bytes.data(), u32(m_bytes.size()), false,
                        ByteStream::Mode_Read);
    }
    ByteStream& operator*() { return m_stream; }

private:
    // Declared before the stream so that the bytes it points into are destroyed after it.
    std::string m_bytes;
    char m_empty = 0;
    RamStream m_stream;
};

// Lowest byte first: 0x0102 in 2 bytes appends 02 01. `bytes` must be at most 4, since a u32
// cannot be shifted by 32 or more.
inline void PutLe(std::string& s, u32 value, u32 bytes)
{
    for (u32 i = 0; i < bytes; ++i)
        s.push_back(char(value >> (8 * i)));
}
// Highest byte first, and anything above the low 16 bits is dropped.
inline void PutBe16(std::string& s, u32 value)
{
    s.push_back(char(value >> 8));
    s.push_back(char(value));
}
} // namespace test
