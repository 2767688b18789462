/*
 * Reads and writes textures in the game's form, with process-wide settings deciding how much
 * detail is kept. Loading takes the format and count from the folder's head, collects the images
 * left after dropping levels and hands them to TextureLoadGeneric::BuildTexture; a block image
 * that needs no generated mip maps is read straight into its texture instead. Saving converts
 * levels of the texture back to images, and saving to a file goes through the routine shared with
 * the generic form. The settings are read during loads and saves, so they should be set
 * beforehand. A returned texture belongs to the caller.
 */
#include "modelfiles/TextureLoadFinal.h"

#include "core/Debug.h"
#include "core/Profile.h"
#include "filesystem/ByteStreamAdapter.h"
#include "filesystem/ChunkReader.h"
#include "filesystem/Chunky.h"
#include "filesystem/FilePath.h"
#include "model/Image.h"
#include "model/ImageLoad.h"
#include "model/Texture.h"
#include "modelfiles/ChunkyFile.h"
#include "modelfiles/ModelFileError.h"
#include "modelfiles/TextureLoadGeneric.h"
#include "renderer/Texture.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

namespace
{
// These settings are plain globals without a lock, and one load reads the quality more than once,
// so they must not change while another thread loads or saves.
u32 s_quality = 3;
int s_mipsToSkip = 0;
bool s_saveAllMips = true;
int s_useDXTC = 0;
constexpr u32 FlatGrey = 0xFF808080;

bool IsBlockFormat(u32 format)
{
    return format == Texture::DXT1 || format == Texture::DXT3 || format == Texture::DXT5;
}

// The next "IMAG" folder of the texture folder, or null at its end.
bool NextIsImage(Chunky& chunky)
{
    // The loop counts on each peek moving on from the chunk shown before, so chunks of other kinds
    // between the images are passed over. The image found is not entered; the caller reads or
    // skips it.
    Chunky::ChunkInfo info;
    while (chunky.PeekNextChunk(info))
        if (info.GetKind() == Chunky::Kind_Folder && info.GetID() == 'IMAG')
            return true;
    return false;
}

// The levels of a texture's block image, read into a texture made for them as the image would
// have been copied into it. An image that would not fit a texture is left to be read and dropped.
class DirectLevels final : public ImageLoad::BlockLevelTarget
{
public:
    DirectLevels(u32 format, u32 maxDimension) : m_format(format), m_maxDimension(maxDimension) {}

    bool Accept(u32 type, u32 width, u32 height, u32 levels) override
    {
        if (width == 0 || height == 0 || width > m_maxDimension || height > m_maxDimension)
            return false;
        // Kept apart from m_texture so that the caller can tell two cases from each other:
        // accepted without a texture means creation failed, while not accepted means the image
        // took the ordinary path.
        m_accepted = true;
        m_type = type;
        // A texture that cannot be made is refused once its levels have been read past.
        m_texture.reset(Texture::Create(m_format, width, height, levels > 1, false, false));
        return true;
    }
    void ReadLevel(ChunkReader& reader, u32 level, u32 bytes) override
    {
        // Without a texture the bytes are still consumed, so the next level starts at the right
        // place.
        if (m_texture)
            ReadBlockLevelIntoTexture(reader, m_type, bytes, m_texture.get(), level);
        else
            reader.Skip(bytes);
    }

    bool Accepted() const { return m_accepted; }
    std::unique_ptr<Texture> Release() { return std::move(m_texture); }

private:
    u32 m_format;
    u32 m_maxDimension;
    u32 m_type = 0;
    bool m_accepted = false;
    std::unique_ptr<Texture> m_texture;
};

u32 MipCount(const Texture& texture)
{
    const sp::Texture* device = texture.GetTexture();
    // At least 1 even without a device texture, because callers subtract 1 from this unsigned
    // count and a 0 would wrap round.
    return std::max<u32>(1, device ? device->GetMipCount() : 1);
}

// The block compression to write the level with: none for a level with a side shorter than one
// block of 4 x 4 pixels, which no block image can hold.
u32 CompressionOf(const Texture& texture, u32 level)
{
    const sp::Texture* device = texture.GetTexture();
    if (!device || s_useDXTC == 0)
        return u32(s_useDXTC);
    // Sides are halved per level but stay at least 1. For a 64 x 8 texture, level 1 is 32 x 4 and
    // may be compressed; level 2 is 16 x 2 and is written uncompressed.
    const u32 width = std::max(device->GetWidth() >> level, 1u),
              height = std::max(device->GetHeight() >> level, 1u);
    return width < 4 || height < 4 ? 0 : u32(s_useDXTC);
}
} // namespace

namespace TextureLoadFinal
{
void SetTextureQuality(u32 quality)
{
    s_quality = quality;
}

u32 GetTextureQuality()
{
    return s_quality;
}

void SetMipsToSkip(int levels)
{
    // A negative number must not be stored: Save casts this to u32, where -1 would become
    // 4294967295 and be clamped to the smallest level.
    s_mipsToSkip = dbVerify(levels >= 0) ? levels : 0;
}

int GetMipsToSkip()
{
    return s_mipsToSkip;
}

void SetSaveAllMips(bool all)
{
    s_saveAllMips = all;
}

bool GetSaveAllMips()
{
    return s_saveAllMips;
}

bool SetUseDXTC(int mode)
{
    if (mode != 0 && mode != 1 && mode != 3 && mode != 5)
        return false;
    s_useDXTC = mode;
    return true;
}

int GetUseDXTC()
{
    return s_useDXTC;
}

u32 DropForQuality(u32 quality, u32 storedCount, bool blockFormat)
{
    // Keeps storedCount - 1 below from wrapping round at zero.
    if (storedCount == 0)
        return 0;
    const u32 drop = quality == 1 ? 2 : quality == 2 ? 1 : 0;
    // Separate images are limited so that one remains: quality 1 with 2 stored images drops min(2,
    // 1) = 1. A block format keeps its levels inside one image, so the stored count says nothing
    // about them and the drop is passed on as it is.
    return blockFormat ? drop : std::min(drop, storedCount - 1);
}

Texture* Load(Chunky& chunky, bool mipMaps)
{
    PROFILE_SCOPE("TextureLoadFinal::Load");
    const Chunky::ChunkInfo info = chunky.OpenFolderChunk('TXTR', 1);
    const std::string name = info.GetName();
    // Grey textures need only the name from the folder's header. The contents stay unread, so at
    // this quality a damaged head or image goes unnoticed.
    if (s_quality == 0)
    {
        Texture* flat = Texture::CreateFlat(FlatGrey);
        if (!flat)
            ThrowModelFileError("Unable to create texture '%s'!", name.c_str());
        flat->SetName(name.c_str());
        chunky.PopChunk();
        return flat;
    }
    u32 format = 0, count = 0;
    chunky.OpenDataChunk('HEAD', 1);
    {
        ChunkReader reader(chunky);
        reader.Read(format);
        reader.Read(count);
    }
    chunky.PopChunk();
    // The format comes from the file and is used to create the texture, so values outside the
    // known range end the load here.
    if (format >= Texture::INVALID)
        ThrowModelFileError("Texture '%s' has the unknown format %u!", name.c_str(), format);
    const bool block = IsBlockFormat(format);
    const u32 drop = DropForQuality(s_quality, count, block);
    const u32 maxDimension = Texture::GetMaxDimension();
    // An image that fails this is left out without an error, and a smaller stored level can take
    // its place. With a limit of 2048 and stored levels of 4096, 2048 and 1024, the texture starts
    // at 2048.
    const auto fits = [maxDimension](const Image& image)
    {
        return image.GetWidth() > 0 && image.GetHeight() > 0 && image.GetData() &&
               image.GetWidth() <= maxDimension && image.GetHeight() <= maxDimension;
    };
    std::vector<std::unique_ptr<Image>> images;
    {
        PROFILE_SCOPE("TextureLoadFinal::loadTexture:Read Mip Maps");
        if (block)
        {
            if (count > 0 && NextIsImage(chunky))
            {
                // A block image becomes a texture of its own sides and levels unchanged: they are
                // read straight into it.
                DirectLevels direct(format, maxDimension);
                // With mipMaps the image is needed in memory, since BuildTexture generates the
                // chain from it. Otherwise direct is offered the levels; if it refuses them, the
                // image returned is judged by fits like any other.
                std::unique_ptr<Image> image(mipMaps ? ImageLoad::ReadImage(chunky, drop)
                                                     : ImageLoad::ReadImage(chunky, drop, direct));
                if (direct.Accepted())
                {
                    std::unique_ptr<Texture> texture = direct.Release();
                    // The levels were read past but there was nowhere to put them, so the load
                    // throws rather than returning null, which stands for having no usable image.
                    if (!texture)
                        ThrowModelFileError("Unable to create texture '%s'!", name.c_str());
                    texture->SetName(name.c_str());
                    chunky.PopChunk();
                    return texture.release();
                }
                if (image && fits(*image))
                    images.push_back(std::move(image));
            }
        }
        else
            for (u32 i = 0; i < count && NextIsImage(chunky); ++i)
            {
                // Dropped levels are still stepped over one by one, as the images are found by
                // their order. The count is an upper limit: the loop also ends when the folder has
                // no more images.
                if (i < drop)
                {
                    ImageLoad::SkipImage(chunky);
                    continue;
                }
                std::unique_ptr<Image> image(ImageLoad::ReadImage(chunky, 0));
                if (image && fits(*image))
                    images.push_back(std::move(image));
            }
    }
    if (images.empty())
    {
        dbChannelf('ART', "TEXTURES -- '%s': Unable to load images!", name.c_str());
        chunky.PopChunk();
        return nullptr;
    }
    PROFILE_SCOPE("TextureLoadFinal::loadTexture:Create Mip Maps");
    Texture* texture = TextureLoadGeneric::BuildTexture(
        format, images, IsBlockImageType(images[0]->GetImageType()), mipMaps, name.c_str());
    chunky.PopChunk();
    return texture;
}

Texture* Load(const char* fileName, bool mipMaps)
{
    PROFILE_SCOPE("TextureLoadFinal::Load");
    if (!fileName)
        return nullptr;
    if (HasExtensionNoCase(fileName, GetExtension()))
    {
        try
        {
            return ChunkyFile::Read(fileName, [&](Chunky& chunky) { return Load(chunky, mipMaps); });
        }
        catch (const std::exception&)
        {
            return nullptr;
        }
    }
    u32 format = 0;
    // The stored count is not known before the file is opened; passing 3 lets the full drop of 2
    // through, as min(2, 3 - 1) is 2.
    std::unique_ptr<Image> image(ImageLoad::Load(&format, fileName, 12, DropForQuality(s_quality, 3, false)));
    if (!image)
        return nullptr;
    return Image2Texture(format, image.get(), true, mipMaps, 0);
}

bool Save(Chunky& chunky, const Texture& texture)
{
    chunky.PushFolderChunk('TXTR', 1, texture.GetName());
    const u32 mips = MipCount(texture);
    // Skipping more levels than exist falls back to the smallest one: with 5 levels and 7 to skip,
    // level 4 is written.
    const u32 first = std::min<u32>(u32(s_mipsToSkip), mips - 1);
    const u32 compress = CompressionOf(texture, first);
    // Loading takes a single image for a block format, so compression limits the output to the
    // first level's image. With 5 levels and 2 skipped, an uncompressed save writes levels 2 to 4
    // and a count of 3; a compressed one writes a count of 1.
    const u32 last = s_saveAllMips && compress == 0 ? mips - 1 : first;
    bool ok = true;
    // Converted before the head is written, because the format stored there is guessed from this
    // image.
    std::unique_ptr<Image> head(Texture2Image(&texture, first, compress));
    if (!head)
    {
        dbChannelf('ART', "TEXTURES -- '%s': Unable to convert mip-map %d to an image!", texture.GetName(),
                   int(first));
        ok = false;
    }
    else
    {
        chunky.PushDataChunk('HEAD', 1);
        chunky.Write32(Texture::GuessFormat(head.get()));
        chunky.Write32(last - first + 1);
        chunky.PopChunk();
        for (u32 level = first; level <= last; ++level)
        {
            // The first level is already converted, so head gives up its image here instead of the
            // work being done twice.
            std::unique_ptr<Image> image(level == first ? head.release()
                                                        : Texture2Image(&texture, level, compress));
            if (!image)
            {
                dbChannelf('ART', "TEXTURES -- '%s': Unable to convert mip-map %d to an image!",
                           texture.GetName(), int(level));
                ok = false;
                break;
            }
            ImageLoad::WriteImage(chunky, image.get());
        }
    }
    // Reached on failure as well, so the folder is closed and the caller's chunk nesting stays
    // balanced; the result alone tells of the failure.
    chunky.PopChunk();
    return ok;
}

bool Save(const char* fileName, const Texture& texture)
{
    const u32 level = std::min<u32>(u32(s_mipsToSkip), MipCount(texture) - 1);
    // The type of SaveFile's parameter picks the Chunky overload of Save. The level and
    // compression passed here serve image files; the folder form works out its own from the
    // settings.
    return TextureLoadGeneric::SaveFile(fileName, texture, &Save, level, u32(s_useDXTC));
}
} // namespace TextureLoadFinal
