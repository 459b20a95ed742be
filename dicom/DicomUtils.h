#pragma once

#include <QObject>
#include <QString>

class DcmFileFormat;
class DicomObject;
class MethodController;
class PixelDataHandle;
class Series;

// Static DICOM helpers of the data model. A QObject only so that its texts
// translate in the "DicomUtils" context; never instantiated.
class DicomUtils : public QObject
{
    Q_OBJECT

public:
    DicomUtils() = delete;

    // Object kinds: 0 not handled, 1 image, 2 key object selection document,
    // 3 presentation state, 4 structured report or radiotherapy object,
    // 5 waveform.
    static int objectKindBySopClass(const QString &sopClassUid);
    static int objectKindByModality(const QString &modality);

    // Decoder routes: 0 not decodable, 1 native, 2 JPEG / JPEG-LS,
    // 3 JPEG 2000, 4 RLE.
    static int transferSyntaxKind(const QString &transferSyntaxUid);

    // Display forms of stored DICOM texts.
    static QString formatDate(const QString &date);
    static QString formatTime(const QString &time);
    static QString formatPersonName(const QString &name);

    // Lazy loaders the per-instance record calls.
    static bool loadObjectData(DicomObject *object, bool withPixels, bool allFrames,
                               DcmFileFormat *fileFormat, Series *series,
                               MethodController *controller);
    static bool loadFramePixelData(PixelDataHandle *handle, int frame, DicomObject *object,
                                   DcmFileFormat *fileFormat);
    static bool loadWaveformData(PixelDataHandle *handle, DicomObject *object,
                                 DcmFileFormat *fileFormat);
};
