/*
 * Turns one picture in memory into another: a different pixel layout, half the size, or any other
 * size. ConvertImage copies images of the same type and otherwise chooses its route by the target
 * type. The mip functions share the 2 x 2 mean in Average, while RescaleImage runs two filter
 * passes with weights from Contributors. New images belong to the caller, a null return means that
 * nothing was converted, and no state is kept between calls.
 */
#include "model/ImageConvert.h"

#include "model/Palettize.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using MathPrim::Colour;

// Channels are summed as int, at most 4 x 255 = 1020, so nothing overflows before the shift. The
// remainder is dropped: 0, 0, 255 and 255 give 510 >> 2 = 127.
Colour Average(const Colour& a, const Colour& b, const Colour& c, const Colour& d)
{
    return {u8((a.b + b.b + c.b + d.b) >> 2), u8((a.g + b.g + c.g + d.g) >> 2),
            u8((a.r + b.r + c.r + d.r) >> 2), u8((a.a + b.a + c.a + d.a) >> 2)};
}

// Writes the 2 x 2 averages of src (w x h, both even) row by row into dst; dst may be src.
void HalveRGBA32(const Colour* src, Colour* dst, u32 w, u32 h)
{
    const u32 hw = w / 2, hh = h / 2;
    for (u32 y = 0; y < hh; ++y)
    {
        const Colour* row0 = src + size_t(2 * y) * w;
        const Colour* row1 = row0 + w;
        // Working in place is possible because a write never gets ahead of the reads: target y *
        // hw + x is at or before source 2 * y * w + 2 * x. With w = 4, the first pixel of row 1
        // goes to index 2 after indices 8, 9, 12 and 13 were read.
        for (u32 x = 0; x < hw; ++x)
            dst[size_t(y) * hw + x] = Average(row0[2 * x], row0[2 * x + 1], row1[2 * x], row1[2 * x + 1]);
    }
}

template <class T> T* MakeLike(const Image* src)
{
    T* image = new T;
    image->Create(src->GetWidth(), src->GetHeight(), true);
    return image;
}

// Sources without alpha become opaque. An RGBA32 source does not arrive here, because ConvertImage
// has already copied it as a same-type image; block images end in the default case.
Image* ToRGBA32(const Image* src)
{
    const u32 count = src->GetWidth() * src->GetHeight();
    switch (src->GetImageType())
    {
    case IMAGETYPE_8BIT:
    {
        auto* out = MakeLike<Image_RGBA32>(src);
        const u8* grey = static_cast<const Image_8Bit*>(src)->GetPixels();
        for (u32 i = 0; i < count; ++i)
            out->GetPixels()[i] = {grey[i], grey[i], grey[i], 255};
        return out;
    }
    case IMAGETYPE_PALETTE:
    {
        auto* out = MakeLike<Image_RGBA32>(src);
        const auto* pal = static_cast<const Image_Palette*>(src);
        for (u32 i = 0; i < count; ++i)
            out->GetPixels()[i] = pal->GetPalette()[pal->GetPixels()[i]];
        return out;
    }
    case IMAGETYPE_RGB888:
    {
        auto* out = MakeLike<Image_RGBA32>(src);
        const Colour_RGB888* in = static_cast<const Image_RGB888*>(src)->GetPixels();
        for (u32 i = 0; i < count; ++i)
            out->GetPixels()[i] = {in[i].b, in[i].g, in[i].r, 255};
        return out;
    }
    case IMAGETYPE_RGB565:
    case IMAGETYPE_RGBA5551:
    case IMAGETYPE_RGBA4444:
        dbFatal("TBD");
        return nullptr;
    default:
        dbFatal("Conversion not handled");
        return nullptr;
    }
}
} // namespace

Image* ConvertImage(u32 targetType, const Image* srcImage)
{
    dbAssert(srcImage);
    if (!srcImage)
        return nullptr;
    const u32 srcType = srcImage->GetImageType();
    // Palette images are kept out of this branch, since copying the pixel data alone would lose
    // their colours; the IMAGETYPE_PALETTE case below copies both parts.
    if (srcType == targetType && targetType != IMAGETYPE_PALETTE)
    {
        if (IsBlockImageType(targetType))
        {
            // Every level of a block image, so that the copy is whole.
            Image* copy = CreateImage(targetType);
            copy->SetMipMapCount(srcImage->GetMipMaps());
            copy->Create(srcImage->GetWidth(), srcImage->GetHeight(), true);
            for (u32 level = 0; level < copy->GetMipMaps(); ++level)
                memcpy(copy->GetLevelData(level), srcImage->GetLevelData(level), copy->GetLevelSize(level));
            u32 sw, sh;
            // The source size can differ from the width and height, as when mip levels were
            // dropped on loading, so it is carried over separately.
            srcImage->GetSourceSize(sw, sh);
            copy->SetSourceSize(sw, sh);
            return copy;
        }
        Image* copy = CreateImage(targetType);
        if (!copy)
            return nullptr;
        copy->Create(srcImage->GetWidth(), srcImage->GetHeight(), true);
        if (copy->GetDataSize())
            memcpy(copy->GetData(), srcImage->GetData(), copy->GetDataSize());
        return copy;
    }
    const u32 count = srcImage->GetWidth() * srcImage->GetHeight();
    switch (targetType)
    {
    case IMAGETYPE_RGBA32:
        return ToRGBA32(srcImage);
    case IMAGETYPE_8BIT:
    {
        // Only the indices are taken, as raw bytes: index 7 becomes the value 7, whatever colour
        // entry 7 holds.
        if (srcType != IMAGETYPE_PALETTE)
            return nullptr;
        auto* out = MakeLike<Image_8Bit>(srcImage);
        if (count)
            memcpy(out->GetPixels(), srcImage->GetData(), count);
        return out;
    }
    case IMAGETYPE_PALETTE:
    {
        if (srcType == IMAGETYPE_RGBA32)
        {
            auto* out = new Image_Palette;
            Palettize::PalettizeRGBA32(srcImage, out, 256);
            return out;
        }
        if (srcType == IMAGETYPE_RGB888)
        {
            auto* out = new Image_Palette;
            Palettize::PalettizeImage(srcImage, out, 256);
            return out;
        }
        if (srcType == IMAGETYPE_PALETTE)
        {
            auto* out = MakeLike<Image_Palette>(srcImage);
            out->Blt(srcImage, 0, 0, 0, 0);
            memcpy(out->GetPalette(), static_cast<const Image_Palette*>(srcImage)->GetPalette(),
                   sizeof(Colour) * Image_Palette::PaletteSize);
            return out;
        }
        return nullptr;
    }
    case IMAGETYPE_RGBA4444:
    {
        if (srcType != IMAGETYPE_RGBA32)
            break;
        auto* out = MakeLike<Image_RGBA4444>(srcImage);
        const Colour* in = static_cast<const Image_RGBA32*>(srcImage)->GetPixels();
        for (u32 i = 0; i < count; ++i)
            out->GetPixels()[i] = Image_RGBA4444::Pixel::Pack(in[i].r, in[i].g, in[i].b, in[i].a);
        return out;
    }
    case IMAGETYPE_RGB888:
    {
        if (srcType != IMAGETYPE_RGBA32)
            break;
        auto* out = MakeLike<Image_RGB888>(srcImage);
        const Colour* in = static_cast<const Image_RGBA32*>(srcImage)->GetPixels();
        for (u32 i = 0; i < count; ++i)
            out->GetPixels()[i] = {in[i].r, in[i].g, in[i].b};
        return out;
    }
    default:
        break;
    }
    dbFatal("Conversion not handled");
    return nullptr;
}

// Odd sides are refused rather than rounded, so a chain stops once a side is 1. A side of 0 counts
// as even.
Image* CreateMipMap(const Image* srcImage)
{
    dbAssert(srcImage);
    if (!srcImage)
        return nullptr;
    const u32 w = srcImage->GetWidth(), h = srcImage->GetHeight();
    if ((w & 1) || (h & 1))
    {
        dbFatal("CreateMipMap only handles images with even width & height");
        return nullptr;
    }
    if (srcImage->GetImageType() == IMAGETYPE_RGBA32)
    {
        auto* out = new Image_RGBA32;
        out->Create(w / 2, h / 2, true);
        if (out->GetPixelCount())
            HalveRGBA32(static_cast<const Image_RGBA32*>(srcImage)->GetPixels(), out->GetPixels(), w, h);
        return out;
    }
    if (srcImage->GetImageType() == IMAGETYPE_PALETTE)
    {
        const auto* src = static_cast<const Image_Palette*>(srcImage);
        auto* out = new Image_Palette;
        out->Create(w / 2, h / 2, true);
        const Colour* pal = src->GetPalette();
        memcpy(out->GetPalette(), pal, sizeof(Colour) * Image_Palette::PaletteSize);
        const u8* in = src->GetPixels();
        for (u32 y = 0; y < h / 2; ++y)
            for (u32 x = 0; x < w / 2; ++x)
            {
                const u8* r0 = in + size_t(2 * y) * w + 2 * x;
                // The mean is taken over colours, as a mean of indices would be meaningless; r0[w]
                // is the pixel one row below. The palette stays the same, so the nearest entry has
                // to stand in for the mean.
                const Colour avg = Average(pal[r0[0]], pal[r0[1]], pal[r0[w]], pal[r0[w + 1]]);
                // The start value is above the largest possible distance, 4 x 255 x 255 = 260100,
                // so an entry is always found. The strict comparison keeps the lowest index on a
                // tie, and alpha weighs as much as a colour channel.
                u32 best = 1000000, bestIndex = 0;
                for (u32 i = 0; i < Image_Palette::PaletteSize; ++i)
                {
                    const int db = pal[i].b - avg.b, dg = pal[i].g - avg.g, dr = pal[i].r - avg.r,
                              da = pal[i].a - avg.a;
                    const u32 d = u32(db * db + dg * dg + dr * dr + da * da);
                    if (d < best)
                    {
                        best = d;
                        bestIndex = i;
                    }
                }
                out->GetPixels()[size_t(y) * (w / 2) + x] = u8(bestIndex);
            }
        return out;
    }
    dbTrace("CreateMipMap: Unsupported image type (only supports 32bit or paletted textures)");
    return nullptr;
}

void CreateMipMapInPlace(Image* srcImage)
{
    dbAssert(srcImage);
    if (!srcImage)
        return;
    if (srcImage->GetImageType() != IMAGETYPE_RGBA32)
    {
        dbFatal("CreateMipMap only handles IMAGETYPE_RGBA32");
        return;
    }
    const u32 w = srcImage->GetWidth(), h = srcImage->GetHeight();
    if ((w & 1) || (h & 1))
    {
        dbFatal("CreateMipMap only handles images with even width & height");
        return;
    }
    auto* image = static_cast<Image_RGBA32*>(srcImage);
    if (image->GetPixels())
        HalveRGBA32(image->GetPixels(), image->GetPixels(), w, h);
    // The sides change only after the halving, which needs the old ones. A 4 x 4 image of 64 bytes
    // ends as 2 x 2 with a data size of 16.
    image->SetSize(w / 2, h / 2);
    image->SetSourceSize(w / 2, h / 2);
    image->SetDataSize((w / 2) * (h / 2) * 4);
}

namespace
{
// A quadratic bell, never negative and zero from 1.5 on. Its pieces meet at 0.5, where both give
// 0.5, and weights one step apart sum to 1, such as 0.125 + 0.75 + 0.125.
double Bell(double t)
{
    const double x = std::fabs(t);
    if (x < 0.5)
        return 0.75 - x * x;
    if (x < 1.5)
        return 0.5 * (x - 1.5) * (x - 1.5);
    return 0.0;
}

// One source pixel's share in a target pixel; the index counts along the filtered axis, and Filter
// multiplies it by the stride.
struct Contributor
{
    u32 index;
    double weight;
};

std::vector<std::vector<Contributor>> Contributors(u32 n, u32 m)
{
    std::vector<std::vector<Contributor>> lists(m);
    const double scale = double(m) / double(n);
    // Positions past an edge are folded back inside: with n = 4, -1 becomes 1 and 4 becomes 3. A
    // pixel may thus be listed twice, and Filter simply adds both shares.
    const auto mirror = [n](long j) -> u32
    {
        if (j < 0)
            j = -j;
        if (j >= long(n))
            j = 2 * long(n) - j - 1;
        // Mirroring can only leave the range for sources narrower than the filter's reach.
        return u32(std::clamp(j, 0L, long(n) - 1));
    };
    for (u32 i = 0; i < m; ++i)
    {
        const double centre = i / scale;
        // Enlarging keeps the bell at 1.5 source pixels to each side. Equal sizes also come here,
        // with weights 0.125, 0.75 and 0.125, so even a 1:1 rescale softens the picture.
        if (scale >= 1.0)
        {
            for (long j = long(std::ceil(centre - 1.5)); j <= long(std::floor(centre + 1.5)); ++j)
                lists[i].push_back({mirror(j), Bell(centre - double(j))});
        }
        else
        {
            // Shrinking widens the bell by f so that no source pixel is passed over, and divides
            // by f to keep the sum near 1. For n = 4 and m = 2, target 1 has centre 2 and reach 3,
            // with weights 0.375 at 2, 0.25 at 1 and 3, and 0.0625 at 0 and 4.
            const double reach = 1.5 / scale, f = 1.0 / scale;
            for (long j = long(std::ceil(centre - reach)); j <= long(std::floor(centre + reach)); ++j)
                lists[i].push_back({mirror(j), Bell((centre - double(j)) / f) / f});
        }
    }
    return lists;
}

Colour Filter(const std::vector<Contributor>& list, const Colour* src, size_t stride)
{
    double b = 0, g = 0, r = 0, a = 0;
    for (const Contributor& c : list)
    {
        const Colour& p = src[c.index * stride];
        b += p.b * c.weight;
        g += p.g * c.weight;
        r += p.r * c.weight;
        a += p.a * c.weight;
    }
    // The weights may sum to slightly more than 1, and a value past 255 does not fit a u8. No
    // lower limit is needed, as no weight is negative. Fractions are cut off, not rounded.
    const auto clamp = [](double v) { return u8(v > 255.0 ? 255.0 : v); };
    return {clamp(b), clamp(g), clamp(r), clamp(a)};
}
} // namespace

bool RescaleImage(const Image* srcImage, Image* dstImage)
{
    if (!srcImage || !dstImage || srcImage->GetImageType() != IMAGETYPE_RGBA32 ||
        dstImage->GetImageType() != IMAGETYPE_RGBA32)
    {
        dbFatal("Rescale not handled");
        return false;
    }
    const auto* src = static_cast<const Image_RGBA32*>(srcImage);
    auto* dst = static_cast<Image_RGBA32*>(dstImage);
    const u32 sw = src->GetWidth(), sh = src->GetHeight(), dw = dst->GetWidth(), dh = dst->GetHeight();
    // An empty side counts as success and leaves the destination as it was; Contributors needs
    // both of its counts above 0.
    if (sw == 0 || sh == 0 || dw == 0 || dh == 0)
        return true;
    // The first pass filters across into temp, at target width and source height; the second
    // filters down its columns, stepping dw pixels at a time. Weights depend only on the column or
    // row, so each list is built once.
    Image_RGBA32 temp;
    temp.Create(dw, sh, true);
    const auto columns = Contributors(sw, dw);
    for (u32 y = 0; y < sh; ++y)
    {
        const Colour* row = src->GetPixels() + size_t(y) * sw;
        Colour* out = temp.GetPixels() + size_t(y) * dw;
        for (u32 x = 0; x < dw; ++x)
            out[x] = Filter(columns[x], row, 1);
    }
    const auto rows = Contributors(sh, dh);
    for (u32 x = 0; x < dw; ++x)
        for (u32 y = 0; y < dh; ++y)
            dst->GetPixels()[size_t(y) * dw + x] = Filter(rows[y], temp.GetPixels() + x, dw);
    return true;
}
