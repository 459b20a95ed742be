#pragma once

#include <QString>

class Series;

// The first image of a layer whose header the reader refused: such a file
// has no place among the sorted slices, so a layer that cannot be sorted is
// told apart from one whose slices disagree.
struct RefusedSliceHeader
{
    // In the layer's own order of images; -1 when every header was read.
    int image = -1;
    // False when the file's header cannot be read at all.
    bool readable = false;
    // The first attribute the reader requires that the header lacks, by its
    // keyword; empty when it lacks none (a value the reader refuses).
    QString missing;
};

RefusedSliceHeader findRefusedSliceHeader(Series *layer);
