#pragma once

#include <QtGlobal>

class SliceList;

// A slice whose file holds fewer pixel bytes than its header declares, found
// from the headers and the Pixel Data element's length alone, before any
// memory is set aside for the volume.
struct ShortPixelData
{
    int slice = -1; // of the list; -1 when every slice's data can hold its pixels
    qint64 held = 0;
    quint64 declared = 0;
};

// Every file is judged once, at its first slice. Encapsulated data, and files
// that cannot be read, are left to the decoder; colour to the volume model.
ShortPixelData findShortPixelData(const SliceList &slices);
