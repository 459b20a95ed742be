#pragma once

#include "DicomFrameAttributes.h"
#include "ImagePixelInfo.h"
#include "PixelDataCache.h"

#include <QString>

#include <mutex>

class DicomWaveform;

// The record of one SOP instance: its identity, a few study-list texts and,
// once the header is read, its pixel description. It never holds pixels: it
// names its decoded frames and waveform in the pixel-data cache and fills a
// missing entry on request. Owned and deleted by its series.
class DicomObject
{
public:
    DicomObject(const QString &sopInstanceUid, int kind);
    ~DicomObject();

    DicomObject(const DicomObject &) = delete;
    DicomObject &operator=(const DicomObject &) = delete;

    // The header reader holds this lock while it fills the description.
    std::recursive_mutex &mutex() const { return m_mutex; }

    QString sopInstanceUid() const;
    QString sopClassUid() const;
    void setSopClassUid(const QString &uid);
    QString transferSyntaxUid() const;
    void setTransferSyntaxUid(const QString &uid);
    QString filePath() const;
    void setFilePath(const QString &path);
    QString imageDate() const;
    void setImageDate(const QString &date);
    QString imageTime() const;
    void setImageTime(const QString &time);
    QString imageNumber() const;
    void setImageNumber(const QString &number);
    int kind() const;
    void setKind(int kind);
    bool isWritten() const;
    void setWritten(bool written);
    bool isLoaded() const;
    void setLoaded(bool loaded);
    // True the first time only: a transfer syntax the decoder refuses is
    // reported once per object, not once per frame.
    bool takeSyntaxRefusalReport();
    // The identity (device, inode, size, change time) of the file whose
    // header could not be read, empty while none was refused: the same file
    // is not read and reported again, a file changed since is.
    QByteArray headerRefusal() const;
    void setHeaderRefusal(const QByteArray &fileIdentity);
    // True once a read of the file found a transfer syntax the decoder
    // refuses: the object's frames then fail without the file being read
    // again, which for a deflated dataset meant inflating it each time.
    bool hasRefusedSyntax() const;
    // Why the header was refused, where the cause is one its viewers name
    // (a frame count beyond the pixel data); empty otherwise.
    QString loadRefusal() const;
    void setLoadRefusal(const QString &text);

    // Read without the lock by callers once the record is loaded: the
    // description no longer changes then.
    ImagePixelInfo &imagePixelInfo();
    const ImagePixelInfo &imagePixelInfo() const;

    float pixelSpacing() const;
    // The spacing between adjacent columns; the row spacing where the file gives one value.
    float pixelSpacingAlongX() const;
    double echoTime() const;
    bool storedValueRange(int &minimum, int &maximum) const;
    double slicePosition() const;

    // Reads the header first when the record is not loaded yet.
    DicomFrameAttributes frameAttributes(int frame);
    // Parallel planes, facing either way; positions are not compared.
    bool hasSameFrameGeometry(const DicomObject *other, int frame, int otherFrame) const;

    // Starts unloaded: only the identity and the study-list texts are copied.
    DicomObject *clone() const;

    PixelDataCacheKey framePixelDataKey(int frame) const;
    PixelDataCacheKey waveformDataKey() const;
    // Null handle when the frame or waveform cannot be decoded.
    PixelDataHandle lockFramePixelData(int frame);
    PixelDataHandle lockWaveformData();

    // Once per process, after the cache is created and before any record
    // reaches it.
    static bool registerCacheTypes();
    static int pixelDataCacheType();
    static int waveformCacheType();

private:
    template <typename Loader>
    PixelDataHandle lockCacheEntry(const PixelDataCacheKey &key, const char *operation,
                                   Loader load);

    mutable std::recursive_mutex m_mutex;
    int m_kind = 0;
    bool m_written = false;
    QString m_filePath;
    const QString m_sopInstanceUid;
    QString m_sopClassUid;
    QString m_transferSyntaxUid;
    QString m_imageDate;
    QString m_imageTime;
    QString m_imageNumber;
    ImagePixelInfo m_pixelInfo;
    bool m_loaded = false;
    bool m_syntaxRefusalReported = false;
    QByteArray m_headerRefusal;
    QString m_loadRefusal;
};

void deleteWaveformData(DicomWaveform *waveform);
