/*
 * Reads and writes textures in the tools' form and holds the building and file-saving steps that
 * the final form shares. A load gathers the images of the folder, checks that they have pixels and
 * fit the device limit, and passes them to BuildTexture, which creates, fills and names the
 * texture. Other image files skip the folder and are converted directly, and LoadFitted also
 * shrinks pictures that are too large. The file entry points turn exceptions from texture files
 * into a warning and a null or false result, while the Chunky ones let them through.
 */
#include "modelfiles/TextureLoadGeneric.h"
#include "filesystem/OSFile.h"

#include "core/Debug.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/ChunkReader.h"
#include "filesystem/Chunky.h"
#include "filesystem/FilePath.h"
#include "model/Image.h"
#include "model/ImageConvert.h"
#include "model/ImageLoad.h"
#include "model/Texture.h"
#include "modelfiles/ChunkyFile.h"
#include "modelfiles/ModelFileError.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

namespace
{
bool s_active = false;

// The next "IMAG" folder of the texture folder, or null at its end.
Image* ReadNextImage(Chunky& chunky)
{
    // Chunks that are not image folders are passed over, which relies on each peek moving on from
    // the last one shown.
    Chunky::ChunkInfo info;
    while (chunky.PeekNextChunk(info))
        if (info.GetKind() == Chunky::Kind_Folder && info.GetID() == 'IMAG')
            return ImageLoad::ReadImage(chunky, 0);
    return nullptr;
}

} // namespace

namespace TextureLoadGeneric
{
void SetActive(bool active)
{
    s_active = active;
}

bool IsActive()
{
    return s_active;
}

bool Save(Chunky& chunky, const Texture& texture)
{
    chunky.PushFolderChunk('TXTR', 1, texture.GetName());
    chunky.PushDataChunk('INFO', 3);
    // One image is announced because only level 0 is written, uncompressed; the smaller levels are
    // not stored. If the conversion then fails, the folder is still closed and false is returned.
    chunky.Write32(1);
    chunky.PopChunk();
    std::unique_ptr<Image> image(Texture2Image(&texture, 0, 0));
    if (!image)
        dbChannelf('ART', "TEXTURES -- '%s': Unable to convert to an image!", texture.GetName());
    else
        ImageLoad::WriteImage(chunky, image.get());
    chunky.PopChunk();
    return image != nullptr;
}

Texture* Load(Chunky& chunky, bool mipMaps)
{
    const Chunky::ChunkInfo info = chunky.OpenFolderChunk('TXTR', 1);
    const std::string name = info.GetName();
    const Chunky::ChunkInfo infoChunk = chunky.OpenDataChunk('INFO', 3);
    // Signed, and used only as the limit of the loop over further images, which starts at 1. A
    // zero or negative count therefore still loads the first image.
    s32 imageCount = 0;
    {
        ChunkReader reader(chunky);
        // Versions before 3 have 12 bytes ahead of the count; without the skip the count would be
        // read from those.
        if (infoChunk.GetVersion() < 3)
            reader.Skip(12);
        reader.Read(imageCount);
    }
    chunky.PopChunk();

    std::unique_ptr<Image> first(ReadNextImage(chunky));
    if (!first)
    {
        chunky.PopChunk();
        return nullptr;
    }
    const u32 maxDimension = Texture::GetMaxDimension();
    const auto fits = [maxDimension](const Image& image)
    { return image.GetWidth() <= maxDimension && image.GetHeight() <= maxDimension; };
    // Textures are made from these sizes, which must not be empty.
    const auto checkPixels = [&name](const Image& image)
    {
        if (image.GetWidth() == 0 || image.GetHeight() == 0 || !image.GetData())
            ThrowModelFileError("An image of texture '%s' has no pixels!", name.c_str());
    };
    checkPixels(*first);
    // Decided now, because first may be moved into the list just below and would then be null.
    const bool block = IsBlockImageType(first->GetImageType());
    std::vector<std::unique_ptr<Image>> images;
    // If the largest image does not fit, the list stays empty, the loop below is not entered and
    // the load throws. Smaller levels are not tried, unlike in TextureLoadFinal::Load.
    if (fits(*first))
        images.push_back(std::move(first));
    // A compressed image carries its own mip chain; other levels are one image each.
    if (!block && !images.empty())
        for (s32 i = 1; i < imageCount; ++i)
        {
            std::unique_ptr<Image> next(ReadNextImage(chunky));
            // Stops at the first gap instead of passing over it, since an image's place in the
            // list becomes its mip level.
            if (!next || !fits(*next))
                break;
            checkPixels(*next);
            images.push_back(std::move(next));
        }
    if (images.empty())
        ThrowModelFileError("Unable to load image(s) for texture '%s'!", name.c_str());

    // The format is guessed from the image because the info chunk read here supplies only a count.
    Texture* texture =
        BuildTexture(Texture::GuessFormat(images[0].get()), images, block, mipMaps, name.c_str());
    chunky.PopChunk();
    return texture;
}

Texture* BuildTexture(u32 format, std::vector<std::unique_ptr<Image>>& images, bool block, bool mipMaps,
                      const char* name)
{
    // The list must not be empty; both loaders make sure of that before calling. The images stay
    // with the caller, and the new texture is handed over to it.
    Image& top = *images[0];
    Texture* texture = nullptr;
    // Mip maps are generated only from a single image. When several levels were stored they are
    // used as they are, whatever mipMaps says.
    if (images.size() == 1 && mipMaps)
        texture = Image2Texture(format, &top, true, true, 0);
    else if (block)
    {
        texture =
            Texture::Create(format, top.GetWidth(), top.GetHeight(), top.GetMipMaps() > 1, false, false);
        // A block image holds its whole chain: with 3 mip maps, levels 0 to 2 are copied from the
        // same image. The test of texture in the loop lets a failed creation fall through to the
        // throw below.
        for (u32 level = 0; texture && level < top.GetMipMaps(); ++level)
            CopyImageToTextureLevel(&top, texture, level);
    }
    else
    {
        texture = Texture::Create(format, top.GetWidth(), top.GetHeight(), images.size() > 1, false, false);
        for (u32 level = 0; texture && level < images.size(); ++level)
            CopyImageToTextureLevel(images[level].get(), texture, level);
    }
    if (!texture)
        ThrowModelFileError("Unable to create texture '%s'!", name);
    texture->SetName(name);
    return texture;
}

Texture* Load(const char* fileName, bool mipMaps)
{
    if (!fileName)
        return nullptr;
    if (HasExtensionNoCase(fileName, GetExtension()))
    {
        // The callers are resource loaders: a bad file is reported here and loads nothing.
        try
        {
            return ChunkyFile::Read(fileName, [&](Chunky& chunky) { return Load(chunky, mipMaps); });
        }
        catch (const std::exception& e)
        {
            dbWarningf("RENDER ANIM -- '%s': %s", fileName, e.what());
            return nullptr;
        }
    }
    std::unique_ptr<Image> image(ImageLoad::LoadImageFile(fileName, 12, 0));
    if (!image)
        return nullptr;
    return Image2Texture(Texture::GuessFormat(image.get()), image.get(), true, mipMaps, 0);
}

Texture* LoadFitted(const char* fileName, bool mipMaps, FittedSize& size)
{
    // Reset first, so a file that cannot be read leaves no sizes from an earlier call.
    size = FittedSize();
    if (!fileName)
        return nullptr;
    if (HasExtensionNoCase(fileName, GetExtension()))
    {
        // Its reader already leaves out the images that do not fit.
        Texture* texture = Load(fileName, mipMaps);
        if (texture && texture->GetTexture())
        {
            // Only the texture is at hand here, so the picture size is reported as equal to the
            // loaded size, even if the file's picture was larger.
            size.width = size.pictureWidth = texture->GetTexture()->GetWidth();
            size.height = size.pictureHeight = texture->GetTexture()->GetHeight();
        }
        return texture;
    }
    std::unique_ptr<Image> image(ImageLoad::LoadImageFile(fileName, IMAGETYPE_COUNT, 0));
    if (!image)
        return nullptr;
    size.pictureWidth = image->GetWidth();
    size.pictureHeight = image->GetHeight();
    const u32 limit = Texture::GetMaxDimension();
    u32 width = size.pictureWidth, height = size.pictureHeight, drop = 0;
    // Halves both sides together, as mip levels do, never below 1. With a limit of 2048, a picture
    // of 5000 x 3 becomes 2500 x 1 and then 1250 x 1, giving a drop of 2.
    while (width > limit || height > limit)
    {
        width = std::max(width / 2, 1u);
        height = std::max(height / 2, 1u);
        ++drop;
    }
    if (drop > 0 && IsBlockImageType(image->GetImageType()))
    {
        // Compressed blocks are not rescaled; the file is read again without its largest levels.
        // That works only if it stores enough smaller ones, so the size is tested again and a
        // picture still too large gives null.
        image.reset(ImageLoad::LoadImageFile(fileName, IMAGETYPE_COUNT, drop));
        if (!image || image->GetWidth() > limit || image->GetHeight() > limit)
            return nullptr;
    }
    else if (drop > 0)
    {
        // Other pictures are brought to RGBA32, so that source and target of the rescaling have
        // the same pixel type. The original is replaced only after each step has succeeded.
        std::unique_ptr<Image> pixels(ConvertImage(IMAGETYPE_RGBA32, image.get()));
        if (!pixels)
            return nullptr;
        auto smaller = std::make_unique<Image_RGBA32>();
        smaller->Create(width, height, true);
        if (!RescaleImage(pixels.get(), smaller.get()))
            return nullptr;
        smaller->SetName(image->GetName());
        image = std::move(smaller);
    }
    // Taken from the final image, while pictureWidth and pictureHeight keep the size before any
    // shrinking.
    size.width = image->GetWidth();
    size.height = image->GetHeight();
    return Image2Texture(Texture::GuessFormat(image.get()), image.get(), true, mipMaps, 0);
}

bool Save(const char* fileName, const Texture& texture)
{
    return SaveFile(fileName, texture, &Save, 0, 0);
}

// Shared by both texture forms: saveFolder writes the folder for a texture file, while level and
// compress are used only when converting to another kind of image file.
bool SaveFile(const char* fileName, const Texture& texture, bool (*saveFolder)(Chunky&, const Texture&),
              u32 level, u32 compress)
{
    if (!fileName)
        return false;
    if (HasExtensionNoCase(fileName, GetExtension()))
    {
        try
        {
            return ChunkyFile::Write(fileName, [&](Chunky& chunky) { return saveFolder(chunky, texture); });
        }
        catch (const std::exception& e)
        {
            dbWarningf("RENDER ANIM -- %s: %s", fileName, e.what());
            return false;
        }
    }
    std::unique_ptr<Image> image(Texture2Image(&texture, level, compress));
    if (!image)
    {
        dbChannelf('ART', "TEXTURES -- '%s': Unable to convert texture to an image!", texture.GetName());
        return false;
    }
    return ImageLoad::SaveByExtension(fileName, image.get());
}
} // namespace TextureLoadGeneric
