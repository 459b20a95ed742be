#pragma once

#include <QtGlobal>

// The 64-byte header in front of an RLE Lossless frame: a segment count and
// fifteen segment offsets into the frame's fragment. DCMTK's decoder trusts
// them, so a frame is checked before it is handed over.
namespace RleFrameHeader {

// True when the fragment starts with a header of `expectedSegments` segments
// (samples per pixel times bytes per sample, at most 15) whose offsets lie
// inside the fragment, behind the header, in ascending order.
bool isSound(const quint8 *fragment, quint64 length, int expectedSegments);

} // namespace RleFrameHeader
