/*
 * Reads and writes a team colour pattern as one chunk folder, and turns a pattern name into its
 * file path. Load and Save wrap the folder code in a file and turn exceptions into a warning with
 * null or false, while ReadPattern and WritePattern let them pass to the caller. ReadPattern peeks
 * at each chunk and hands it to the reader for its id, skipping ids it does not know. The readers
 * share the pattern's size: masks are checked against it, so a size has to be known before mask
 * data arrives, and it cannot change once a layer is set.
 */
#include "modelfiles/PatternLoad.h"

#include "core/Debug.h"
#include "filesystem/ChunkReader.h"
#include "filesystem/Chunky.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathUtil.h"
#include "model/Image.h"
#include "model/ImageLoad.h"
#include "model/TeamColourPattern.h"
#include "modelfiles/ChunkVisit.h"
#include "modelfiles/ChunkyFile.h"

#include <cstring>
#include <exception>
#include <memory>

namespace
{
using TeamColour::Pattern;

// Throws with the resource code; Load catches it as a std::exception and turns it into its warning
// and a null result.
[[noreturn]] void Refuse(const char* what)
{
    throw Chunky::Exception(what, Chunky::Code_Resource);
}

u32 PixelCount(u32 width, u32 height)
{
    // Dividing tests the product without overflowing it. For 65536 x 65536 the quotient is 65535,
    // the width is larger, and the size is refused; 65536 x 65535 still passes. A height of zero
    // is let through first, since it cannot be divided by, and gives zero pixels.
    if (height != 0 && width > 0xFFFFFFFFu / height)
        Refuse("Team pattern size too large!");
    return width * height;
}

void CheckLayerIndex(u32 index)
{
    // The index comes from the file and later selects a layer slot, so it has to pass here before
    // SetLayer sees it.
    if (index >= u32(Pattern::LAYER_PATTERN_COUNT))
        Refuse("Team pattern layer index out of range!");
}

bool HasLayer(const Pattern& pattern)
{
    for (int layer = 0; layer < Pattern::LAYER_PATTERN_COUNT; ++layer)
        if (pattern.GetLayer(layer))
            return true;
    return false;
}

// Masks read before a size hold the pixels of the size they were read at: another fails the load.
void SetSize(Pattern& pattern, u32 width, u32 height)
{
    // Called for its exception alone; the product is not needed here.
    PixelCount(width, height);
    if (HasLayer(pattern) && (width != pattern.GetWidth() || height != pattern.GetHeight()))
        Refuse("Team pattern size does not match its layers!");
    pattern.SetSize(width, height);
}

void readInfo(Chunky& chunky, Pattern& pattern)
{
    chunky.OpenDataChunk('INFO', 1);
    ChunkReader reader(chunky);
    u32 width = 0, height = 0;
    reader.Read(width);
    reader.Read(height);
    SetSize(pattern, width, height);
    chunky.PopChunk();
}

void readLayerData(Chunky& chunky, Pattern& pattern)
{
    chunky.OpenDataChunk('PTLD', 1);
    ChunkReader reader(chunky);
    u32 index = 0, count = 0;
    reader.Read(index);
    reader.Read(count);
    CheckLayerIndex(index);
    // A pattern still without a size has zero pixels, so a mask with any bytes is refused when its
    // chunk comes before the size.
    if (count != PixelCount(pattern.GetWidth(), pattern.GetHeight()))
        Refuse("Team pattern layer size does not match the pattern!");
    // Compared with the bytes left in the chunk before the allocation, so a false count cannot ask
    // for up to 4 GB.
    if (count > reader.Remaining())
        ChunkReader::ThrowPastEnd();
    std::unique_ptr<u8[]> mask(new u8[count]);
    reader.ReadArray(mask.get(), count);
    chunky.PopChunk();
    // The unique_ptr frees the mask if reading or closing the chunk throws; from here the pattern
    // holds it.
    pattern.SetLayer(int(index), mask.release());
}

u32 readLayerIndex(Chunky& chunky)
{
    const Chunky::ChunkInfo info = chunky.OpenDataChunk('PTIN', 2);
    ChunkReader reader(chunky);
    u32 index = 0;
    reader.Read(index);
    // Chunks before version 2 carry a second number after the index. It is read to step over it
    // and then dropped.
    if (info.GetVersion() < 2)
    {
        u32 ignored = 0;
        reader.Read(ignored);
    }
    chunky.PopChunk();
    CheckLayerIndex(index);
    return index;
}

void readLayerImage(Chunky& chunky, Pattern& pattern)
{
    chunky.OpenFolderChunk('PTLR', 1);
    const u32 index = readLayerIndex(chunky);
    std::unique_ptr<Image> image;
    if (chunky.FindNextChunk(Chunky::Kind_Folder, 'IMAG'))
        image.reset(ImageLoad::ReadImage(chunky, 0));
    // The folder is closed before the image is looked at, so a layer without an image returns with
    // the reader already at the next chunk and leaves that layer unset.
    chunky.PopChunk();
    if (!image)
        return;
    if (image->GetImageType() != IMAGETYPE_RGBA32)
        Refuse("Team pattern layer image is not 32-bit!");
    // Without a size so far, the first layer image sets it; later images and masks must then
    // match.
    if (pattern.GetWidth() == 0 || pattern.GetHeight() == 0)
        SetSize(pattern, image->GetWidth(), image->GetHeight());
    if (image->GetWidth() != pattern.GetWidth() || image->GetHeight() != pattern.GetHeight())
        Refuse("Team pattern layer image size does not match the pattern!");
    const u32 pixels = PixelCount(pattern.GetWidth(), pattern.GetHeight());
    // Guards the loops below, which touch four bytes per pixel. Dividing the data size avoids
    // overflowing pixels * 4.
    if (image->GetDataSize() / 4 < pixels)
        Refuse("Team pattern layer image size does not match the pattern!");
    u8* data = image->GetData();
    std::unique_ptr<u8[]> mask(new u8[pixels]);
    // The mask is the alpha byte of each four-byte pixel: pixel 0 gives byte 3, pixel 2 gives byte
    // 11.
    for (u32 i = 0; i < pixels; ++i)
        mask[i] = data[i * 4 + 3];
    pattern.SetLayer(int(index), mask.release());
    // The dirt layer's image serves twice, its alpha as the mask and its colours as the dirt
    // image. Alpha is set to opaque only now, after the mask has been copied out of it.
    if (index == Pattern::LAYER_DIRT)
    {
        for (u32 i = 0; i < pixels; ++i)
            data[i * 4 + 3] = 255;
        pattern.SetDirtImage(image.release());
    }
}

void readDirtImage(Chunky& chunky, Pattern& pattern)
{
    pattern.SetDirtImage(ImageLoad::ReadImage(chunky, 0));
}

// Serves both rectangles: the id picks the chunk and the member pointer the setter, which gets the
// four floats in file order.
void readPlacement(Chunky& chunky, u32 id, Pattern& pattern, void (Pattern::*set)(f32, f32, f32, f32))
{
    chunky.OpenDataChunk(id, 1);
    ChunkReader reader(chunky);
    f32 rect[4];
    reader.ReadArray(rect, 4);
    chunky.PopChunk();
    (pattern.*set)(rect[0], rect[1], rect[2], rect[3]);
}

void writePlacement(Chunky& chunky, u32 id, const f32* rect)
{
    // A null rectangle means the pattern has none; no chunk is written, and on reading the setter
    // is then never called.
    if (!rect)
        return;
    chunky.PushDataChunk(id, 1);
    chunky.Write(rect, 4);
    chunky.PopChunk();
}
} // namespace

namespace PatternLoad
{
bool MakeFilePath(char* out, const char* name)
{
    if (!FilePathUtil::HasAlias(name))
        return FilePath::MakePath(out, GetAlias(), "", (std::string(name) + GetExtension()).c_str(), "");
    char alias[MAXPATH + 1], folder[MAXPATH + 1], file[MAXPATH + 1];
    return FilePath::SplitPath(name, alias, folder, file, nullptr) &&
           FilePath::MakePath(out, alias, folder, file, GetExtension());
}

Pattern* Load(const char* name)
{
    char path[MAXPATH + 1] = {};
    if (!MakeFilePath(path, name))
        return nullptr;
    ByteStreamPtr stream = FilePath::OpenStream(path, ByteStream::Mode_Read);
    if (!stream)
        return nullptr;
    try
    {
        return ChunkyFile::Use(std::move(stream), ReadPattern);
    }
    catch (const std::exception& e)
    {
        dbWarningf("TEAM COLOUR -- '%s': %s", name, e.what());
        return nullptr;
    }
}

bool Save(const char* name, const Pattern& pattern)
{
    try
    {
        char path[MAXPATH + 1] = {};
        // Thrown inside the try block so that a bad name ends in the same warning as a failed
        // write.
        if (!MakeFilePath(path, name))
            throw Chunky::Exception(Chunky::Error_NoStream);
        ChunkyFile::Write(path, [&](Chunky& chunky) { WritePattern(chunky, pattern); });
        return true;
    }
    catch (const std::exception& e)
    {
        dbWarningf("TEAM COLOUR -- '%s': %s", name, e.what());
        return false;
    }
}

Pattern* ReadPattern(Chunky& chunky)
{
    // Held by the unique_ptr until the end, so an exception from any chunk frees the half-read
    // pattern.
    auto pattern = std::make_unique<Pattern>();
    const Chunky::ChunkInfo folder = chunky.OpenFolderChunk('TPAT', 3);
    if (std::strlen(folder.GetName()) >= Pattern::SchemeNameSize)
        Refuse("Team pattern scheme name too long!");
    pattern->SetSchemeName(folder.GetName());
    Chunky::ChunkInfo info;
    while (chunky.PeekNextChunk(info))
    {
        if (ChunkVisit::Is(info, Chunky::Kind_Data, 'INFO'))
            readInfo(chunky, *pattern);
        else if (ChunkVisit::Is(info, Chunky::Kind_Data, 'PTLD'))
            readLayerData(chunky, *pattern);
        else if (ChunkVisit::Is(info, Chunky::Kind_Folder, 'PTLR'))
            readLayerImage(chunky, *pattern);
        else if (ChunkVisit::Is(info, Chunky::Kind_Folder, 'IMAG'))
            readDirtImage(chunky, *pattern);
        else if (ChunkVisit::Is(info, Chunky::Kind_Data, 'PTBD'))
            readPlacement(chunky, 'PTBD', *pattern, &Pattern::SetBadgeRect);
        else if (ChunkVisit::Is(info, Chunky::Kind_Data, 'PTBN'))
            readPlacement(chunky, 'PTBN', *pattern, &Pattern::SetBannerRect);
        else
            ChunkVisit::Skip(chunky, info);
    }
    chunky.PopChunk();
    return pattern.release();
}

void WritePattern(Chunky& chunky, const Pattern& pattern)
{
    chunky.PushFolderChunk('TPAT', 3, pattern.GetSchemeName());
    // The size goes out ahead of the masks because readLayerData compares each mask's byte count
    // with it.
    chunky.PushDataChunk('INFO', 1);
    chunky.Write32(pattern.GetWidth());
    chunky.Write32(pattern.GetHeight());
    chunky.PopChunk();
    const u32 pixels = PixelCount(pattern.GetWidth(), pattern.GetHeight());
    for (int layer = 0; layer < Pattern::LAYER_PATTERN_COUNT; ++layer)
    {
        const u8* mask = pattern.GetLayer(layer);
        if (!mask)
            continue;
        chunky.PushDataChunk('PTLD', 1);
        chunky.Write32(u32(layer));
        chunky.Write32(pixels);
        chunky.Write(mask, pixels);
        chunky.PopChunk();
    }
    if (const Image* dirt = pattern.GetDirtImage())
        ImageLoad::WriteImage(chunky, dirt);
    writePlacement(chunky, 'PTBD', pattern.GetBadgeRect());
    writePlacement(chunky, 'PTBN', pattern.GetBannerRect());
    chunky.PopChunk();
}
} // namespace PatternLoad
