#include "modelfiles/TextureLoadGeneric.h"

#include "core/Debug.h"
#include "filesystem/ChunkReader.h"
#include "filesystem/Chunky.h"
#include "model/Image.h"
#include "model/ImageLoad.h"
#include "model/Texture.h"
#include "modelfiles/ModelFileError.h"

#include <memory>
#include <string>
#include <vector>

namespace TextureLoadGeneric
{
bool Save(Chunky& chunky, const Texture& texture)
{
    chunky.PushFolderChunk('TXTR', 1, texture.GetName());
    chunky.PushDataChunk('INFO', 3);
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
    s32 imageCount = 0;
    {
        ChunkReader reader(chunky);
        if (infoChunk.GetVersion() < 3)
            reader.Skip(12);
        reader.Read(imageCount);
    }
    chunky.PopChunk();

    std::unique_ptr<Image> first(ImageLoad::ReadImage(chunky, 0));
    if (!first)
    {
        chunky.PopChunk();
        return nullptr;
    }
    const u32 maxDimension = Texture::GetMaxDimension();
    const auto fits = [maxDimension](const Image& image)
    { return image.GetWidth() <= maxDimension && image.GetHeight() <= maxDimension; };
    const bool block = IsBlockImageType(first->GetImageType());
    std::vector<std::unique_ptr<Image>> images;
    if (fits(*first))
        images.push_back(std::move(first));
    // A compressed image carries its own mip chain; other levels are one image each.
    if (!block && !images.empty())
        for (s32 i = 1; i < imageCount; ++i)
        {
            std::unique_ptr<Image> next(ImageLoad::ReadImage(chunky, 0));
            if (!next || !fits(*next))
                break;
            images.push_back(std::move(next));
        }
    if (images.empty())
        ThrowModelFileError("Unable to load image(s) for texture '%s'!", name.c_str());

    Image& top = *images[0];
    const u32 format = Texture::GuessFormat(&top);
    Texture* texture = nullptr;
    if (images.size() == 1 && mipMaps)
        texture = Image2Texture(format, &top, true, true, 0);
    else if (block)
    {
        texture =
            Texture::Create(format, top.GetWidth(), top.GetHeight(), top.GetMipMaps() > 1, false, false);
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
        ThrowModelFileError("Unable to create texture '%s'!", name.c_str());
    texture->SetName(name.c_str());
    chunky.PopChunk();
    return texture;
}
} // namespace TextureLoadGeneric
