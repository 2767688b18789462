/*
 * Reduces an image to a palette of at most 256 colours by splitting boxes in four-channel colour
 * space. The distinct colours start in one box; the box with the widest channel is halved until
 * the limit is reached or each box holds a single colour. Each box then gives one palette entry,
 * and each pixel takes the index of the box that contains it. PalettizeImage converts other
 * formats first and passes the result on.
 */
#include "model/Palettize.h"

#include "model/ImageConvert.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace
{
// Both bounds are inclusive, and channels are in ToKey's order: b, g, r, a.
struct ColourBox
{
    u8 min[4];
    u8 max[4];
    u32 Count;
};

using Key = std::array<u8, 4>;

Key ToKey(const MathPrim::Colour& c)
{
    return {c.b, c.g, c.r, c.a};
}

bool Contains(const ColourBox& box, const Key& c)
{
    for (int k = 0; k < 4; ++k)
        if (c[k] < box.min[k] || c[k] > box.max[k])
            return false;
    return true;
}

// Tightens the box to the colours inside it. Afterwards each bound is reached by some colour,
// which the splitting relies on. Count is the number of distinct colours, not pixels.
void Shrink(ColourBox* pBox, const std::vector<Key>& colours)
{
    ColourBox box = {{255, 255, 255, 255}, {0, 0, 0, 0}, 0};
    for (const Key& c : colours)
        if (Contains(*pBox, c))
        {
            for (int k = 0; k < 4; ++k)
            {
                box.min[k] = std::min(box.min[k], c[k]);
                box.max[k] = std::max(box.max[k], c[k]);
            }
            ++box.Count;
        }
    pBox->Count = box.Count;
    dbAssert(pBox->Count != 0);
    if (box.Count != 0)
        *pBox = box;
}
} // namespace

namespace Palettize
{
void PalettizeRGBA32(const Image* source, Image* destination, u32 maxColours)
{
    dbAssert(source && destination);
    dbAssert(maxColours <= 256);
    if (!source || !destination || source->GetImageType() != IMAGETYPE_RGBA32 ||
        destination->GetImageType() != IMAGETYPE_PALETTE)
        return;
    // A limit of 0 is raised to 1, since the first box always exists.
    maxColours = std::clamp(maxColours, 1u, 256u);
    const auto* src = static_cast<const Image_RGBA32*>(source);
    auto* dst = static_cast<Image_Palette*>(destination);
    dst->Create(src->GetWidth(), src->GetHeight(), true);
    const u32 count = src->GetPixelCount();
    if (count == 0 || !src->GetPixels())
        return;

    std::vector<Key> colours(count);
    for (u32 i = 0; i < count; ++i)
        colours[i] = ToKey(src->GetPixels()[i]);
    // Sorting brings equal colours together, as std::unique removes only neighbours. How often a
    // colour occurs therefore has no influence on the palette.
    std::sort(colours.begin(), colours.end());
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());

    ColourBox boxes[256];
    u32 boxCount = 1;
    boxes[0] = {{0, 0, 0, 0}, {255, 255, 255, 255}, 0};
    Shrink(&boxes[0], colours);
    while (boxCount < maxColours)
    {
        u32 bestBox = 0, bestChannel = 0;
        int bestExtent = -1;
        for (u32 b = 0; b < boxCount; ++b)
            for (u32 k = 0; k < 4; ++k)
            {
                const int extent = boxes[b].max[k] - boxes[b].min[k];
                // On a tie the later box and channel win, so alpha is split before the others at
                // equal width.
                if (extent >= bestExtent)
                {
                    bestExtent = extent;
                    bestBox = b;
                    bestChannel = k;
                }
            }
        if (bestExtent == 0)
            break;
        ColourBox& widest = boxes[bestBox];
        const u32 lo = widest.min[bestChannel], hi = widest.max[bestChannel];
        // Channel values 10 to 13 split into 10 to 11 and 12 to 13. The extent is at least 1 here,
        // so mid is below hi and mid + 1 cannot overflow. As the bounds are tight, both halves
        // hold a colour.
        const u8 mid = u8(lo + (hi - lo) / 2);
        boxes[boxCount] = widest;
        boxes[boxCount].min[bestChannel] = u8(mid + 1);
        widest.max[bestChannel] = mid;
        Shrink(&widest, colours);
        Shrink(&boxes[boxCount], colours);
        ++boxCount;
    }

    MathPrim::Colour* palette = dst->GetPalette();
    for (u32 i = 0; i < boxCount; ++i)
    {
        const ColourBox& box = boxes[i];
        // Uses the middle of the box, rounded down: 10 to 13 gives 11. A box with one colour
        // reproduces it exactly.
        palette[i] = {u8((box.min[0] + box.max[0]) / 2), u8((box.min[1] + box.max[1]) / 2),
                      u8((box.min[2] + box.max[2]) / 2), u8((box.min[3] + box.max[3]) / 2)};
    }
    // Entries past the boxes are cleared rather than left unset.
    for (u32 i = boxCount; i < Image_Palette::PaletteSize; ++i)
        palette[i] = {0, 0, 0, 0};

    for (u32 i = 0; i < count; ++i)
    {
        const Key c = ToKey(src->GetPixels()[i]);
        u32 index = 0;
        // The boxes do not overlap and together hold every source colour, so the first match is
        // the only one.
        for (u32 b = 0; b < boxCount; ++b)
            if (Contains(boxes[b], c))
            {
                index = b;
                break;
            }
        dst->GetPixels()[i] = u8(index);
    }
}

// The converted image belongs to this function and is deleted after use. The destination must
// already be a palette image, or it is left untouched.
void PalettizeImage(const Image* source, Image* destination, u32 maxColours)
{
    Image* pRGBA32 = ConvertImage(IMAGETYPE_RGBA32, source);
    dbAssert(pRGBA32);
    if (!pRGBA32)
        return;
    PalettizeRGBA32(pRGBA32, destination, maxColours);
    delete pRGBA32;
}
} // namespace Palettize
