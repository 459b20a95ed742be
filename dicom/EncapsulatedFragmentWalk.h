#pragma once

#include <QString>
#include <QtGlobal>

// A file's encapsulated Pixel Data walked item by item in the file, from the
// tags and lengths alone: the fragments' contents are never read, so a file
// cut inside a fragment is told from its size before any frame is decoded
// or any memory set aside for it.
struct EncapsulatedFragmentWalk
{
    // False when the file cannot be read, has no Pixel Data, holds it
    // native, or holds items the walk does not know (an item of undefined
    // length, another tag): those are left to the decoder.
    bool walked = false;
    qint64 fileSize = -1;
    // Fragments the file holds whole, before the delimiter, the file's end or
    // the item it ends inside; counted to the end also past fragmentBound.
    qint64 fragments = 0;
    // The most fragments the frames may have, as the decoder bounds them.
    qint64 fragmentBound = 0;
    // The item the file ends inside: 0 for the Basic Offset Table, n for
    // fragment n; -1 when every item ends within the file. itemEnd is where
    // that item would end, as a byte offset in the file.
    qint64 cutItem = -1;
    qint64 itemEnd = -1;
};

// frameCount: the frames the file's header declares, which bounds the
// fragments walked as the decoder bounds them.
EncapsulatedFragmentWalk walkEncapsulatedFragments(const QString &path, int frameCount);
