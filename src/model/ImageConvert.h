#pragma once
// Conversion between image types, halving into the next mip level (as a new image or in place)
// and the bell-filter rescale of RGBA32 images.
#include "model/Image.h"

// A new image of the target type at the source's size, or null; the caller owns it.
Image* ConvertImage(u32 targetType, const Image* srcImage);
// A new image of half the source's size holding its next mip level (RGBA32 and palette images).
Image* CreateMipMap(const Image* srcImage);
// Replaces an RGBA32 image's pixels by its next mip level, in the same array.
void CreateMipMapInPlace(Image* srcImage);
// Resamples the source into the destination at the destination's size; both RGBA32.
bool RescaleImage(const Image* srcImage, Image* dstImage);
