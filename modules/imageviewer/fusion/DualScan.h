#pragma once

#include "RasterImage.h"

class Series;

// Two sorted series of the same slices, exactly one of them taken with a
// contrast agent: the pair from which bone can be removed.
bool isDualScanPair(Series *first, Series *second);

// The stored value of the minimum bone density in the contrast frame's
// scale, truncated towards zero.
int boneThreshold(const RasterImage &contrast, int density);

// The contrast frame with every pixel above the threshold in both frames
// mirrored below it. The native frame is compared in the contrast frame's
// stored scale: read in its own scale it would fold the wrong pixels when
// the two scans differ in rescale or pixel format.
RasterImage removeDualScanBones(const RasterImage &contrast, const RasterImage &native,
                                int density);
