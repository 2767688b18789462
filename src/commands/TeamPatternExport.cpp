/*
 * Gathers the layer images beside a texture into one team-colour pattern and writes it to the
 * project's generic folder. TeamPatternExport builds the source path through BuildTeamPattern, and
 * LoadTeamPattern derives the layer names, copies their alpha into masks and finds the badge and
 * banner areas. A missing layer is skipped, and a texture without any mask layer gives no pattern
 * and counts as success. An image that is there but unusable raises a runtime error before
 * anything is opened or written.
 */
#include "commands/TeamPatternExport.h"

#include "commands/MergeChangelist.h"
#include "commands/SharedShaderExport.h"
#include "commands/ToolEnvironments.h"
#include "core/Debug.h"
#include "core/NameShown.h"
#include "core/StlExString.h"
#include "exporter/DODOvozud.h"
#include "filesystem/FilePathUtil.h"
#include "filesystem/OSFile.h"
#include "max/MaxScript.h"
#include "model/Image.h"
#include "model/ImageCodecs.h"
#include "model/ImageLoad.h"
#include "model/TeamColourPattern.h"
#include "model/Texture.h"
#include "modelfiles/PatternLoad.h"
#include "pipeline/Pipeline.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <strings.h>

using TeamColour::Pattern;

namespace
{
using ImagePtr = std::unique_ptr<Image>;

// The mask layers in index order; "dirt" follows them as the last layer.
const char* const kMaskLayers[] = {"primary", "secondary", "trim", "weapons", "eyes"};

// The formats' own line ends stay; the names and reasons given to them are shown escaped.
template <class... Args> [[noreturn]] void Fail(const char* format, Args... args)
{
    throw std::runtime_error(StlExString::FormatShown(format, args...));
}

// A path as the artist knows it, without the "TOOL:" alias that maps absolute paths, shown escaped.
std::string Shown(const char* path)
{
    // sizeof counts the closing null, hence the minus one: five characters are compared, in any
    // case, and "tool:/art/tank.tga" is shown as "/art/tank.tga".
    static constexpr char kTool[] = "TOOL:";
    const size_t length = sizeof kTool - 1;
    if (!path)
        return std::string();
    return NameWithEscapes(strncasecmp(path, kTool, length) == 0 ? path + length : path);
}

std::string NameOf(const Image& image)
{
    return Shown(image.GetName());
}

// FindMarkedRect and CopyLayer step through the data four bytes at a time, so they call this
// before they touch a pixel.
void RequireRGBA(const Image& image)
{
    if (image.GetImageType() != IMAGETYPE_RGBA32)
        Fail("Merge: Layer '%s' is not 32-bit RGBA!\n", NameOf(image).c_str());
}

std::string ProjectFolder(const char* project, Pipeline::FolderKind kind)
{
    const char* folder = Pipeline::Instance().GetProjectFolder(project, kind);
    return folder ? folder : "";
}

// A layer image beside the texture, or null when there is no such file. One that is there but
// cannot be read is an error: leaving its layer out would write a pattern the artist did not paint.
// `hasAlpha` tells whether the file holds an alpha channel of its own.
ImagePtr LoadLayer(const std::string& path, bool* hasAlpha = nullptr)
{
    // Stays INVALID when nothing is loaded, so hasAlpha is then set to false; callers look at it
    // only after they got an image.
    u32 format = Texture::INVALID;
    ImagePtr image(ImageLoad::Load(&format, path.c_str(), IMAGETYPE_COUNT, 0));
    if (!image && TeamColour::FileExists(path.c_str()))
    {
        const std::string why = ImageCodec::LastRefusal();
        if (why.empty())
            Fail("Merge: Unable to load layer '%s'!\n", Shown(path.c_str()).c_str());
        Fail("Merge: Unable to load layer '%s': %s.\n", Shown(path.c_str()).c_str(), why.c_str());
    }
    // The path becomes the image's name so that later errors about its type, size or marker can
    // say which file is meant.
    if (image)
        image->SetName(path.c_str());
    if (hasAlpha)
        *hasAlpha = format == Texture::RGBA;
    return image;
}

// A mask layer is the alpha of its picture: one saved without alpha reads as 255 everywhere.
void WarnWithoutAlpha(const std::string& path, const char* layer)
{
    const bool dirt = std::strcmp(layer, "dirt") == 0;
    mprintf("Merge: Warning: team-colour layer '%s' has no alpha channel, so its mask is full everywhere: "
            "%s. Save it with 32 bits, the mask in its alpha.\n",
            Shown(path.c_str()).c_str(),
            dirt ? "dirt covers the whole texture"
                 : (std::string("the whole texture takes the ") + layer + " colour").c_str());
}
} // namespace

// Searches row by row from the start of the data, and the first marker decides; later ones are not
// looked at.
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
            // Green and alpha are ignored, so a plain white pixel counts as a marker just as a
            // magenta one does. A badge or banner image must therefore hold no white before its
            // marker.
            if (pixel[0] != 255 || pixel[2] != 255)
                continue;
            // The sums are made in 64 bits so that they cannot wrap. In a 128 pixel wide image a
            // 64 pixel wide area may start at x 64 (64 + 64 = 128) but not at x 65.
            if (u64(x) + width > imageWidth || u64(y) + height > imageHeight)
                Fail("Merge: Invalid Badge or Banner Coordinates for '%s'!  The area must fit completely "
                     "inside the image!  Its marker pixel is at x %u, y %u, so the %u x %u area reaches past "
                     "the %u x %u image.\n",
                     NameOf(image).c_str(), x, y, width, height, imageWidth, imageHeight);
            return {f32(x), f32(y), f32(width), f32(height)};
        }
    // A zero width and height mean that there is no marker. Callers test those two and not the
    // position, since x 0, y 0 is a valid place for one.
    return {0, 0, 0, 0};
}

void CopyLayer(Pattern& pattern, const char* textureName, const Image& layer, int layerIndex)
{
    RequireRGBA(layer);
    // The mask carries no size of its own; it is read with the pattern's, so the pattern must have
    // its size set before a layer is copied.
    if (layer.GetWidth() != pattern.GetWidth() || layer.GetHeight() != pattern.GetHeight())
        Fail("Merge: Layer '%s' does not match texture '%s' dimensions!\n", NameOf(layer).c_str(),
             Shown(textureName).c_str());
    const size_t count = size_t(layer.GetWidth()) * layer.GetHeight();
    std::unique_ptr<u8[]> mask(new u8[count]);
    const u8* pixels = layer.GetData();
    // Alpha is the fourth byte of each pixel: mask entry 0 comes from byte 3, entry 2 from byte
    // 11.
    for (size_t i = 0; i < count; ++i)
        mask[i] = pixels[i * 4 + 3];
    // The pattern takes the array over here; the unique_ptr frees it only if something throws
    // earlier.
    pattern.SetLayer(layerIndex, mask.release());
}

void CopyAlpha(Image& result, const Image& source)
{
    dbAssert(result.GetImageType() == IMAGETYPE_RGBA32 && source.GetImageType() == IMAGETYPE_RGBA32);
    dbAssert(result.GetDataSize() == source.GetDataSize());
    // The asserted conditions are tested again, so that a mismatch which gets past the asserts
    // leaves the result unchanged and does not run beyond the smaller buffer.
    if (result.GetImageType() != IMAGETYPE_RGBA32 || source.GetImageType() != IMAGETYPE_RGBA32 ||
        result.GetDataSize() != source.GetDataSize())
        return;
    u8* to = result.GetData();
    const u8* from = source.GetData();
    for (u32 i = 3; i < result.GetDataSize(); i += 4)
        to[i] = from[i];
}

// Returns null for a path that cannot be split, a texture that cannot be loaded or a texture
// without mask layers. The texture itself supplies the pattern's size and the alpha of the dirt
// image.
std::unique_ptr<Pattern> LoadTeamPattern(const char* texturePath, const char* scheme)
{
    char base[MAXPATH + 1], extension[MAXPATH + 1];
    if (!texturePath || !FilePathUtil::SplitPath(texturePath, nullptr, nullptr, base, extension))
        return nullptr;
    // The layers' folder keeps the caller's spelling, so that messages name the files as given.
    const std::string path = texturePath;
    // Base name and extension are cut from the end of the path. For "TOOL:/art/tank.tga" with
    // scheme "red" that is 8 characters, which leaves "TOOL:/art/"; the prefix becomes
    // "TOOL:/art/tank_red_" and a layer "TOOL:/art/tank_red_trim.tga".
    const size_t nameLength = std::strlen(base) + std::strlen(extension);
    // Without this test the unsigned subtraction below would wrap round to a huge length.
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

    // Set by mask layers only, the dirt layer included. A badge or banner alone does not make a
    // pattern.
    bool found = false;
    bool hasAlpha = true;
    // The position in kMaskLayers is also the layer index given to the pattern, so reordering the
    // names would put the masks on the wrong layers.
    for (int layer = 0; layer < int(std::size(kMaskLayers)); ++layer)
        if (ImagePtr image = LoadLayer(layerPath(kMaskLayers[layer]), &hasAlpha))
        {
            CopyLayer(*pattern, texturePath, *image, layer);
            if (!hasAlpha)
                WarnWithoutAlpha(layerPath(kMaskLayers[layer]), kMaskLayers[layer]);
            found = true;
        }
    if (ImagePtr badge = LoadLayer(layerPath("badge")))
    {
        const std::array<f32, 4> r = FindMarkedRect(*badge, kBadgeWidth, kBadgeHeight);
        // An image without a marker is accepted, and the pattern then keeps the rectangle it
        // started with.
        if (r[2] > 0 && r[3] > 0)
            pattern->SetBadgeRect(r[0], r[1], r[2], r[3]);
    }
    if (ImagePtr banner = LoadLayer(layerPath("banner")))
    {
        const std::array<f32, 4> r = FindMarkedRect(*banner, kBannerWidth, kBannerHeight);
        if (r[2] > 0 && r[3] > 0)
            pattern->SetBannerRect(r[0], r[1], r[2], r[3]);
    }
    if (ImagePtr dirt = LoadLayer(layerPath("dirt"), &hasAlpha))
    {
        // The mask must be taken first: CopyAlpha below overwrites the dirt image's alpha, which
        // is the mask, with the texture's. The dirt picture so serves twice, its alpha as a mask
        // and its colours as the dirt image.
        CopyLayer(*pattern, texturePath, *dirt, Pattern::LAYER_DIRT);
        if (!hasAlpha)
            WarnWithoutAlpha(layerPath("dirt"), "dirt");
        found = true;
        CopyAlpha(*dirt, *texture);
        // From here on the pattern owns the image, so dirt must not be used again.
        pattern->SetDirtImage(dirt.release());
    }

    if (!found)
        return nullptr;
    const std::string shown = Shown(texturePath);
    // A pattern with some of its parts absent is still returned and exported. These three messages
    // only tell the artist what was not found.
    if (!pattern->GetLayer(Pattern::LAYER_PRIMARY))
        dbChannelf('ART', "Team Pattern Export -- Unable to find '%s' primary team colour layer for '%s'!",
                   scheme, shown.c_str());
    if (!pattern->GetLayer(Pattern::LAYER_DIRT))
        dbChannelf('ART', "Team Pattern Export -- Unable to find '%s' dirt team colour layer for '%s'!",
                   scheme, shown.c_str());
    if (!pattern->GetDirtImage())
        dbChannelf('ART', "Team Pattern Export -- Unable to find '%s' dirt team colour image for '%s'!",
                   scheme, shown.c_str());
    return pattern;
}

// The texture is looked for in the project's source folder as a ".tga", so its layer images must
// be ".tga" files too.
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
    // Most shared textures need no pattern, so null lets the shader export go on.
    if (!pattern)
        return true;
    const std::string file = ProjectFolder(project, Pipeline::DataGeneric) + "/" + textureName + "_" +
                             scheme + PatternLoad::GetExtension();
    // Checked before the file is opened in the changelist, so a refused name leaves no open file
    // behind.
    RefuseMergeWrite(project, file);
    s32 changelist = 0;
    if (!MergeOpenForEdit(changelist, file.c_str()))
        throw std::runtime_error(OpenFailure("team colour pattern", file));
    // A failed save says why with the system's reason from here on.
    OSFile::SetLastError(0);
    CreatePathForFile(file.c_str());
    MergeWritesWhole(file);
    // The save takes the absolute path under the "TOOL:" alias, while the open and burn calls take
    // the plain path. The alias must therefore be registered before an export starts.
    if (!PatternLoad::Save(("TOOL:" + file).c_str(), *pattern))
        Fail("Merge: Unable to save team colour pattern '%s'%s!\n", file.c_str(),
             OSFile::GetLastErrorSuffix().c_str());
    if (!MergeBurn(file.c_str(), changelist))
        Fail("Merge: Unable to burn team colour pattern '%s'%s\n", file.c_str(), BurnFailureEnd());
    return true;
}
