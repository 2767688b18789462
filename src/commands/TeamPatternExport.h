#pragma once
// Team-colour patterns of shared textures. An artist paints, beside a shared texture's source
// image, one image per colour layer ("<texture>_<scheme>_primary.tga", ... "_eyes", "_dirt") whose
// alpha is the layer's mask, and badge and banner images whose first red-and-blue pixel marks where
// the team's badge or banner goes. The export gathers them into one pattern file in the generic
// folder of the project, opened in the export changelist first and burned afterwards.
#include "core/Types.h"

#include <array>
#include <memory>

class Image;
namespace TeamColour
{
class Pattern;
}

// Badge and banner sizes in pixels (width, height).
inline constexpr u32 kBadgeWidth = 64;
inline constexpr u32 kBadgeHeight = 64;
inline constexpr u32 kBannerWidth = 64;
inline constexpr u32 kBannerHeight = 96;

// Writes the default scheme's pattern of the texture when its source folder has layer images;
// true also when it has none. Open, save, burn and image failures are raised as runtime errors.
bool TeamPatternExport(const char* project, const char* textureName);

// The pattern of "<project source folder>/<textureName>.tga", or null when the texture or all of
// its layers are missing.
std::unique_ptr<TeamColour::Pattern> BuildTeamPattern(const char* project, const char* scheme,
                                                      const char* textureName);
// The same for a texture path with alias; layer images share its folder and extension.
std::unique_ptr<TeamColour::Pattern> LoadTeamPattern(const char* texturePath, const char* scheme);

// (x, y, width, height) of the area that the first marker pixel of the image starts, or all 0
// without a marker. Raises a runtime error when the area leaves the image.
std::array<f32, 4> FindMarkedRect(const Image& image, u32 width, u32 height);
// The layer image's alpha becomes the pattern's mask of that layer. Raises a runtime error when
// the image is not 32-bit RGBA or not of the pattern's size.
void CopyLayer(TeamColour::Pattern& pattern, const char* textureName, const Image& layer, int layerIndex);
// The source's alpha replaces the result's; both 32-bit RGBA images of one size.
void CopyAlpha(Image& result, const Image& source);
