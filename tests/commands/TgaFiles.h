#pragma once
// Small hand-made pictures for the team-pattern tests: uncompressed 32- or 24-bit TGA files whose pixels a
// function of (x, y) gives, rows in the order the image reader keeps them.
#include "model/Image.h"
#include "support/TempFolder.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace test
{
using PixelAt = std::function<MathPrim::Colour(uint32_t x, uint32_t y)>;

// 24 bits leave the alpha out.
inline void WriteTga(const std::string& path, uint32_t width, uint32_t height, const PixelAt& pixel,
                     uint32_t bits = 32)
{
    std::string bytes(18, '\0');
    bytes[2] = 2;
    bytes[12] = char(width & 0xFF);
    bytes[13] = char(width >> 8);
    bytes[14] = char(height & 0xFF);
    bytes[15] = char(height >> 8);
    bytes[16] = char(bits);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            const MathPrim::Colour c = pixel(x, y);
            bytes += {char(c.b), char(c.g), char(c.r)};
            if (bits == 32)
                bytes += char(c.a);
        }
    test::WriteFile(path, bytes);
}

// A layer whose alpha, the layer's mask, is `alpha` plus x plus y (so every pixel differs).
inline PixelAt LayerPixels(uint8_t alpha)
{
    return [alpha](uint32_t x, uint32_t y) {
        return MathPrim::Colour{10, 20, 30, uint8_t(alpha + x + 16 * y)};
    };
}

// An image whose only marker pixel (red and blue at 255) is at (markX, markY).
inline PixelAt MarkedPixels(uint32_t markX, uint32_t markY)
{
    return [markX, markY](uint32_t x, uint32_t y)
    {
        if (x == markX && y == markY)
            return MathPrim::Colour{255, 0, 255, 255};
        // Red alone or blue alone is no marker.
        return (x + y) % 2 ? MathPrim::Colour{0, 0, 255, 255} : MathPrim::Colour{255, 0, 0, 255};
    };
}
} // namespace test
