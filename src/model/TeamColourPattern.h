#pragma once
// A team pattern: where a unit's texture takes each of a team's colours. One 8-bit mask per colour
// layer over the texture, a dirt image, and the rectangles where a team's badge and banner go.
#include "core/Types.h"

class Image;

namespace TeamColour
{
class Pattern
{
public:
    enum Layer
    {
        LAYER_PRIMARY,
        LAYER_SECONDARY,
        LAYER_TRIM,
        LAYER_WEAPONS,
        LAYER_EYES,
        LAYER_DIRT,
        LAYER_PATTERN_COUNT
    };
    static constexpr u32 SchemeNameSize = 32;
    static constexpr const char* DefaultSchemeName = "default";

    struct Placement
    {
        bool set = false;
        f32 rect[4] = {0, 0, 0, 0}; // x, y, width, height in pixels of the pattern
    };

    Pattern();
    virtual ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // Shorter than SchemeNameSize characters.
    void SetSchemeName(const char* schemeName);
    const char* GetSchemeName() const { return m_schemeName; }

    void SetSize(u32 width, u32 height);
    u32 GetWidth() const { return m_width; }
    u32 GetHeight() const { return m_height; }

    // Takes ownership of the mask (from new u8[]) of width x height bytes; the one it replaces is
    // freed.
    void SetLayer(int layer, u8* mask);
    u8* GetLayer(int layer);
    const u8* GetLayer(int layer) const;

    // Takes ownership; the image it replaces is destroyed.
    void SetDirtImage(Image* image);
    Image* GetDirtImage() { return m_dirtImage; }
    const Image* GetDirtImage() const { return m_dirtImage; }

    void SetBadgeRect(f32 x, f32 y, f32 width, f32 height);
    // The rectangle, or null while the badge is not set.
    f32* GetBadgeRect();
    const f32* GetBadgeRect() const;
    void SetBannerRect(f32 x, f32 y, f32 width, f32 height);
    f32* GetBannerRect();
    const f32* GetBannerRect() const;

private:
    char m_schemeName[SchemeNameSize];
    u32 m_width = 0;
    u32 m_height = 0;
    u8* m_layers[LAYER_PATTERN_COUNT] = {};
    Image* m_dirtImage = nullptr;
    Placement m_badge;
    Placement m_banner;
};

// The pattern file of a texture for a scheme: "DATA:" in front of a texture name without alias,
// "_<scheme>" appended to the file name, the extension ".stp".
bool MakeSchemePatternPath(char* out, const char* textureName, const char* schemeName);
// Whether the path opens for reading.
bool FileExists(const char* path);
bool SchemePatternExists(const char* textureName, const char* schemeName);
} // namespace TeamColour
