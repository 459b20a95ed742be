#include "DicomObject.h"

#include "DicomFileRead.h"
#include "DicomFrameDecoder.h"
#include "DicomObjectLoad.h"
#include "DicomWaveform.h"
#include "DicomWaveformLoader.h"
#include "HeldFileReads.h"
#include "KeptOriginals.h"
#include "Logger.h"
#include "PatientVectorMath.h"

#include <QVector>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

using Guard = std::lock_guard<std::recursive_mutex>;
using namespace PatientVectorMath;

namespace {

std::atomic<int> s_pixelDataType{0};
std::atomic<int> s_waveformType{0};
std::mutex s_registrationMutex;
// A crafted frame count is not walked key by key: entries past it are never
// found again under the new keys, and leave as the cache evicts.
constexpr int MaxForgottenFrames = 1 << 16;
quint64 s_registeredGeneration = 0;
std::atomic<quint64> s_lastRecordId{0};

void freeBlock(void *block)
{
    std::free(block);
}

void freeWaveform(void *block)
{
    deleteWaveformData(static_cast<DicomWaveform *>(block));
}

} // namespace

void deleteWaveformData(DicomWaveform *waveform)
{
    delete waveform;
}

DicomObject::DicomObject(const QString &sopInstanceUid, int kind)
    : m_kind(kind), m_sopInstanceUid(sopInstanceUid),
      m_recordId(s_lastRecordId.fetch_add(1, std::memory_order_relaxed) + 1)
{
}

// A read kept for the record's frames holds its file open: the medium of a
// closed study would stay busy.
DicomObject::~DicomObject()
{
    HeldFileReads::release(m_recordId);
}

// Immutable after construction.
QString DicomObject::sopInstanceUid() const { return m_sopInstanceUid; }

QString DicomObject::sopClassUid() const { Guard g(m_mutex); return m_sopClassUid; }
void DicomObject::setSopClassUid(const QString &uid) { Guard g(m_mutex); m_sopClassUid = uid; }
QString DicomObject::transferSyntaxUid() const { Guard g(m_mutex); return m_transferSyntaxUid; }
void DicomObject::setTransferSyntaxUid(const QString &uid) { Guard g(m_mutex); m_transferSyntaxUid = uid; }
QString DicomObject::filePath() const { Guard g(m_mutex); return m_filePath; }
// Another file is not the one listed.
void DicomObject::setFilePath(const QString &path)
{
    Guard g(m_mutex);
    if (path != m_filePath)
        m_listedIdentity = FileIdentity();
    m_filePath = path;
}
QString DicomObject::imageDate() const { Guard g(m_mutex); return m_imageDate; }
void DicomObject::setImageDate(const QString &date) { Guard g(m_mutex); m_imageDate = date; }
QString DicomObject::imageTime() const { Guard g(m_mutex); return m_imageTime; }
void DicomObject::setImageTime(const QString &time) { Guard g(m_mutex); m_imageTime = time; }
QString DicomObject::imageNumber() const { Guard g(m_mutex); return m_imageNumber; }
void DicomObject::setImageNumber(const QString &number) { Guard g(m_mutex); m_imageNumber = number; }
int DicomObject::kind() const { Guard g(m_mutex); return m_kind; }
void DicomObject::setKind(int kind) { Guard g(m_mutex); m_kind = kind; }
bool DicomObject::isWritten() const { Guard g(m_mutex); return m_written; }
void DicomObject::setWritten(bool written) { Guard g(m_mutex); m_written = written; }
bool DicomObject::isLoaded() const { Guard g(m_mutex); return m_loaded; }
// A save or another program that rewrites the file after the header's read
// began gives another identity (fileChangedSinceRead), also during the read.
void DicomObject::setLoaded(bool loaded, const FileIdentity &readIdentity)
{
    FileIdentity identity;
    if (loaded)
        identity = readIdentity.isNull() ? FileIdentity::of(filePath()) : readIdentity;
    Guard g(m_mutex);
    m_loaded = loaded;
    m_readIdentity = identity;
    if (loaded)
        m_listedIdentity = identity;
}

FileIdentity DicomObject::listedIdentity() const
{
    Guard g(m_mutex);
    return m_listedIdentity;
}

void DicomObject::setListedIdentity(const FileIdentity &identity)
{
    Guard g(m_mutex);
    m_listedIdentity = identity;
}

bool DicomObject::fileChangedSinceRead() const
{
    FileIdentity read;
    QString path;
    {
        Guard g(m_mutex);
        if (!m_loaded || m_readIdentity.isNull())
            return false;
        read = m_readIdentity;
        path = m_filePath;
    }
    return read != FileIdentity::of(path);
}

void DicomObject::forgetFile()
{
    forgetRead(nullptr);
}

void DicomObject::forgetFile(DicomObject &readAgain)
{
    if (&readAgain != this)
        forgetRead(&readAgain);
}

void DicomObject::forgetRead(DicomObject *readAgain)
{
    QVector<PixelDataCacheKey> keys;
    QString path;
    {
        // `readAgain` is its caller's own: no other thread waits for it.
        std::unique_lock<std::recursive_mutex> fresh;
        if (readAgain)
            fresh = std::unique_lock<std::recursive_mutex>(readAgain->m_mutex);
        Guard g(m_mutex);
        path = m_filePath;
        // Frames are decoded only from a loaded record; a failed one may
        // hold the first frame's entry, marked failed, all the same.
        const int frames = m_loaded ? std::max(m_pixelInfo.numberOfFrames, 1) : 1;
        for (int frame = 0; frame < frames && frame < MaxForgottenFrames; ++frame)
            keys.append(framePixelDataKey(frame));
        keys.append(waveformDataKey());
        if (readAgain) {
            std::swap(m_pixelInfo, readAgain->m_pixelInfo);
            m_loaded = readAgain->m_loaded;
            m_refusal = readAgain->m_refusal;
            m_readIdentity = readAgain->m_readIdentity;
            // The export copies the file as this read found it, not as the
            // list first did.
            m_listedIdentity = readAgain->m_listedIdentity;
        } else {
            m_loaded = false;
            m_pixelInfo = ImagePixelInfo();
            m_refusal = FileRefusal();
            m_readIdentity = FileIdentity();
        }
        m_fileGeneration.fetch_add(1, std::memory_order_acq_rel);
    }
    HeldFileReads::forget(path);
    if (PixelDataCache *cache = PixelDataCache::instance()) {
        for (const PixelDataCacheKey &key : keys)
            cache->discard(key);
    }
}

// The file is looked at outside the lock, which the GUI thread takes to
// draw.
bool DicomObject::refuseFile(const QString &cause)
{
    const FileIdentity identity = FileIdentity::of(filePath());
    Guard g(m_mutex);
    if (m_refusal.fileIdentity == identity && m_refusal.cause == cause && !identity.isNull())
        return false;
    m_refusal = {identity, cause};
    return true;
}

bool DicomObject::isFileRefused() const
{
    FileIdentity refused;
    QString path;
    {
        Guard g(m_mutex);
        if (m_refusal.fileIdentity.isNull())
            return false;
        refused = m_refusal.fileIdentity;
        path = m_filePath;
    }
    return refused == FileIdentity::of(path);
}

void DicomObject::clearRefusal()
{
    Guard g(m_mutex);
    m_refusal = FileRefusal();
}

QString DicomObject::loadRefusal() const
{
    Guard g(m_mutex);
    return m_refusal.cause;
}

// The folder is listed outside the lock, which the GUI thread takes to
// draw.
QString DicomObject::keptOriginalNote() const
{
    const QString path = filePath();
    const FileIdentity identity = FileIdentity::of(path);
    {
        Guard g(m_mutex);
        if (m_keptOriginal.looked && m_keptOriginal.fileIdentity == identity)
            return m_keptOriginal.note;
    }
    const QString note = KeptOriginals::noteFor(path);
    Guard g(m_mutex);
    m_keptOriginal = {true, identity, note};
    return note;
}

ImagePixelInfo &DicomObject::imagePixelInfo()
{
    Guard g(m_mutex);
    return m_pixelInfo;
}

const ImagePixelInfo &DicomObject::imagePixelInfo() const
{
    Guard g(m_mutex);
    return m_pixelInfo;
}

float DicomObject::pixelSpacing() const
{
    Guard g(m_mutex);
    return m_loaded ? m_pixelInfo.pixelSpacing : 1.0f;
}

float DicomObject::pixelSpacingAlongX() const
{
    Guard g(m_mutex);
    if (!m_loaded)
        return 1.0f;
    return m_pixelInfo.pixelSpacingX > 0.0f ? m_pixelInfo.pixelSpacingX : m_pixelInfo.pixelSpacing;
}

double DicomObject::echoTime() const
{
    Guard g(m_mutex);
    return m_loaded ? m_pixelInfo.echoTime : 0.0;
}

// Computed in 64 bits and clamped to int: files declare up to 32 bits stored
// (dose grids), and crafted ones more.
bool DicomObject::storedValueRange(int &minimum, int &maximum) const
{
    Guard g(m_mutex);
    const int bits = m_pixelInfo.bitsStored;
    if (!m_loaded || bits == 0)
        return false;
    if (m_pixelInfo.pixelRepresentation != 0) {
        const int n = qMin(bits, 32);
        const qint64 half = qint64(1) << (n - 1);
        minimum = int(-half);
        maximum = int(half - 1);
    } else {
        const int n = qMin(bits, 32);
        const qint64 top = (qint64(1) << n) - 1;
        minimum = 0;
        maximum = int(qMin<qint64>(top, std::numeric_limits<int>::max()));
    }
    return true;
}

double DicomObject::slicePosition() const
{
    Guard g(m_mutex);
    if (!m_loaded)
        return 0.0;
    if (m_pixelInfo.hasGeometry)
        return m_pixelInfo.slicePosition;
    if (m_pixelInfo.hasSliceLocation)
        return m_pixelInfo.sliceLocation;
    if (m_pixelInfo.hasInstanceNumber)
        return double(quint32(m_pixelInfo.instanceNumber));
    return 0.0;
}

DicomFrameAttributes DicomObject::frameAttributes(int frame)
{
    // The header is read before the frame entry is copied: the entries only
    // exist once it is, and the first answer must equal every later one. It
    // is read without the lock, which the GUI thread takes to draw.
    const bool loaded = isLoaded() || DicomUtils::loadObjectData(this, false, false, nullptr, nullptr, nullptr);
    Guard g(m_mutex);
    if (!loaded || !m_loaded) {
        return frame >= 0 && frame < m_pixelInfo.frames.size() ? m_pixelInfo.frames.at(frame)
                                                                : DicomFrameAttributes();
    }

    DicomFrameAttributes attributes;
    if (frame >= 0 && frame < m_pixelInfo.frames.size())
        attributes = m_pixelInfo.frames.at(frame);

    if (!attributes.isValid()) {
        attributes.position = m_pixelInfo.framePosition(frame);
        attributes.rowDirection = m_pixelInfo.rowDirection;
        attributes.columnDirection = m_pixelInfo.columnDirection;
    }
    if (attributes.pixelSpacing == 0.0f && m_pixelInfo.hasPixelSpacing) {
        attributes.pixelSpacing = m_pixelInfo.pixelSpacing;
        attributes.pixelSpacingX = m_pixelInfo.pixelSpacingX;
    }
    if (attributes.pixelAspectRatio <= 0.0f)
        attributes.pixelAspectRatio = m_pixelInfo.pixelAspectRatio;
    if (attributes.sliceThickness <= 0.0f)
        attributes.sliceThickness = m_pixelInfo.sliceThickness;
    if (attributes.storedRescaleSlope() == 0.0f) {
        if (m_pixelInfo.rescaleSlope == 0.0f)
            attributes.setRescale(1.0f, 0.0f);
        else
            attributes.setRescale(m_pixelInfo.rescaleSlope, m_pixelInfo.rescaleIntercept);
    }
    if (attributes.windowWidth <= 0.0f) {
        attributes.windowCenter = m_pixelInfo.windowCenter;
        attributes.windowWidth = m_pixelInfo.windowWidth;
    }
    if (attributes.diffusionBValue < 0.0f)
        attributes.diffusionBValue = m_pixelInfo.diffusionBValue;
    return attributes;
}

bool DicomObject::hasSameFrameGeometry(const DicomObject *other, int frame, int otherFrame) const
{
    if (!other)
        return false;
    // One record's lock at a time: two threads comparing a with b and b with
    // a must not wait for each other.
    std::array<double, 6> b;
    {
        Guard g(other->m_mutex);
        if (!other->m_loaded || !other->m_pixelInfo.hasValidOrientation(otherFrame))
            return false;
        b = other->m_pixelInfo.frameOrientation(otherFrame);
    }
    std::array<double, 6> a;
    {
        Guard g(m_mutex);
        if (!m_loaded || !m_pixelInfo.hasValidOrientation(frame))
            return false;
        a = m_pixelInfo.frameOrientation(frame);
    }
    const Vector3d normalA = Vector3d::crossProduct(Vector3d(a.data()), Vector3d(a.data() + 3));
    const Vector3d normalB = Vector3d::crossProduct(Vector3d(b.data()), Vector3d(b.data() + 3));
    return std::fabs(1.0 - std::fabs(dot(normalA, normalB))) < 0.01;
}

DicomObject *DicomObject::clone() const
{
    Guard g(m_mutex);
    DicomObject *copy = new DicomObject(m_sopInstanceUid, m_kind);
    copy->m_filePath = m_filePath;
    copy->m_sopClassUid = m_sopClassUid;
    copy->m_transferSyntaxUid = m_transferSyntaxUid;
    copy->m_imageDate = m_imageDate;
    copy->m_imageTime = m_imageTime;
    copy->m_imageNumber = m_imageNumber;
    copy->m_listedIdentity = m_listedIdentity;
    return copy;
}

PixelDataCacheKey DicomObject::framePixelDataKey(int frame) const
{
    return framePixelDataKey(frame, fileGeneration());
}

PixelDataCacheKey DicomObject::framePixelDataKey(int frame, int generation) const
{
    QString id = QString::number(m_recordId) + QLatin1Char('#') + QString::number(frame);
    if (generation != 0)
        id += QLatin1Char('@') + QString::number(generation);
    return PixelDataCacheKey(id, s_pixelDataType.load(std::memory_order_acquire), 0);
}

DicomObject::FileRead DicomObject::fileRead() const
{
    Guard g(m_mutex);
    return {fileGeneration(), m_readIdentity};
}

// The file is looked at outside the lock, which the GUI thread takes to
// draw.
bool DicomObject::isFileOf(const FileRead &read) const
{
    QString path;
    {
        Guard g(m_mutex);
        if (fileGeneration() != read.generation)
            return false;
        path = m_filePath;
    }
    return read.identity.isNull() || FileIdentity::of(path) == read.identity;
}

PixelDataCacheKey DicomObject::waveformDataKey() const
{
    const int generation = fileGeneration();
    QString id = QString::number(m_recordId);
    if (generation != 0)
        id += QLatin1Char('@') + QString::number(generation);
    return PixelDataCacheKey(id, s_waveformType.load(std::memory_order_acquire), 0);
}

// The record's lock is not held here: frames of one object decode in
// parallel, and two threads asking for one entry are serialised by the cache.
template <typename Loader>
PixelDataHandle DicomObject::lockCacheEntry(const PixelDataCacheKey &key, const char *operation,
                                            Loader load)
{
    PixelDataCache *cache = PixelDataCache::instance();
    if (!cache) {
        Logger::error() << "DicomObject::" << operation << "() - the pixel-data cache does not exist";
        return PixelDataHandle();
    }
    PixelDataHandle handle = cache->lock(key);
    if (!handle.entry())
        return handle;
    if (!handle.data()) {
        const bool loaded = load(&handle);
        cache->endLoading(handle.entry());
        if (!loaded || !handle.data())
            return PixelDataHandle();
    } else {
        cache->endLoading(handle.entry());
    }
    return handle;
}

// A load that found the file replaced since the header was read has the
// header read again and decodes nothing under the old key: the frame is
// asked for once more, under the key of the header now on record.
PixelDataHandle DicomObject::lockFramePixelData(int frame)
{
    bool headerReadAgain = false;
    const auto load = [this, frame, &headerReadAgain](PixelDataHandle *handle) {
        return DicomUtils::loadFramePixelData(handle, frame, this, nullptr, &headerReadAgain);
    };
    PixelDataHandle handle = lockCacheEntry(framePixelDataKey(frame), "lockFramePixelData", load);
    if (handle.data() || !headerReadAgain)
        return handle;
    return lockCacheEntry(framePixelDataKey(frame), "lockFramePixelData", [this, frame](PixelDataHandle *h) {
        return DicomUtils::loadFramePixelData(h, frame, this, nullptr);
    });
}

PixelDataHandle DicomObject::lockWaveformData()
{
    return lockCacheEntry(waveformDataKey(), "lockWaveformData",
                          [this](PixelDataHandle *handle) {
                              return DicomUtils::loadWaveformData(handle, this, nullptr);
                          });
}

bool DicomObject::registerCacheTypes()
{
    PixelDataCache *cache = PixelDataCache::instance();
    if (!cache)
        return false;
    std::lock_guard<std::mutex> guard(s_registrationMutex);
    const quint64 generation = PixelDataCache::generation();
    if (s_pixelDataType.load(std::memory_order_acquire) != 0 && s_registeredGeneration == generation)
        return true;
    s_registeredGeneration = generation;
    const int pixelType = cache->registerType(QStringLiteral("DicomObjectPixdata"));
    const int waveformType = cache->registerType(QStringLiteral("DicomObjectWaveform"));
    s_waveformType.store(waveformType, std::memory_order_release);
    s_pixelDataType.store(pixelType, std::memory_order_release);
    if (!cache->setTypeDeleter(0, pixelType, &freeBlock))
        return false;
    return cache->setTypeDeleter(0, waveformType, &freeWaveform);
}

int DicomObject::pixelDataCacheType()
{
    return s_pixelDataType.load(std::memory_order_acquire);
}

int DicomObject::waveformCacheType()
{
    return s_waveformType.load(std::memory_order_acquire);
}
