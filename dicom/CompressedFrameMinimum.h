#pragma once

#include <QtGlobal>

// The fewest bytes a frame's code stream can have and still hold the whole
// image it declares. The decoders take a cut-off stream and fill the rest of
// the frame: a few hundred bytes then cost a full frame's time and memory.
namespace CompressedFrameMinimum {

enum class Codec { Jpeg, JpegLs, Jpeg2000, Rle };

// The frame as the dataset declares it.
struct Frame
{
    quint32 rows = 0;
    quint32 columns = 0;
    int samplesPerPixel = 0;
    int bitsAllocated = 0;
};

// From the stream's own header where it has one (a JPEG's frame header, a
// JPEG 2000 code stream's tile-part lengths) and the frame: every coding
// the codec allows needs at least that many bytes. 0 where the stream tells
// nothing the bound can rest on (arithmetic coding, a header not found).
quint64 bytesNeeded(Codec codec, const quint8 *stream, quint64 length, const Frame &frame);

} // namespace CompressedFrameMinimum
