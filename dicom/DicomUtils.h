#pragma once

#include "DicomFileRead.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctypes.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/ofstd/ofcond.h>

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class DcmFileFormat;
class DicomDirInterface;
class DcmItem;
class DicomHeaderIndex;
class DicomObject;
class DicomWaveform;
class EncapsulatedFrameMap;
struct FolderFile;
class MethodController;
class PixelDataCacheKey;
class PixelDataHandle;
class QFileInfo;
class QImage;
class QTextCodec;
struct RealLocation;
class Series;
class Study;
class StudyCollection;
struct ImagePixelInfo;

// Static DICOM helpers of the data model. A QObject only so that its texts
// translate in the "DicomUtils" context; never instantiated, no state. Every
// operation works on a DcmFileFormat of its caller's or its own stack, so no
// DCMTK object is shared between threads.
//
// Grouped by role; each group lives in its own source file (named after it).
class DicomUtils : public QObject
{
    Q_OBJECT

public:
    DicomUtils() = delete;

    // --- Object kinds and transfer syntaxes (DicomUtilsTables.cpp) --------
    // Object kinds: 0 not handled, 1 image, 2 key object selection document,
    // 3 presentation state, 4 structured report or radiotherapy object,
    // 5 waveform.
    static int objectKindBySopClass(const QString &sopClassUid);
    static int objectKindByModality(const QString &modality);

    // Decoder routes: 0 not decodable, 1 native, 2 JPEG / JPEG-LS,
    // 3 JPEG 2000, 4 RLE.
    static int transferSyntaxKind(const QString &transferSyntaxUid);

    // --- Display forms of stored texts (DicomUtilsFormat.cpp) -------------
    static QString formatDate(const QString &date);
    static QString formatTime(const QString &time);
    static QString formatPersonName(const QString &name);

    // --- Files and headers (DicomUtils.cpp) -------------------------------
    // Values longer than the read length (pixel, overlay and waveform data)
    // stay in the file and are read on first access, so the file must stay
    // readable while the DcmFileFormat lives. Part 10 file or bare dataset is
    // detected; pass EXS_Unknown to detect the transfer syntax too.
    static constexpr Uint32 MaxReadLength = DicomFileRead::MaxReadLength;
    // identity, where given, receives the file's identity as the read
    // began (DicomFileRead::loadUntil), for the record the read fills.
    static OFCondition loadFile(DcmFileFormat *fileFormat, const QString &path,
                                E_TransferSyntax readTransferSyntax, FileIdentity *identity = nullptr);
    // Where a header read stopped at the Pixel Data (DicomFileRead.h).
    using PixelDataStart = DicomPixelDataStart;
    // As loadFile, the transfer syntax detected, but parsing stops at the
    // Pixel Data: for the attributes that stand before it.
    static OFCondition loadFileHeader(DcmFileFormat *fileFormat, const QString &path,
                                      PixelDataStart *start = nullptr, FileIdentity *identity = nullptr);
    // As loadFile, for a read whose pixels are to be decoded: a deflated
    // dataset, whose frames no decoder takes, is read as loadFileHeader
    // reads it, never inflated whole; its frame count is checked against
    // the length its Pixel Data declares. file receives the descriptor the
    // read holds its file by (DicomFileRead::loadUntil).
    static OFCondition loadFileForDecoding(DcmFileFormat *fileFormat, const QString &path,
                                           FileIdentity *identity = nullptr,
                                           std::shared_ptr<HeldDescriptor> *file = nullptr);
    // The given file format, else the object's file loaded into the spare
    // one (as loadFileForDecoding does, its identity in identity, its
    // descriptor in file); null when loading failed.
    static DcmFileFormat *openObjectFile(DicomObject *object, DcmFileFormat *given,
                                         DcmFileFormat *spare, FileIdentity *identity = nullptr,
                                         std::shared_ptr<HeldDescriptor> *file = nullptr);
    // Fills the object's pixel description once; true when it was already
    // loaded or nothing fatal failed. Serialised on the object's own mutex.
    // readIdentity is the file's identity as the dataset's read began; where
    // none is known, the file is looked at as the record is filled.
    static bool loadObject(DicomObject *object, DcmItem *dataset, const FileIdentity &readIdentity = FileIdentity());
    // The same from a dataset's index, for a caller that has one.
    static bool loadObject(DicomObject *object, const DicomHeaderIndex &header,
                           const FileIdentity &readIdentity = FileIdentity());
    // True when the object's file, unchanged, was refused by loadObject
    // before: callers need not read it again to be refused again.
    static bool isHeaderRefused(DicomObject *object);
    // Replaces the frame entries from the Per-frame Functional Groups
    // Sequence; false, entries untouched, when the sequence is absent.
    static bool loadPerFrameAttributes(DcmItem *dataset, ImagePixelInfo *info);
    // Window values by atoi; true when the width is greater than 0.
    static bool readWindow(DcmItem *item, float *center, float *width);
    // Slope 1 and intercept 0 unless the item carries them; always true.
    static bool readRescale(DcmItem *item, float *slope, float *intercept);
    // The window that covers the frames' own windows, else the stored value
    // range, in real-world values.
    static void computeDefaultWindow(const ImagePixelInfo *info, float *center, float *width);
    // The window an object is first shown with; never loads the object.
    static void defaultWindow(DicomObject *object, float *center, float *width);
    static bool loadObjectHeader(DicomObject *object, DcmFileFormat *fileFormat, bool fromFile,
                                 Series *series);
    // Reads the file at most once: the header when needed (or when a series
    // is to be filled), then the frames when asked for.
    static bool loadObjectData(DicomObject *object, bool withPixels, bool allFrames,
                               DcmFileFormat *fileFormat, Series *series,
                               MethodController *controller);
    static bool loadSeriesHeaders(Series *series, int sequenceKind);

    // --- Study and series attributes, folder files (DicomUtilsAttributes.cpp)
    // Never null: the locale's codec when the term names none Qt knows.
    static QTextCodec *codecForCharacterSet(const char *term);
    static QString utf8CharacterSet();
    // Only empty fields are filled; a null codec is chosen from the dataset.
    static void fillStudyAttributes(DcmItem *dataset, Study *study, QTextCodec *codec);
    // Every study field from the file's header, replacing what the study
    // held (a file rewritten by the tag editor); false when it cannot be read.
    static bool rereadStudyAttributes(const QString &path, Study *study);
    // The description of a plain series is rewritten by every call.
    static void fillSeriesAttributes(DcmItem *dataset, Series *series, QTextCodec *codec);
    // True when the file became an object of the collection. Files that are
    // not DICOM or lack a UID are skipped silently.
    static bool addFolderFileToCollection(const QString &path, StudyCollection *collection);
    // The two halves of the above, so that a scan can read files on several
    // threads and add them in order on one: the file as a scan needs it (its
    // header, or all of it where the header is not enough, with its texts and
    // object read), null for a file that cannot become an object; then the
    // file added to the collection.
    static std::unique_ptr<FolderFile> readFolderFile(const QString &path);
    static bool addFolderFileToCollection(FolderFile *file, StudyCollection *collection);
    // The last four path components with "\" separators, as the XML study
    // index stores them; empty when the path has fewer.
    static QString mediaPathTail(const QString &path);

    // --- Study lists from a DICOMDIR and from a folder scan ---------------
    // (DicomDirReader.cpp, DicomFolderScan.cpp)
    // Studies, series and records of the folder's DICOMDIR, taken from the
    // directory records alone: no image file is opened. Merges into what the
    // collection holds. False when the DICOMDIR cannot be read or has no
    // record sequence, a record is not a directory record, or on a stop.
    // Records that stand outside the patient, study and series hierarchy
    // (passed over, or never reached by the walk) are counted into
    // skippedRecords when given, and logged.
    static bool createStudyListByDicomDir(const QString &folder, StudyCollection *collection,
                                          MethodController *controller, int *skippedRecords = nullptr);
    // Every regular file below the folder, each read and added; false only
    // when the folder is missing or on a stop. Files that became no object
    // (not DICOM, unreadable, without meta header or UIDs; a DICOMDIR is no
    // such file) are counted into skippedFiles when given, and logged. Each
    // file, read or not, beside which an unfinished save kept its original
    // is logged with the copy, and given in keptOriginals as
    // "<file>: <note>".
    static bool createStudyListByFolder(const QString &folder, StudyCollection *collection,
                                        MethodController *controller,
                                        int *skippedFiles = nullptr, QStringList *keptOriginals = nullptr);
    // Depth first, a folder's files before its subfolders, each by name
    // ignoring case; hidden entries included, links and special files not.
    static void listFilesRecursively(const QString &folder, QList<QFileInfo> *files,
                                     MethodController *controller);

    // --- Unique identifiers (DicomUids.cpp) -------------------------------
    static QString createInstanceUid();
    static QString createSeriesUid();
    static QString createStudyUid();

    // --- Writing (DicomWriter.cpp) ----------------------------------------
    // A complete Part 10 file with recalculated group lengths; EXS_Unknown
    // keeps the dataset's transfer syntax. A replaced file keeps its owner,
    // group, mode, ACL, extended attributes and hard links and loses no byte
    // when the save fails; a new one gets 0666 less the umask. No file but
    // the save's own temporaries is removed. A refusal's text names the
    // failing call's cause. Nothing is logged.
    static OFCondition saveFile(DcmFileFormat *fileFormat, const QString &path,
                                E_TransferSyntax writeTransferSyntax,
                                E_EncodingType encodingType);

    // --- Frame decoding (DicomFrameDecoder.cpp) ----------------------------
    // A frame's entry holds its stored values (even length) and then, when
    // the object has an overlay, the frame's overlay plane. Grey values or
    // interleaved RGB, words in the machine's byte order.
    //
    // Every listed frame (all when the list is empty) decoded into the cache;
    // the file is opened at most once. False at the first failure or stop.
    // A file found to be another than the one the record's header came from
    // has the record let go of it and take the header of the read, and the
    // frames are decoded under that header.
    static bool loadObjectFramesPixdata(DicomObject *object, QVector<int> *frames,
                                        DcmFileFormat *fileFormat,
                                        MethodController *controller);
    // The caller owns the entry's loading phase. Without a file format, a
    // multi-frame file's read is kept for its other frames (HeldFileReads).
    // Where the read finds another file than the record's header came from,
    // the record lets go of the file and takes this read's header, nothing
    // is decoded under the handle's key, and headerReadAgain, when given, is
    // set: the frame is then to be asked for under the record's new key.
    static bool loadFramePixelData(PixelDataHandle *handle, int frame, DicomObject *object,
                                   DcmFileFormat *fileFormat, bool *headerReadAgain = nullptr);
    // An image whose file's syntax no decoder takes (a deflated dataset) is
    // refused as its header is read, so that no frame reads the file again
    // only to find the same syntax.
    static void refuseUndecodableSyntax(DicomObject *object, DcmFileFormat *fileFormat);
    // Transfer-syntax kinds as transferSyntaxKind() gives them. On failure the
    // entry is left without data and nothing stays counted in the pool.
    static bool decodeFrame(PixelDataHandle *handle, int frame, int transferSyntaxKind,
                            DcmItem *dataset, ImagePixelInfo *info);
    // The same with the frame map of the dataset's fragments kept by the
    // caller: the frames of one object share a single walk over them. Where
    // given, stillRead is asked once the frame is decoded: false (the file
    // changed under the read, whose values the decode took from the file)
    // leaves the entry empty, unmarked, and fails.
    static bool decodeFrame(PixelDataHandle *handle, int frame, int transferSyntaxKind,
                            DcmItem *dataset, ImagePixelInfo *info, EncapsulatedFrameMap *map,
                            const std::function<bool()> &stillRead = {});
    // Smallest and largest value of a grey frame of 8 or 16 bits allocated.
    static bool frameValueRange(const void *data, const ImagePixelInfo *info, int *minimum,
                                int *maximum);
    // For tests: called as each decode starts (finished false) and ends, on
    // the decoding thread, with the entry's key. Null switches it off.
    using FrameDecodeObserver = void (*)(const PixelDataCacheKey &key, bool finished);
    static void setFrameDecodeObserver(FrameDecodeObserver observer);

    // --- DCMTK's decoders (DicomCodecs.cpp) --------------------------------
    // JPEG, JPEG-LS and RLE with their default options: registered once by
    // the application object at start, cleaned up when it ends.
    static void registerCodecs();
    static void cleanupCodecs();

    // --- Waveforms (DicomWaveformLoader.cpp) -------------------------------
    // The first multiplex group of an ECG object into the handle's entry.
    static bool loadWaveform(PixelDataHandle *handle, DcmItem *dataset);
    static bool loadWaveformData(PixelDataHandle *handle, DicomObject *object,
                                 DcmFileFormat *fileFormat);
    // Channel-interleaved 16-bit words into the channels' sample blocks.
    static void demultiplexWaveform(const Uint16 *words, unsigned long count,
                                    DicomWaveform *waveform);

    // --- A frame with its overlay (DicomUtilsOverlay.cpp) --------------------
    // The frame of the file format rendered through the grey-level preset with
    // its own window, scaled into width x height keeping its aspect ratio and
    // centred on opaque black, its overlay drawn over it in white. The frame
    // is decoded into the cache under the key a viewer of the same object
    // uses. *success tells whether the frame was drawn.
    static void renderFrameWithOverlay(QImage *result, DcmFileFormat *fileFormat, int frame,
                                       int width, int height, bool *success);

    // --- XML study index (DicomXmlIndexReader.cpp, DicomXmlIndexWriter.cpp)
    // Patients, studies, series and records of the index, taken from the
    // index alone: no image file is opened. Never merges: every study of the
    // index becomes a new study of the collection. "Path" texts resolve only
    // inside the index's folder. False, silently, for a missing file or null
    // collection; false with an ERROR line for a malformed index; false on a
    // stop (studies read before it stay).
    static bool createStudyListByXml(const QString &fileName, StudyCollection *collection,
                                     MethodController *controller);
    // Patients grouped by Patient ID; each image with its UID and the last
    // four components of its path.
    static bool createXmlByStudyList(const QString &fileName,
                                     const QSharedPointer<StudyCollection> &collection,
                                     MethodController *controller);
    // All studies under the first study's patient, each image with its full
    // entry and its path relative to the index's folder. False for an empty
    // collection. Both writers replace the file only once it is complete.
    static bool createPatientXmlByStudyList(const QString &fileName, StudyCollection *collection);

    // --- List files (DicomListFileImport.cpp) -------------------------------
    // Each list file names the images ("path" or "path^frame" lines) of one
    // series, whose key frames they become. List files are deleted once read,
    // whatever the outcome.
    static bool createStudyListByListFiles(const QStringList &listFiles,
                                           StudyCollection *collection,
                                           MethodController *controller);
    // Reads one image file into the collection: the current study is kept
    // when the file belongs to it, else replaced by the collection's study of
    // the file's UID.
    static bool addListFileEntry(const QString &path, const QString &seriesUid,
                                 StudyCollection *collection, QSharedPointer<Study> &study,
                                 QString &objectUid);

    // --- DICOMDIR writing (DicomDirWriter.cpp) ------------------------------
    // A new DICOMDIR for every object of the collection, whose files must lie
    // below the folder. It replaces the folder's DICOMDIR in one rename once
    // whole and on the disk; on any failure or stop the previous DICOMDIR (or
    // none) stays as it was. The error text is for the user (empty on a stop).
    static bool createDicomDirByStudyList(const QString &folder, StudyCollection *collection,
                                          QString &error, MethodController *controller);
    // The same in the open folder `folder`, whatever its path leads to by
    // now, for objects whose files DCMTK reads below the path `filesRoot`
    // (one that leads to that folder).
    static bool createDicomDirByStudyList(const RealLocation &folder, const QString &filesRoot,
                                          StudyCollection *collection, QString &error,
                                          MethodController *controller);
    // The studies' objects appended to the folder's DICOMDIR, which is
    // created when there is none.
    static bool updateDicomDirByStudyList(const QString &folder,
                                          const QList<QSharedPointer<Study>> &studies,
                                          QString &error, MethodController *controller);
    // Root: the DICOMDIR's folder, absolute, ending in "/". A file DCMTK
    // refuses is retried once with a CT or MR meta header SOP class.
    static OFCondition addFileToDicomDir(OFCondition &result, DicomDirInterface &dicomDir,
                                         DicomObject *object, const QString &root);
    // Makes a file copied from a read-only medium writable by its owner.
    static void resetFileAttributes(const QString &path);

    // --- Secondary capture (DicomSecondaryCapture.cpp) ----------------------
    // A record for a dataset made in memory (no file yet); null without SOP
    // Instance or SOP Class UID.
    static DicomObject *createObjectFromFileFormat(DcmFileFormat *fileFormat);

private:
    // loadObject's reading, under the object's lock; a cause the viewers
    // name is left in cause.
    static bool readObjectHeader(DicomObject *object, const DicomHeaderIndex &header, QString *cause,
                                 const FileIdentity &readIdentity);
    // Records that the object's file, as it is now, gives no header.
    static void refuseHeader(DicomObject *object, const QString &cause = QString());
    // Where the object's file did not read and an unfinished save kept its
    // original beside it: records the refusal naming the copy, loaded
    // header or not, and logs it once. False where no copy lies there.
    static bool refuseBesideKeptOriginal(DicomObject *object);
};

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
