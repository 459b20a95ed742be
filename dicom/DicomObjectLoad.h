#pragma once

#include "DicomFileRead.h"
#include "FileIdentity.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctypes.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/ofstd/ofcond.h>

#include <QByteArray>
#include <QString>

#include <memory>

class DcmFileFormat;
class DcmItem;
class DicomHeaderIndex;
class DicomObject;
class MethodController;
class Series;
struct ImagePixelInfo;

// Reading a file into a DcmFileFormat and filling an object's record from
// its header.

namespace DicomUtils {

// Values longer than the read length (pixel, overlay and waveform data)
// stay in the file and are read on first access, so the file must stay
// readable while the DcmFileFormat lives. Part 10 file or bare dataset is
// detected; pass EXS_Unknown to detect the transfer syntax too.
constexpr Uint32 MaxReadLength = DicomFileRead::MaxReadLength;
// identity, where given, receives the file's identity as the read
// began (DicomFileRead::loadUntil), for the record the read fills.
OFCondition loadFile(DcmFileFormat *fileFormat, const QString &path,
                     E_TransferSyntax readTransferSyntax, FileIdentity *identity = nullptr);
// Where a header read stopped at the Pixel Data (DicomFileRead.h).
using PixelDataStart = DicomPixelDataStart;
// As loadFile, the transfer syntax detected, but parsing stops at the
// Pixel Data: for the attributes that stand before it.
OFCondition loadFileHeader(DcmFileFormat *fileFormat, const QString &path,
                           PixelDataStart *start = nullptr, FileIdentity *identity = nullptr);
// As loadFile, for a read whose pixels are to be decoded: a deflated
// dataset, whose frames no decoder takes, is read as loadFileHeader
// reads it, never inflated whole; its frame count is checked against
// the length its Pixel Data declares. file receives the descriptor the
// read holds its file by (DicomFileRead::loadUntil).
OFCondition loadFileForDecoding(DcmFileFormat *fileFormat, const QString &path,
                                FileIdentity *identity = nullptr,
                                std::shared_ptr<HeldDescriptor> *file = nullptr);
// The given file format, else the object's file loaded into the spare
// one (as loadFileForDecoding does, its identity in identity, its
// descriptor in file); null when loading failed.
DcmFileFormat *openObjectFile(DicomObject *object, DcmFileFormat *given,
                              DcmFileFormat *spare, FileIdentity *identity = nullptr,
                              std::shared_ptr<HeldDescriptor> *file = nullptr);
// Fills the object's pixel description once; true when it was already
// loaded or nothing fatal failed. Serialised on the object's own mutex.
// readIdentity is the file's identity as the dataset's read began; where
// none is known, the file is looked at as the record is filled.
bool loadObject(DicomObject *object, DcmItem *dataset, const FileIdentity &readIdentity = FileIdentity());
// The same from a dataset's index, for a caller that has one.
bool loadObject(DicomObject *object, const DicomHeaderIndex &header,
                const FileIdentity &readIdentity = FileIdentity());
// For tests: called on the reading thread as loadObject has parsed a header,
// before the record takes it. Null switches it off.
using HeaderParseObserver = void (*)(const DicomObject *object);
void setHeaderParseObserver(HeaderParseObserver observer);
// True when the object's file, unchanged, was refused by loadObject
// before: callers need not read it again to be refused again.
bool isHeaderRefused(DicomObject *object);
// Replaces the frame entries from the Per-frame Functional Groups
// Sequence; false, entries untouched, when the sequence is absent.
bool loadPerFrameAttributes(DcmItem *dataset, ImagePixelInfo *info);
// Window values by atoi; true when the width is greater than 0.
bool readWindow(DcmItem *item, float *center, float *width);
// Slope 1 and intercept 0 unless the item carries them; always true.
bool readRescale(DcmItem *item, float *slope, float *intercept);
// The window that covers the frames' own windows, else the stored value
// range, in real-world values.
void computeDefaultWindow(const ImagePixelInfo *info, float *center, float *width);
// The window an object is first shown with; never loads the object.
void defaultWindow(DicomObject *object, float *center, float *width);
bool loadObjectHeader(DicomObject *object, DcmFileFormat *fileFormat, bool fromFile,
                      Series *series);
// Reads the file at most once: the header when needed (or when a series
// is to be filled), then the frames when asked for.
bool loadObjectData(DicomObject *object, bool withPixels, bool allFrames,
                    DcmFileFormat *fileFormat, Series *series,
                    MethodController *controller);
bool loadSeriesHeaders(Series *series, int sequenceKind);

} // namespace DicomUtils
