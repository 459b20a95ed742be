#pragma once

#include <QString>
#include <QtGlobal>

class DcmElement;
class DcmItem;

// How many frames a dataset's Pixel Data can hold, so that a Number of Frames
// from the file is checked before anything walks it.
namespace DicomFrameCapacity {

// Native data: its length over the frame's size (a frame of no pixels holds
// nothing); encapsulated data: its fragments, as every frame has at least one.
// -1 when the dataset has no Pixel Data.
qint64 framesHeld(DcmItem *dataset, quint64 frameBits);
// The same for the Pixel Data element already found; null for none.
qint64 framesHeldIn(DcmElement *pixelData, quint64 frameBits);

// Native frames of that many bits in a value of that many bytes.
qint64 framesInLength(quint64 bytes, quint64 frameBits);

// Compressed codecs whose decoders take the frame's size from the header
// alone: the memory for a frame is reserved before a byte of it is decoded.
enum class Codec { Jpeg, JpegLs };

// The most bytes a frame of that codec is taken to decode from that many
// compressed bytes: a declared size past it is no image the bytes can hold.
quint64 decodedBytesHeld(Codec codec, quint64 compressedBytes);

// A file's native Pixel Data from its element's header, the value left
// unread: the length the element declares, and how much of it the file
// holds (less where the file ends early). -1 each when the file cannot be
// read, has no Pixel Data, holds it encapsulated or deflated.
struct NativePixelData
{
    qint64 declared = -1;
    qint64 held = -1;
};
NativePixelData nativePixelData(const QString &path);

} // namespace DicomFrameCapacity
