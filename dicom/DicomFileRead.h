#pragma once

#include "FileIdentity.h"
#include "ParseBoundedInputStream.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class DcmFileFormat;
class HeldDescriptor;

// Where a header read stopped at the Pixel Data: the length the element
// declares and where its value starts in the file; -1 where unknown (no
// Pixel Data, encapsulated data, or for the place, a deflated dataset).
struct DicomPixelDataStart
{
    qint64 length = -1;
    qint64 offset = -1;
};

namespace StackBound {

// What a read may take of a deflated dataset: `bytes` in all (below 0, no
// bound), and beyond them `pixels` for the value of its Pixel Data alone.
struct ByteBudget
{
    ByteBudget(offile_off_t bytes = -1, offile_off_t pixels = 0) : bytes(bytes), pixels(pixels) {}
    offile_off_t bytes;
    offile_off_t pixels;
    // Asked as the parse goes; true stops the read (stoppedCondition()).
    std::function<bool()> stopped;
};

// Reads a file into fileFormat as DcmFileFormat::loadFileUntilTag does (in
// the given read mode), through a bounded stream under the byte budget. With deflatedRefused, a deflated dataset fails the read with
// deflatedCondition() before any of it is inflated. end, when given,
// receives where the read ended. A read the stream stopped (nested too
// deep, inflated past its budget) fails with the stream's own condition.
// The values left in the file are read later through the descriptor the
// read opened, which file, when given, receives (null where none opened).
OFCondition readFile(DcmFileFormat &fileFormat, const OFFilename &path, E_TransferSyntax readTransferSyntax,
                     Uint32 maxReadLength, const DcmTagKey &stopAt, E_FileReadMode readMode, ByteBudget byteBudget,
                     bool deflatedRefused = false, ReadEnd *end = nullptr,
                     std::shared_ptr<HeldDescriptor> *file = nullptr);

} // namespace StackBound

// How the viewer reads its files: the header from the first bytes read at
// once, a whole file through a bounded stream, a deflated dataset never
// inflated past what a header may take.
namespace DicomFileRead {

// Values longer than this stay in the file and are read on first access.
constexpr Uint32 MaxReadLength = 4096;

// How far a read may take a file past its own size: only a deflated dataset
// inflates beyond it, and no header holds this much before its pixels.
constexpr qint64 HeaderInflation = qint64(64) << 20;

// The bytes a header read of the file may take: its size plus
// HeaderInflation, or for a larger file, as many times its size as a real
// deflated header may inflate to, with a margin
// (StackBound::InflatedBytesCredited): a deflated measurement report
// inflates 54 to 1, 10 MB for a file of 189 KB.
qint64 headerBudget(const QString &path);
qint64 headerBudgetOf(qint64 fileSize);

// The most pixel bytes a deflated file's header may declare and have them
// read whole: four times the largest real deflated objects, whole-body
// segmentations of 20 000 binary frames of 512 x 512 (655 MB); a bomb of
// zeros declares 65535 x 65535 (4 GB).
constexpr qint64 MostDeclaredPixels = qint64(2) << 30;

// How many times its size a deflated file's pixels may inflate to where
// its header declares more than MostDeclaredPixels.
constexpr qint64 PixelInflation = 256;

// The bytes a whole read of the file may take: its header budget, and for
// the value of its Pixel Data what its header declares for it (Rows x
// Columns x Samples per Pixel x Bits Allocated / 8 x Number of Frames, made
// even as the value is); past MostDeclaredPixels, at most PixelInflation
// times the file's size. A deflated CT inflates to many times its size, and
// all of that is pixels. Only a deflated dataset's header is read for it; a
// header the read's bounds refuse fails here with their cause, as the whole
// read would.
OFCondition wholeBudget(const QString &path, StackBound::ByteBudget *budget);

// How many elements and items a read of a file of this size may meet: far
// more than the largest headers (60 000 per-frame items take 240 000), and
// one more for each byte of the file, which an undeflated file never
// reaches (each of its elements takes eight bytes or more); a deflated one,
// one more for each byte it inflates to (the stream counts them).
constexpr qint64 ElementAllowance = qint64(1) << 19;
qint64 elementBudget(qint64 fileSize);

// Reads the file up to stopAt (DCM_UndefinedTagKey: all of it). A read that
// stops at the Pixel Data is a header read, under headerBudget. With
// deflatedAsHeader, a whole read of a deflated dataset is read as a header
// instead. start receives the Pixel Data where a header read stopped at it.
// With deflatedRefused, a deflated dataset fails the read with
// StackBound::deflatedCondition() before any of it is inflated.
// identity receives the file's identity as the read began (from the
// descriptor read where the read opens it itself): a file replaced or
// rewritten during the read shows as changed since. file receives the
// descriptor a whole read opened, through which the values it left in the
// file are read (null for a header read).
OFCondition loadUntil(DcmFileFormat *fileFormat, const QString &path, E_TransferSyntax readTransferSyntax,
                      const DcmTagKey &stopAt, bool deflatedAsHeader = false, DicomPixelDataStart *start = nullptr,
                      bool deflatedRefused = false, FileIdentity *identity = nullptr,
                      std::shared_ptr<HeldDescriptor> *file = nullptr);

// For tests: called on the reading thread as each loadUntil has read, before
// its caller looks at what it read. Null switches it off.
using ReadObserver = void (*)(const QString &path);
void setReadObserver(ReadObserver observer);

// The Pixel Data where a read ended at its tag and length.
DicomPixelDataStart pixelDataStart(DcmFileFormat *fileFormat, const StackBound::ReadEnd &end);

} // namespace DicomFileRead
