#pragma once
// Small pictures for the image tests, made from a colour function of (x, y).
#include "model/Image.h"

#include <functional>
#include <memory>

namespace test
{
using ImagePtr = std::unique_ptr<Image>;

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
    return {u8(x * 7 + y), u8(y * 13 + 1), u8(x * 3 + y * 5), u8(255 - x)};
}

inline std::unique_ptr<Image_Palette> MakePalette(u32 w, u32 h)
{
    auto image = std::make_unique<Image_Palette>();
    image->Create(w, h, true);
    for (u32 i = 0; i < Image_Palette::PaletteSize; ++i)
        image->GetPalette()[i] = {u8(i), u8(255 - i), u8(i / 2), u8(i | 1)};
    for (u32 i = 0; i < w * h; ++i)
        image->GetPixels()[i] = u8(i * 37);
    return image;
}
} // namespace test
