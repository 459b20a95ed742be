#pragma once

#include "DicomFrameAttributes.h"
#include "FileIdentity.h"
#include "ImagePixelInfo.h"
#include "PixelDataCache.h"

#include <QString>

#include <atomic>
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

    // The header reader parses without this lock and holds it only to swap
    // the description in.
    std::recursive_mutex &mutex() const { return m_mutex; }
    // Held by the one thread that reads the record's header, so that others
    // asking at once wait for its read instead of parsing the file again;
    // never taken under mutex().
    std::recursive_mutex &headerReadMutex() const { return m_headerReadMutex; }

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
    // readIdentity is the file's identity as the header's read began
    // (DicomFileRead::loadUntil); where none is given, the file is looked at
    // now.
    void setLoaded(bool loaded, const FileIdentity &readIdentity = FileIdentity());
    // The record of a refused file: reads of the object's file fail without
    // reading it again (a deflated dataset would be inflated each time) while
    // the file is the one refused, told by its FileIdentity; a file rewritten
    // or replaced since is read again.
    // Records the file as it is now, with the cause where it is one its
    // viewers name; false when that file was already on record with that
    // cause, which was then reported already.
    bool refuseFile(const QString &cause = QString());
    // True while the object's file is the one on record; the file is looked
    // at only where a refusal is.
    bool isFileRefused() const;
    void clearRefusal();
    // The cause on record (a frame count beyond the pixel data, say); empty
    // where none was named or nothing is refused.
    QString loadRefusal() const;
    // What a save that did not finish left beside the object's file
    // (KeptOriginals::note): looked for once while the file stays the same,
    // as views ask on every repaint.
    QString keptOriginalNote() const;

    // Lets go of everything read from the object's file (a save rewrote
    // it): the header's record, the decoded frames and waveform, a read kept
    // for its frames and any refusal. The next request reads the file as it
    // is now, under keys of its own, so a frame another thread still holds
    // is never given out again.
    void forgetFile();
    // The same, taking at once the header `readAgain` read of the file since
    // (a record of the same file, read with no lock of this one held): no
    // reader finds this record unread between, and none waits for the read.
    // `readAgain` keeps the description let go of, to be freed by its owner.
    void forgetFile(DicomObject &readAgain);
    // Whether the file is no longer the one the header was read from (its
    // FileIdentity changed); false where nothing was read.
    bool fileChangedSinceRead() const;
    // The identity of the file the record was last read from: the scan's
    // read, or a read of the header since (a save's, or another program's
    // change found). Null where no file of it was read (a DICOMDIR's
    // record, or one whose path was changed since). Kept by clone(): what
    // is done later with the file by its path (the export's copy) is done
    // only to that file.
    FileIdentity listedIdentity() const;
    void setListedIdentity(const FileIdentity &identity);

    // Read by callers under the record's lock, or once loaded on the thread
    // that may let go of the file (the GUI thread): forgetFile resets it.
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

    // Frames and the waveform are cached under the record and the times its
    // file was let go of (a save, or its FileIdentity found changed since
    // the header's read), never under the instance's UID: two files holding
    // the same instance (a study and an edited copy, two media of one study)
    // each show their own pixels.
    PixelDataCacheKey framePixelDataKey(int frame) const;
    // The key of a frame decoded from a read of the file's given generation.
    PixelDataCacheKey framePixelDataKey(int frame, int generation) const;
    // What the record's cached data are known by: the record, never reused
    // within the process, and the times its file was let go of. Read without
    // the record's lock.
    quint64 recordId() const { return m_recordId; }
    int fileGeneration() const { return m_fileGeneration.load(std::memory_order_acquire); }

    // A read of the record's file as its frames' loads know it: the times
    // the file had been let go of as the read began, which its frames are
    // cached under, and the file's identity then (null where unknown).
    struct FileRead
    {
        int generation = 0;
        FileIdentity identity;
    };
    // The generation now and the identity the header on record was read
    // with; taken under the record's lock, with the description.
    FileRead fileRead() const;
    // True while the file is still the one of that read: not let go of
    // since, and where its identity is known, neither rewritten nor replaced.
    bool isFileOf(const FileRead &read) const;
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
    void forgetRead(DicomObject *readAgain);
    template <typename Loader>
    PixelDataHandle lockCacheEntry(const PixelDataCacheKey &key, const char *operation,
                                   Loader load);

    mutable std::recursive_mutex m_mutex;
    mutable std::recursive_mutex m_headerReadMutex;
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
    struct FileRefusal
    {
        FileIdentity fileIdentity;
        QString cause;
    };
    FileRefusal m_refusal;
    struct KeptOriginalMemo
    {
        bool looked = false;
        FileIdentity fileIdentity;
        QString note;
    };
    mutable KeptOriginalMemo m_keptOriginal;
    // The file's identity as the header was read; null while not loaded.
    FileIdentity m_readIdentity;
    FileIdentity m_listedIdentity;
    const quint64 m_recordId;
    // Counts the times the file was let go of: part of every cache key, so
    // that what was decoded from the file before is never found again.
    // Changed under the record's lock.
    std::atomic<int> m_fileGeneration{0};
};

void deleteWaveformData(DicomWaveform *waveform);
