#pragma once

#include <QtGlobal>

class SliceList;

// A slice whose file holds fewer pixel bytes than its header declares, found
// from the headers, the Pixel Data element's length and the file's size
// alone, before any memory is set aside for the volume.
struct ShortPixelData
{
    int slice = -1; // of the list; -1 when every slice's data can hold its pixels
    qint64 held = 0;
    // What the frames need; where the file is cut, what its Pixel Data
    // element declares.
    quint64 declared = 0;
    // The file ends before the Pixel Data's value does (a cut-off copy).
    bool cut = false;
};

// Every file is judged once, at its first slice. Encapsulated data, and files
// that cannot be read, are left to the decoder; colour to the volume model.
ShortPixelData findShortPixelData(const SliceList &slices);
