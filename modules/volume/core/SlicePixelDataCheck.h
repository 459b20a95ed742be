#pragma once

#include <QtGlobal>

class SliceList;

// A slice whose file cannot give the pixels its header declares, found from
// the headers, the Pixel Data element's length or its items' lengths and the
// file's size alone, before any memory is set aside for the volume.
struct SlicePixelDataFault
{
    enum Kind {
        None,
        NoRows,           // a header of 0 rows
        NoColumns,        // a header of 0 columns
        Short,            // native data shorter than the frames need
        Cut,              // the file ends inside its native data
        FragmentCut,      // the file ends inside an item of its encapsulated data
        MissingFragments, // fewer fragments than frames
        TooManyFragments, // more fragments than the decoder takes for the frames
    };
    Kind kind = None;
    int slice = -1; // of the list; -1 when every slice's data can hold its pixels

    // Native data: the bytes the file holds; what the frames need, or where
    // the file is cut, what its Pixel Data element declares.
    qint64 held = 0;
    quint64 declared = 0;

    // Encapsulated data: the file's size, the item it ends inside (0 for
    // the Basic Offset Table, n for fragment n) and where that item would
    // end; the fragments held whole and the frames declared, and the most
    // fragments the decoder takes for one frame.
    qint64 fileSize = 0;
    qint64 item = 0;
    qint64 itemEnd = 0;
    qint64 fragments = 0;
    int frames = 0;
    qint64 fragmentsPerFrameBound = 0;
};

// Every file is judged once, at its first slice. Files that cannot be read,
// and encapsulated items the walk does not know, are left to the decoder;
// colour to the volume model.
SlicePixelDataFault findSlicePixelDataFault(const SliceList &slices);
