#pragma once

// Derived CT dual scans for the fusion tests: pydicom's CT_small (contrast
// agent "ISOVUE300/100", signed 16-bit, intercept -1024, 0.661468 mm pixels)
// stacked into five slices, native copies written by numpy, and the expected
// bone-removed frames from numpy.
#include "../../../dicom/DecoderTestSupport.h"

#include "DicomFolderScan.h"
#include "DicomObjectLoad.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"

#include <QDir>
#include <QHash>

// Every folder holds one derived series of five slices 5 mm apart (unless
// named otherwise) in CT_small's study:
//  derived_contrast        the contrast scan; each slice rolled 3k columns
//  derived_native          ContrastBolusAgent NO, a new series; soft tissue of
//                          rows 20..60 lowered by 100, and a "vessel" (rows
//                          70..90, columns 40..80) kept below T where the
//                          contrast scan is above it
//  derived_native_offset   the native scan stored +1024 with intercept -2048
//  derived_native_lower    the native scan with agent "no"
//  derived_native_both     the native scan with the contrast agent
//  derived_native_four     the native scan without its last slice
//  derived_contrast_noloc  derived_contrast without SliceLocation
//  derived_native_noloc    derived_native without SliceLocation
//  derived_contrast_moved  the contrast scan moved +10 mm along the row
//  derived_contrast_half   the contrast scan with pixels[::2, ::2], spacing x2
//  derived_other_study     the native scan in a study of its own, 20 mm along the row
//  derived_ct_lower        the native scan with Modality "ct"
//  derived_no_orientation  the native scan without ImageOrientationPatient
//  derived_with_sr         the native scan and pydicom's reportsi.dcm (an SR)
//  derived_rgb             pydicom's SC_rgb_rle.dcm in CT_small's study
//  expected/<n>.raw        numpy's bone-removed slice of instance n at 200 HU
const char kFixtureScript[] = R"(
import sys, os, warnings, pydicom, numpy as np
from pydicom.uid import generate_uid
warnings.simplefilter('ignore')
root, ct, rgb, sr = sys.argv[1:5]
src = pydicom.dcmread(ct)
T = int((200 - float(src.RescaleIntercept)) / float(src.RescaleSlope))
def stack(folder, agent, transform=lambda k, a: a, count=5, keep_location=True, dx=0.0,
          half=False, offset=0, intercept=None, study=None, modality=None, orientation=True):
    uid = generate_uid()
    os.makedirs(os.path.join(root, folder), exist_ok=True)
    frames = {}
    for k in range(count):
        ds = pydicom.dcmread(ct)
        a = np.roll(ds.pixel_array.astype(np.int32), 3 * k, axis=1)
        a = transform(k, a)
        ds.SeriesInstanceUID = uid
        ds.SOPInstanceUID = generate_uid()
        ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
        ds.InstanceNumber = k + 1
        ds.ContrastBolusAgent = agent
        x, y, z = [float(v) for v in src.ImagePositionPatient]
        ds.ImagePositionPatient = [x + dx, y, z + 5 * k]
        if keep_location:
            ds.SliceLocation = float(src.SliceLocation) + 5 * k
        elif 'SliceLocation' in ds:
            del ds.SliceLocation
        if half:
            a = a[::2, ::2]
            ds.Rows, ds.Columns = a.shape
            ds.PixelSpacing = [float(v) * 2 for v in src.PixelSpacing]
        if intercept is not None:
            ds.RescaleIntercept = intercept
        if study is not None:
            ds.StudyInstanceUID = study
        if modality is not None:
            ds.Modality = modality
        if not orientation:
            del ds.ImageOrientationPatient
        frames[k + 1] = a
        ds.PixelData = (a + offset).astype(np.int16).tobytes()
        ds.save_as(os.path.join(root, folder, 's%d.dcm' % k))
    return frames
def lowered(k, a):
    b = a.copy()
    band = b[20:60]
    band[band <= T] -= 100
    vessel = b[70:90, 40:80]
    vessel[a[70:90, 40:80] > T] = T - 10
    return b
A = stack('derived_contrast', 'ISOVUE300/100')
B = stack('derived_native', 'NO', lowered)
stack('derived_native_offset', 'NO', lowered, offset=1024, intercept=-2048)
stack('derived_native_lower', 'no', lowered)
stack('derived_native_both', 'ISOVUE300/100', lowered)
stack('derived_native_four', 'NO', lowered, count=4)
stack('derived_contrast_noloc', 'ISOVUE300/100', keep_location=False)
stack('derived_native_noloc', 'NO', lowered, keep_location=False)
stack('derived_contrast_moved', 'ISOVUE300/100', dx=10.0)
stack('derived_contrast_half', 'ISOVUE300/100', half=True)
stack('derived_other_study', 'NO', lowered, dx=20.0, study=generate_uid())
stack('derived_ct_lower', 'NO', lowered, modality='ct')
stack('derived_no_orientation', 'NO', lowered, orientation=False)
stack('derived_with_sr', 'NO', lowered)
with_sr = pydicom.dcmread(os.path.join(root, 'derived_with_sr', 's0.dcm'))
report = pydicom.dcmread(sr)
report.StudyInstanceUID = with_sr.StudyInstanceUID
report.SeriesInstanceUID = with_sr.SeriesInstanceUID
report.save_as(os.path.join(root, 'derived_with_sr', 'report.dcm'))
colour = pydicom.dcmread(rgb)
colour.StudyInstanceUID = src.StudyInstanceUID
colour.SeriesInstanceUID = generate_uid()
os.makedirs(os.path.join(root, 'derived_rgb'), exist_ok=True)
colour.save_as(os.path.join(root, 'derived_rgb', 'rgb.dcm'))
os.makedirs(os.path.join(root, 'expected'), exist_ok=True)
for n in A:
    a, b = A[n], B[n]
    assert ((a > T) & (b <= T)).any() and ((a > T) & (b > T)).any()
    e = np.where((a > T) & (b > T), np.maximum(2 * T - a, -32768), a)
    e.astype('<i2').tofile(os.path.join(root, 'expected', '%d.raw' % n))
)";

inline QString fixtureRoot()
{
    static QTemporaryDir root;
    static bool written = root.isValid()
        && runTool(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"), QString::fromLatin1(kFixtureScript), root.path(),
                    pydicomTestFile(QStringLiteral("CT_small.dcm")),
                    pydicomTestFile(QStringLiteral("SC_rgb_rle.dcm")),
                    pydicomTestFile(QStringLiteral("reportsi.dcm"))});
    return written ? root.path() : QString();
}

// All derived series of one run in one collection, so that they share
// CT_small's study; each read, sorted and decoded on first use.
class DerivedSeries
{
public:
    // Unsorted: the headers and pixels are left for a loader to read.
    QSharedPointer<Series> series(const QString &folder, bool sorted = true)
    {
        if (m_byFolder.contains(folder))
            return m_byFolder.value(folder);
        if (!DicomUtils::createStudyListByFolder(QDir(fixtureRoot()).filePath(folder),
                                                 &m_collection, nullptr))
            return QSharedPointer<Series>();
        QSharedPointer<Series> series;
        for (int i = 0; i < m_collection.count() && !series; ++i) {
            const QSharedPointer<Study> study = m_collection.studyAt(i);
            for (int j = 0; j < study->seriesCount() && !series; ++j) {
                const QSharedPointer<Series> candidate = study->seriesAt(j);
                if (candidate->seriesType() == 0 && !m_byFolder.values().contains(candidate))
                    series = candidate;
            }
        }
        if (series && !sorted) {
            m_byFolder.insert(folder, series);
            return series;
        }
        if (!series || !DicomUtils::loadSeriesHeaders(series.data(), 1))
            return QSharedPointer<Series>();
        QVector<DicomFrameRef> references;
        for (int i = 0; i < series->objectCount(); ++i)
            references.append(DicomFrameRef(series->objectAt(i)->sopInstanceUid(), -1));
        if (!series->loadFramesPixelData(references, true, nullptr))
            return QSharedPointer<Series>();
        m_byFolder.insert(folder, series);
        return series;
    }
    QSharedPointer<Study> study() const { return m_collection.studyAt(0); }
    StudyCollection &collection() { return m_collection; }

private:
    StudyCollection m_collection;
    QHash<QString, QSharedPointer<Series>> m_byFolder;
};

