#include "commands/TeamPatternExport.h"

#include "commands/MergeChangelist.h"
#include "core/Debug.h"
#include "core/StlExString.h"
#include "exporter/DODOvozud.h"
#include "filesystem/FilePathUtil.h"
#include "filesystem/OSFile.h"
#include "model/Image.h"
#include "model/ImageLoad.h"
#include "model/TeamColourPattern.h"
#include "modelfiles/PatternLoad.h"
#include "pipeline/Pipeline.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

using TeamColour::Pattern;

namespace
{
using ImagePtr = std::unique_ptr<Image>;

// The mask layers in index order; "dirt" follows them as the last layer.
const char* const kMaskLayers[] = {"primary", "secondary", "trim", "weapons", "eyes"};

template <class... Args> [[noreturn]] void Fail(const char* format, Args... args)
{
    std::string text;
    StlExString::Format(text, format, args...);
    throw std::runtime_error(text);
}

const char* NameOf(const Image& image)
{
    return image.GetName() ? image.GetName() : "";
}

void RequireRGBA(const Image& image)
{
    if (image.GetImageType() != IMAGETYPE_RGBA32)
        Fail("Merge: Layer '%s' is not 32-bit RGBA", NameOf(image));
}

std::string ProjectFolder(const char* project, Pipeline::FolderKind kind)
{
    const char* folder = Pipeline::Instance().GetProjectFolder(project, kind);
    return folder ? folder : "";
}

// A layer image beside the texture, or null when there is no such file. One that is there but
// cannot be read is an error: leaving its layer out would write a pattern the artist did not paint.
ImagePtr LoadLayer(const std::string& path)
{
    ImagePtr image(ImageLoad::LoadImageFile(path.c_str(), IMAGETYPE_COUNT, 0));
    if (!image && TeamColour::FileExists(path.c_str()))
        Fail("Merge: Unable to load layer '%s'!\n", path.c_str());
    if (image)
        image->SetName(path.c_str());
    return image;
}
} // namespace

std::array<f32, 4> FindMarkedRect(const Image& image, u32 width, u32 height)
{
    RequireRGBA(image);
    const u32 imageWidth = image.GetWidth(), imageHeight = image.GetHeight();
    const u8* pixels = image.GetData();
    for (u32 y = 0; y < imageHeight; ++y)
        for (u32 x = 0; x < imageWidth; ++x)
        {
            // Red and blue at full value; an RGBA32 pixel holds blue, green, red, alpha.
            const u8* pixel = pixels + (size_t(y) * imageWidth + x) * 4;
            if (pixel[0] != 255 || pixel[2] != 255)
                continue;
            if (u64(x) + width > imageWidth || u64(y) + height > imageHeight)
                Fail("Merge: Invalid Badge or Banner Coordinates for '%s'!  The area must fit completely "
                     "inside the image!\n",
                     NameOf(image));
            return {f32(x), f32(y), f32(width), f32(height)};
        }
    return {0, 0, 0, 0};
}

void CopyLayer(Pattern& pattern, const char* textureName, const Image& layer, int layerIndex)
{
    RequireRGBA(layer);
    if (layer.GetWidth() != pattern.GetWidth() || layer.GetHeight() != pattern.GetHeight())
        Fail("Merge: Layer '%s' does not match texture '%s' dimensions!", NameOf(layer), textureName);
    const size_t count = size_t(layer.GetWidth()) * layer.GetHeight();
    std::unique_ptr<u8[]> mask(new u8[count]);
    const u8* pixels = layer.GetData();
    for (size_t i = 0; i < count; ++i)
        mask[i] = pixels[i * 4 + 3];
    pattern.SetLayer(layerIndex, mask.release());
}

void CopyAlpha(Image& result, const Image& source)
{
    dbAssert(result.GetImageType() == IMAGETYPE_RGBA32 && source.GetImageType() == IMAGETYPE_RGBA32);
    dbAssert(result.GetDataSize() == source.GetDataSize());
    if (result.GetImageType() != IMAGETYPE_RGBA32 || source.GetImageType() != IMAGETYPE_RGBA32 ||
        result.GetDataSize() != source.GetDataSize())
        return;
    u8* to = result.GetData();
    const u8* from = source.GetData();
    for (u32 i = 3; i < result.GetDataSize(); i += 4)
        to[i] = from[i];
}

std::unique_ptr<Pattern> LoadTeamPattern(const char* texturePath, const char* scheme)
{
    char base[MAXPATH + 1], extension[MAXPATH + 1];
    if (!texturePath || !FilePathUtil::SplitPath(texturePath, nullptr, nullptr, base, extension))
        return nullptr;
    // The layers' folder keeps the caller's spelling, so that messages name the files as given.
    const std::string path = texturePath;
    const size_t nameLength = std::strlen(base) + std::strlen(extension);
    if (nameLength > path.size())
        return nullptr;
    const std::string prefix = path.substr(0, path.size() - nameLength) + base + "_" + scheme + "_";
    auto layerPath = [&](const char* layer) { return prefix + layer + extension; };

    // The dirt image takes the texture's alpha, so the texture is read as 32-bit RGBA whatever it
    // is stored as.
    ImagePtr texture(ImageLoad::LoadImageFile(texturePath, IMAGETYPE_RGBA32, 0));
    if (!texture)
        return nullptr;
    auto pattern = std::make_unique<Pattern>();
    pattern->SetSchemeName(scheme);
    pattern->SetSize(texture->GetWidth(), texture->GetHeight());

    bool found = false;
    for (int layer = 0; layer < int(std::size(kMaskLayers)); ++layer)
        if (ImagePtr image = LoadLayer(layerPath(kMaskLayers[layer])))
        {
            CopyLayer(*pattern, texturePath, *image, layer);
            found = true;
        }
    if (ImagePtr badge = LoadLayer(layerPath("badge")))
    {
        const std::array<f32, 4> r = FindMarkedRect(*badge, kBadgeWidth, kBadgeHeight);
        if (r[2] > 0 && r[3] > 0)
            pattern->SetBadgeRect(r[0], r[1], r[2], r[3]);
    }
    if (ImagePtr banner = LoadLayer(layerPath("banner")))
    {
        const std::array<f32, 4> r = FindMarkedRect(*banner, kBannerWidth, kBannerHeight);
        if (r[2] > 0 && r[3] > 0)
            pattern->SetBannerRect(r[0], r[1], r[2], r[3]);
    }
    if (ImagePtr dirt = LoadLayer(layerPath("dirt")))
    {
        CopyLayer(*pattern, texturePath, *dirt, Pattern::LAYER_DIRT);
        found = true;
        CopyAlpha(*dirt, *texture);
        pattern->SetDirtImage(dirt.release());
    }

    if (!found)
        return nullptr;
    if (!pattern->GetLayer(Pattern::LAYER_PRIMARY))
        dbChannelf('ART', "Team Pattern Export -- Unable to find '%s' primary team colour layer for '%s'!",
                   scheme, texturePath);
    if (!pattern->GetLayer(Pattern::LAYER_DIRT))
        dbChannelf('ART', "Team Pattern Export -- Unable to find '%s' dirt team colour layer for '%s'!",
                   scheme, texturePath);
    if (!pattern->GetDirtImage())
        dbChannelf('ART', "Team Pattern Export -- Unable to find '%s' dirt team colour image for '%s'!",
                   scheme, texturePath);
    return pattern;
}

std::unique_ptr<Pattern> BuildTeamPattern(const char* project, const char* scheme, const char* textureName)
{
    const std::string path =
        "TOOL:" + ProjectFolder(project, Pipeline::DataSource) + "/" + textureName + ".tga";
    return LoadTeamPattern(path.c_str(), scheme);
}

bool TeamPatternExport(const char* project, const char* textureName)
{
    const char* scheme = Pattern::DefaultSchemeName;
    std::unique_ptr<Pattern> pattern = BuildTeamPattern(project, scheme, textureName);
    if (!pattern)
        return true;
    const std::string file = ProjectFolder(project, Pipeline::DataGeneric) + "/" + textureName + "_" +
                             scheme + PatternLoad::GetExtension();
    s32 changelist = 0;
    if (!MergeOpenForEdit(changelist, file.c_str()))
        Fail("Merge: Unable to open team colour pattern '%s' in P4!  Please make sure no one else has it "
             "checked-out in P4 (Data Generic / Data Final)!\n",
             file.c_str());
    // A failed save says why with the system's reason from here on.
    OSFile::SetLastError(0);
    CreatePathForFile(file.c_str());
    if (!PatternLoad::Save(("TOOL:" + file).c_str(), *pattern))
        Fail("Merge: Unable to save team colour pattern '%s'%s!\n", file.c_str(),
             OSFile::GetLastErrorSuffix().c_str());
    if (!MergeBurn(file.c_str(), changelist))
        Fail("Merge: Unable to burn team colour pattern '%s'%s\n", file.c_str(), BurnFailureEnd());
    return true;
}
