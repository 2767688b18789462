/*
 * Loads pictures by file extension, and reads and writes images embedded in chunky files. Load
 * completes the path, finds a codec in a table and converts the result if another type is asked
 * for; it gives null on failure. Both ReadImage overloads take one route: attributes are checked
 * first, then the levels go to a new image or to the caller's target, and a palette comes last.
 * Bad attributes or data there raise an exception instead. WriteImage emits its chunks in the
 * order in which ReadImage takes them, so the two must change together.
 */
#include "model/ImageLoad.h"

#include "core/FastString.h"
#include "core/Profile.h"
#include "core/StlExString.h"
#include "filesystem/ChunkReader.h"
#include "filesystem/Chunky.h"
#include "filesystem/FilePath.h"
#include "filesystem/FilePathUtil.h"
#include "model/ImageCodecs.h"
#include "model/ImageConvert.h"
#include "model/Texture.h"
#include "platform/RunOptions.h"

#include <cstring>
#include <memory>
#include <vector>

namespace
{
using ImagePtr = std::unique_ptr<Image>;
const u32 kChannelART = 'ART';

[[noreturn]] void BadImage(const char* what)
{
    throw Chunky::Exception(what, 2);
}

// Counts the levels down to 1 x 1, led by the longer side: 8 x 2 gives 4 (8, 4, 2, 1), and 0 x 0
// gives 1. The sides must be limited beforehand, or the shift could reach the full width of u32.
u32 MaxLevels(u32 width, u32 height)
{
    u32 levels = 1;
    while ((width >> levels) || (height >> levels))
        ++levels;
    return levels;
}

// The full sides are those stored in the file; width, height and levels describe what is left once
// the first `drop` levels are passed over.
struct Attributes
{
    u32 type = 0;
    u32 fullWidth = 0, fullHeight = 0;
    u32 width = 0, height = 0;
    u32 levels = 1;
    u32 drop = 0;
};

Attributes ReadAttributes(Chunky& chunky, u32 mipDrop)
{
    static ProfileTag s_tag("ReadImageAttributes");
    ProfileScope scope(s_tag);
    const Chunky::ChunkInfo info = chunky.OpenDataChunk('ATTR', 2);
    ChunkReader in(chunky);
    Attributes a;
    in.Read(a.type);
    in.Read(a.fullWidth);
    in.Read(a.fullHeight);
    // Version 1 stores no level count, so the default of 1 stands.
    if (info.GetVersion() >= 2)
        in.Read(a.levels);
    chunky.PopChunk();

    // Checked before use: a hostile folder fails its load and builds nothing.
    if (!IsValidImageType(a.type) || GetImageUnitBytes(a.type) == 2)
        BadImage("IMAG folder has an unsupported image type!");
    // This has to come before the level check, because MaxLevels relies on bounded sides.
    if (a.fullWidth > IMAGE_MAX_SIDE || a.fullHeight > IMAGE_MAX_SIDE)
        BadImage("IMAG folder image is too big!");
    if (a.levels == 0 || a.levels > MaxLevels(a.fullWidth, a.fullHeight))
        BadImage("IMAG folder has an invalid mip level count!");
    if (IsBlockImageType(a.type))
    {
        const u32 imageWidth = a.fullWidth, imageHeight = a.fullHeight;
        if (imageWidth < 4 || imageHeight < 4 || !Math::IsPowerOfTwo(imageWidth) ||
            !Math::IsPowerOfTwo(imageHeight))
            BadImage("IMAG folder has invalid block image sides!");
    }
    else if (a.levels > 1 && (a.fullWidth == 0 || a.fullHeight == 0))
        BadImage("IMAG folder has an invalid mip level count!");

    // A pixel image's folder holds level 0 only, so there is nothing to drop: texture creation
    // halves it instead.
    u32 d = IsBlockImageType(a.type) ? mipDrop : 0;
    // A drop that would leave no level is ignored altogether, while one that would take a side
    // below 4 is reduced to the largest that does not. For 64 x 16 with 7 levels and a mipDrop of
    // 3, 16 >> 3 is 2, so k = 2 is used and 16 x 4 with 5 levels remains.
    if (d < 1 || d >= a.levels)
        d = 0;
    else if (IsBlockImageType(a.type) && ((a.fullWidth >> d) < 4 || (a.fullHeight >> d) < 4))
    {
        u32 k = 0;
        while ((a.fullWidth >> (k + 1)) >= 4 && (a.fullHeight >> (k + 1)) >= 4)
            ++k;
        d = std::min(d, k);
    }
    a.drop = d;
    a.width = std::max(a.fullWidth >> d, 1u);
    a.height = std::max(a.fullHeight >> d, 1u);
    // The lower limit of 1 above is meant for shifted sides; an image stored with an empty side
    // stays empty.
    if (a.fullWidth == 0)
        a.width = 0;
    if (a.fullHeight == 0)
        a.height = 0;
    a.levels -= d;
    return a;
}

// The DATA chunk: the dropped levels passed over, then readLevel(reader, level) for each kept one.
template <class ReadLevel> void ReadData(Chunky& chunky, const Attributes& a, ReadLevel&& readLevel)
{
    static ProfileTag s_tag("ReadImageData");
    ProfileScope scope(s_tag);
    chunky.OpenDataChunk('DATA', 2);
    ChunkReader in(chunky);
    u32 w = a.fullWidth, h = a.fullHeight;
    for (u32 level = 0; level < a.drop; ++level)
    {
        const u64 bytes = GetImageLevelBytes(a.type, w, h);
        // The size is compared as u64 before it is narrowed for Skip, so a large level cannot wrap
        // round to a small one.
        if (bytes > in.Remaining())
            ChunkReader::ThrowPastEnd();
        in.Skip(u32(bytes));
        w = std::max(w / 2, 1u);
        h = std::max(h / 2, 1u);
    }
    for (u32 level = 0; level < a.levels; ++level)
        readLevel(in, level);
    chunky.PopChunk();
}

void ReadPalette(Chunky& chunky, Image_Palette& image)
{
    MathPrim::Colour* palette = image.GetPalette();
    // The chunk is optional and may hold fewer than 256 entries, so clearing first gives every
    // entry it does not supply a defined value of zero.
    memset(palette, 0, sizeof(MathPrim::Colour) * Image_Palette::PaletteSize);
    Chunky::ChunkInfo next;
    if (!chunky.PeekNextChunk(next) || next.GetKind() != Chunky::Kind_Data || next.GetID() != 'PAL8')
        return;
    chunky.OpenDataChunk('PAL8', 1);
    ChunkReader in(chunky);
    const u32 entries = std::min(in.Remaining() / 4, Image_Palette::PaletteSize);
    in.ReadArray(reinterpret_cast<u8*>(palette), entries * 4);
    chunky.PopChunk();
}

bool HasExtension(const char* path)
{
    // The last dot counts only if no separator follows it: "art.v2\rock" has no extension.
    const char* dot = strrchr(path, '.');
    return dot && !strchr(dot, '\\') && !strchr(dot, '/') && !strchr(dot, ':');
}

using Reader = Image* (*)(u32*, const char*, u32);
struct ReaderEntry
{
    const char* extension;
    Reader reader;
};
// The order matters for names without an extension: Load tries them from the top, so a .dds is
// preferred to a .tga of the same name. An extension longer than four characters would also need
// more room in Load's length check.
const ReaderEntry kReaders[] = {
    {".dds", &ImageCodec::ReadDDS}, {".jpg", &ImageCodec::ReadJPG}, {".tga", &ImageCodec::ReadTGA},
    {".bmp", &ImageCodec::ReadBMP}, {".bw", &ImageCodec::ReadBW},
};
} // namespace

namespace ImageLoad
{
Image* CreatePlaceholder(const char* name)
{
    auto* image = new Image_RGBA32;
    image->Create(1, 1, true);
    image->GetPixels()[0] = {159, 159, 159, 255};
    if (name)
        image->SetName(name);
    return image;
}

Image* Load(u32* textureFormat, const char* path, u32 requestedType, u32 mipDrop)
{
    static ProfileTag s_tag("ImageLoad::Load");
    ProfileScope scope(s_tag);
    // Callers may pass no format pointer; the local stands in so that the code below and the
    // readers can write through it unconditionally.
    u32 hint = Texture::INVALID;
    if (!textureFormat)
        textureFormat = &hint;
    *textureFormat = Texture::INVALID;
    ImageCodec::SetRefusal("");
    if (!path)
        return nullptr;

    if (Plat::HasRunOption("noimages"))
    {
        ImagePtr image(CreatePlaceholder(path));
        *textureFormat = Texture::RGB;
        // The placeholder obeys the requested type too, so the result may be null if ConvertImage
        // has no route from RGBA32 to that type.
        if (requestedType != IMAGETYPE_COUNT && requestedType != IMAGETYPE_RGBA32)
        {
            Image* converted = ConvertImage(requestedType, image.get());
            *textureFormat = Texture::INVALID;
            if (converted)
                converted->SetName(path);
            return converted;
        }
        return image.release();
    }

    // "DATA:" and an added extension must fit the path buffers.
    char full[MAXPATH + 1];
    const char* prefix = FilePathUtil::HasAlias(path) ? "" : "DATA:";
    // The 4 is the room for the longest extension in kReaders, dot included; the extra element of
    // the buffer holds the terminator.
    if (strlen(prefix) + strlen(path) + 4 > MAXPATH)
    {
        ImageCodec::SetRefusal("its name is too long");
        return nullptr;
    }
    strcpy(full, prefix);
    strcat(full, path);

    Reader reader = nullptr;
    if (HasExtension(full))
    {
        const char* extension = strrchr(full, '.');
        for (const ReaderEntry& entry : kReaders)
            if (FastString::EqualNoCase(extension, entry.extension))
                reader = entry.reader;
    }
    else
    {
        const size_t length = strlen(full);
        for (const ReaderEntry& entry : kReaders)
        {
            // Each attempt is written at the same offset and so replaces the one before. On a
            // match the path is left complete for the reader.
            strcpy(full + length, entry.extension);
            if (FilePath::GetPathType(full) == 1)
            {
                reader = entry.reader;
                break;
            }
        }
    }
    if (!reader)
    {
        ImageCodec::SetRefusal(HasExtension(full)
                                   ? "its type is not one that is read (.bmp, .bw, .dds, .jpg, .tga)"
                                   : "no picture of that name with .dds, .jpg, .tga, .bmp or .bw is there");
        return nullptr;
    }

    ImagePtr image(reader(textureFormat, full, mipDrop));
    if (!image)
    {
        *textureFormat = Texture::INVALID;
        return nullptr;
    }
    // The format hint described the pixels as they were in the file, so it is withdrawn after a
    // conversion. ConvertImage returns a separate image, and the reset frees the one that was
    // read.
    if (requestedType != IMAGETYPE_COUNT && image->GetImageType() != requestedType)
    {
        Image* converted = ConvertImage(requestedType, image.get());
        *textureFormat = Texture::INVALID;
        if (converted != image.get())
            image.reset(converted);
        if (!image)
        {
            ImageCodec::SetRefusal("its pixels cannot be converted to the image type asked for");
            return nullptr;
        }
    }
    // The image is named by the path the caller gave, without the added prefix or extension.
    image->SetName(path);
    return image.release();
}

Image* LoadImageFile(const char* path, u32 requestedType, u32 mipDrop)
{
    return Load(nullptr, path, requestedType, mipDrop);
}

bool SaveByExtension(const char* path, const Image* image)
{
    const char* dot = path ? strrchr(path, '.') : nullptr;
    if (!dot)
        return false;
    const char* extension = dot + 1;
    if (FastString::EqualNoCase(extension, "TGA"))
        return ImageCodec::WriteTGA(path, image);
    if (FastString::EqualNoCase(extension, "JPG"))
        return ImageCodec::WriteJPG(path, image);
    if (FastString::EqualNoCase(extension, "DDS"))
        return ImageCodec::WriteDDS(path, image);
    dbChannelf(kChannelART, "TEXTURES -- '%s': Unrecognized file type", path);
    return false;
}

Image* ReadImage(Chunky& chunky, u32 mipDrop)
{
    // Every image is read whole.
    struct Whole final : BlockLevelTarget
    {
        // Refusing every offer sends block images down the ordinary route, so this overload does
        // not return the null that marks an image taken by a target.
        bool Accept(u32, u32, u32, u32) override { return false; }
        void ReadLevel(ChunkReader&, u32, u32) override {}
    } whole;
    return ReadImage(chunky, mipDrop, whole);
}

Image* ReadImage(Chunky& chunky, u32 mipDrop, BlockLevelTarget& target)
{
    static ProfileTag s_tag("ImageLoad::Load:Internal Image");
    ProfileScope scope(s_tag);
    const Chunky::ChunkInfo folder = chunky.OpenFolderChunk('IMAG', 1);
    // The folder is closed without reading its chunks, and the target is not asked, so a caller
    // with a target must be ready for an image here even where the file holds a block image.
    if (Plat::HasRunOption("noimages"))
    {
        Image* placeholder = CreatePlaceholder(folder.GetName());
        chunky.PopChunk();
        return placeholder;
    }
    const Attributes a = ReadAttributes(chunky, mipDrop);
    if (IsBlockImageType(a.type) && target.Accept(a.type, a.width, a.height, a.levels))
    {
        ReadData(chunky, a,
                 [&](ChunkReader& in, u32 level)
                 {
                     // The sides come from the image after the drop, so level 0 here is the first
                     // kept level. The shorter side stays at 1 while the longer one goes on
                     // halving.
                     const u32 w = std::max(a.width >> level, 1u), h = std::max(a.height >> level, 1u);
                     target.ReadLevel(in, level, u32(GetImageLevelBytes(a.type, w, h)));
                 });
        chunky.PopChunk();
        return nullptr;
    }
    // The pointer owns the image until release, so an exception from a short DATA chunk frees it.
    // The level count is set before Create so that there is storage for each level read below.
    ImagePtr image(CreateImage(a.type));
    image->SetMipMapCount(a.levels);
    image->Create(a.width, a.height, true);
    image->SetSourceSize(a.fullWidth, a.fullHeight);
    if (folder.GetName()[0])
        image->SetName(folder.GetName());
    ReadData(chunky, a,
             [&](ChunkReader& in, u32 level)
             { in.ReadArray(image->GetLevelData(level), image->GetLevelSize(level)); });
    // PAL8 follows DATA in the folder, so it can be looked for only after ReadData has closed that
    // chunk.
    if (a.type == IMAGETYPE_PALETTE)
        ReadPalette(chunky, static_cast<Image_Palette&>(*image));
    chunky.PopChunk();
    return image.release();
}

void WriteImage(Chunky& chunky, const Image* image)
{
    dbAssert(image);
    if (!image)
        return;
    chunky.PushFolderChunk('IMAG', 1, image->GetName());
    chunky.PushDataChunk('ATTR', 2);
    chunky.Write32(image->GetImageType());
    // These are the current sides, not the source size: an image loaded with dropped levels is
    // written as the smaller image, matching the levels that follow.
    chunky.Write32(image->GetWidth());
    chunky.Write32(image->GetHeight());
    chunky.Write32(image->GetMipMaps());
    chunky.PopChunk();
    chunky.PushDataChunk('DATA', 2);
    for (u32 level = 0; level < image->GetMipMaps(); ++level)
        if (image->GetLevelSize(level))
            chunky.Write(image->GetLevelData(level), image->GetLevelSize(level));
    chunky.PopChunk();
    // The palette goes with its indices, so palette images survive a round trip.
    if (image->GetImageType() == IMAGETYPE_PALETTE)
    {
        chunky.PushDataChunk('PAL8', 1);
        chunky.Write(reinterpret_cast<const u8*>(static_cast<const Image_Palette*>(image)->GetPalette()),
                     Image_Palette::PaletteSize * 4);
        chunky.PopChunk();
    }
    chunky.PopChunk();
}

void SkipImage(Chunky& chunky)
{
    chunky.OpenFolderChunk('IMAG', 1);
    chunky.PopChunk();
}

Image* LoadImagePalette(Chunky& chunky, u32 type)
{
    static ProfileTag s_tag("ImageLoad::LoadImagePalette");
    ProfileScope scope(s_tag);
    // One byte a pixel is what makes width * height below the exact byte count, and it keeps types
    // with larger units away from this layout.
    if (GetImageUnitBytes(type) != 1)
        BadImage("IPAL chunk needs an image of one byte a pixel!");
    chunky.OpenDataChunk('IPAL', 1);
    ChunkReader in(chunky);
    u32 width = 0, height = 0;
    in.Read(width);
    in.Read(height);
    if (width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE)
        BadImage("IMAG folder image is too big!");
    ImagePtr image(CreateImage(type));
    image->Create(width, height, true);
    // The sides are checked above, so the product fits.
    in.ReadArray(image->GetData(), width * height);
    // The palette sits in the same chunk with a fixed length and no count. Other one-byte types
    // have nowhere to keep it, so they pass over its 1024 bytes.
    if (type == IMAGETYPE_PALETTE)
        in.ReadArray(reinterpret_cast<u8*>(static_cast<Image_Palette&>(*image).GetPalette()),
                     Image_Palette::PaletteSize * 4);
    else
        in.Skip(Image_Palette::PaletteSize * 4);
    chunky.PopChunk();
    return image.release();
}

void WriteImagePalette(Chunky& chunky, const Image* image)
{
    // Only a palette image has the colours this chunk must end with; for anything else no chunk is
    // written at all.
    dbAssert(image && image->GetImageType() == IMAGETYPE_PALETTE);
    if (!image || image->GetImageType() != IMAGETYPE_PALETTE)
        return;
    chunky.PushDataChunk('IPAL', 1);
    chunky.Write32(image->GetWidth());
    chunky.Write32(image->GetHeight());
    if (image->GetDataSize())
        chunky.Write(image->GetData(), image->GetDataSize());
    chunky.Write(reinterpret_cast<const u8*>(static_cast<const Image_Palette*>(image)->GetPalette()),
                 Image_Palette::PaletteSize * 4);
    chunky.PopChunk();
}
} // namespace ImageLoad
