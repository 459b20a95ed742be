#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctypes.h>

#include <QVector>

#include <cstddef>
#include <functional>

class DcmFileFormat;
class DcmItem;
class DicomObject;
class EncapsulatedFrameMap;
class MethodController;
class PixelDataCacheKey;
class PixelDataHandle;
struct ImagePixelInfo;

// Decoding an object's frames into the pixel-data cache.

namespace DicomUtils {

// A frame's entry holds its stored values (even length) and then, when
// the object has an overlay, the frame's overlay plane. Grey values or
// interleaved RGB, words in the machine's byte order.
//
// Every listed frame (all when the list is empty) decoded into the cache;
// the file is opened at most once. False at the first failure or stop.
// A file found to be another than the one the record's header came from
// has the record let go of it and take the header of the read, and the
// frames are decoded under that header.
bool loadObjectFramesPixdata(DicomObject *object, QVector<int> *frames,
                             DcmFileFormat *fileFormat,
                             MethodController *controller);
// The caller owns the entry's loading phase. Without a file format, a
// multi-frame file's read is kept for its other frames (HeldFileReads).
// Where the read finds another file than the record's header came from,
// the record lets go of the file and takes this read's header, nothing
// is decoded under the handle's key, and headerReadAgain, when given, is
// set: the frame is then to be asked for under the record's new key.
bool loadFramePixelData(PixelDataHandle *handle, int frame, DicomObject *object,
                        DcmFileFormat *fileFormat, bool *headerReadAgain = nullptr);
// An image whose file's syntax no decoder takes (a deflated dataset) is
// refused as its header is read, so that no frame reads the file again
// only to find the same syntax.
void refuseUndecodableSyntax(DicomObject *object, DcmFileFormat *fileFormat);
// Transfer-syntax kinds as transferSyntaxKind() gives them. On failure the
// entry is left without data and nothing stays counted in the pool.
bool decodeFrame(PixelDataHandle *handle, int frame, int transferSyntaxKind,
                 DcmItem *dataset, ImagePixelInfo *info);
// The same with the frame map of the dataset's fragments kept by the
// caller: the frames of one object share a single walk over them. Where
// given, stillRead is asked once the frame is decoded: false (the file
// changed under the read, whose values the decode took from the file)
// leaves the entry empty, unmarked, and fails.
bool decodeFrame(PixelDataHandle *handle, int frame, int transferSyntaxKind,
                 DcmItem *dataset, ImagePixelInfo *info, EncapsulatedFrameMap *map,
                 const std::function<bool()> &stillRead = {});
// Smallest and largest value of a grey frame of 8 or 16 bits allocated.
bool frameValueRange(const void *data, const ImagePixelInfo *info, int *minimum,
                     int *maximum);
// For tests: called as each decode starts (finished false) and ends, on
// the decoding thread, with the entry's key. Null switches it off.
using FrameDecodeObserver = void (*)(const PixelDataCacheKey &key, bool finished);
void setFrameDecodeObserver(FrameDecodeObserver observer);

} // namespace DicomUtils

// The code stream of one JPEG 2000 fragment as OpenJPEG's input.
struct J2kFragmentSource
{
    const Uint8 *data = nullptr;
    size_t length = 0;
    size_t position = 0;
};

// OpenJPEG's read function over a J2kFragmentSource: serves at most the
// fragment's bytes, then reports the end of the stream.
size_t j2kMemoryRead(void *destination, size_t count, void *userData);
