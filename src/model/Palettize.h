#pragma once
// Colour quantisation by median cut on the distinct colours: the box with the widest channel range
// is halved at the middle of that range until the palette is full; each box gives its centre.
#include "model/Image.h"

namespace Palettize
{
// Fills the destination palette image with indices and palette; maxColours at most 256.
void PalettizeRGBA32(const Image* source, Image* destination, u32 maxColours);
// The same for any source that ConvertImage turns into RGBA32.
void PalettizeImage(const Image* source, Image* destination, u32 maxColours);
} // namespace Palettize
