#pragma once

#include "DicomObject.h"
#include "PixelDataCache.h"
#include "PixelDataCacheEntry.h"
#include "TestData.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <dcmtk/dcmdata/dctk.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

// Files derived from pydicom's samples with DCMTK, and frames stored in the
// pixel-data cache the way the decoder stores them.
namespace SeriesPixelFixtures {

// MR_small's 64 x 64 signed frame repeated; frame f's values raised by 100 f.
// A derived multi-frame fixture with its own SOP Instance UID.
inline QString derivedMultiFrame(const QString &path, const QString &uid, int frames)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(pydicomTestFile(QStringLiteral("MR_small.dcm"))).constData()).bad())
        return QString();
    DcmDataset *dataset = file.getDataset();
    const Uint16 *words = nullptr;
    unsigned long count = 0;
    if (dataset->findAndGetUint16Array(DCM_PixelData, words, &count).bad() || count != 64 * 64)
        return QString();
    std::vector<Uint16> all(count * size_t(frames));
    for (int f = 0; f < frames; ++f)
        for (unsigned long i = 0; i < count; ++i)
            all[size_t(f) * count + i] = Uint16(words[i] + 100 * f);
    dataset->putAndInsertUint16Array(DCM_PixelData, all.data(), Uint32(all.size()));
    dataset->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(frames).constData());
    dataset->putAndInsertString(DCM_SOPInstanceUID, uid.toLatin1().constData());
    file.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPInstanceUID, uid.toLatin1().constData());
    if (file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad())
        return QString();
    return path;
}

// Adds a group 6000 overlay covering the given frames to a file.
inline bool addOverlay(const QString &path, int rows, int columns, int frameOrigin, int frames,
                       const std::vector<Uint16> &words)
{
    DcmFileFormat file;
    // Everything read now: the file is written over in place.
    if (file.loadFile(QFile::encodeName(path).constData()).bad() || file.loadAllDataIntoMemory().bad())
        return false;
    DcmDataset *dataset = file.getDataset();
    dataset->putAndInsertUint16(DCM_OverlayRows, Uint16(rows));
    dataset->putAndInsertUint16(DCM_OverlayColumns, Uint16(columns));
    dataset->putAndInsertString(DCM_OverlayType, "G");
    dataset->putAndInsertString(DCM_OverlayOrigin, "1\\1");
    dataset->putAndInsertUint16(DCM_OverlayBitsAllocated, 1);
    dataset->putAndInsertUint16(DCM_OverlayBitPosition, 0);
    dataset->putAndInsertString(DCM_NumberOfFramesInOverlay, QByteArray::number(frames).constData());
    dataset->putAndInsertUint16(DCM_ImageFrameOrigin, Uint16(frameOrigin));
    dataset->putAndInsertUint16Array(DCM_OverlayData, words.data(), Uint32(words.size()));
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

// Stores a block for a frame as a decoder would leave it.
inline void storeFrame(DicomObject &object, int frame, const QByteArray &bytes)
{
    PixelDataCache *cache = PixelDataCache::instance();
    PixelDataHandle handle = cache->lock(object.framePixelDataKey(frame));
    ASSERT_NE(handle.entry(), nullptr);
    void *block = cache->allocate(0, quint32(bytes.size()), std::malloc);
    ASSERT_NE(block, nullptr);
    std::memcpy(block, bytes.constData(), size_t(bytes.size()));
    handle.entry()->setData(block, quint32(bytes.size()));
    cache->endLoading(handle.entry());
}

inline bool isCached(const DicomObject &object, int frame)
{
    return PixelDataCache::instance()->find(object.framePixelDataKey(frame)).data() != nullptr;
}

} // namespace SeriesPixelFixtures
