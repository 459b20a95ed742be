#pragma once

#include "DicomFolderScan.h"
#include "DicomObjectLoad.h"
#include "TableSeries.h"

#include "Study.h"
#include "StudyCollection.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace VolumeTestSupport {

// The first series found in a folder, its headers read and its frames
// sorted as the viewer's loader leaves them.
struct FolderSeries
{
    std::unique_ptr<StudyCollection> collection;
    QSharedPointer<Series> series;
};

inline FolderSeries loadFolderSeries(const QString &folder)
{
    FolderSeries result;
    result.collection = std::make_unique<StudyCollection>();
    if (!DicomUtils::createStudyListByFolder(folder, result.collection.get(), nullptr))
        return result;
    if (result.collection->count() < 1 || result.collection->studyAt(0)->seriesCount() < 1)
        return result;
    result.series = result.collection->studyAt(0)->seriesAt(0);
    DicomUtils::loadSeriesHeaders(result.series.data(), 1);
    return result;
}

// Runs a Python script of Debian's python3 (pydicom and numpy); its standard
// output, or a failure with its error output.
inline QString runPython(const QString &script, const QStringList &arguments, bool *ok)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  QStringList() << QStringLiteral("-c") << script << arguments);
    *ok = process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    if (!*ok)
        ADD_FAILURE() << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Writes a gantry-tilted CT series: 12 slices of 20 x 24 pixels of 1 mm
// whose positions climb 2 mm along z while their planes lean by DEGREES
// about the patient's x or y axis. Arguments: FOLDER AXIS DEGREES VALUES,
// VALUES "air" for slices of -1000 only, "ramp" for -1000 + 40 x column +
// 30 x row + 20 x slice.
inline bool writeTiltedSeries(const QString &folder, const char *axis, const char *degrees, const char *values)
{
    const char *script = R"(
import math, os, sys, numpy, pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import CTImageStorage, ExplicitVRLittleEndian, generate_uid
folder, axis, degrees, values = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
orientation = [1, 0, 0, 0, c, s] if axis == 'x' else [c, 0, -s, 0, 1, 0]
series = generate_uid()
for z in range(12):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = CTImageStorage
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(None, {}, file_meta=meta, preamble=b'\0' * 128)
    ds.SOPClassUID, ds.SOPInstanceUID = CTImageStorage, meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = '1.2.826.0.1.3680043.8.498.3', series
    ds.PatientName, ds.PatientID, ds.Modality = 'Test^Synthetic', 'SYN', 'CT'
    ds.ImageType = ['DERIVED', 'SECONDARY']
    ds.InstanceNumber = z + 1
    ds.ImagePositionPatient = [0, 0, 2.0 * z]
    ds.ImageOrientationPatient = orientation
    ds.PixelSpacing = [1.0, 1.0]
    ds.SliceThickness = 2.0
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, 'MONOCHROME2'
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 1
    ds.RescaleSlope, ds.RescaleIntercept = 1, 0
    ds.Rows, ds.Columns = 24, 20
    y, x = numpy.mgrid[0:24, 0:20]
    pixels = -1000 + 40 * x + 30 * y + 20 * z if values == 'ramp' else numpy.full((24, 20), -1000)
    ds.PixelData = pixels.astype('<i2').tobytes()
    ds.save_as(os.path.join(folder, 'IM%04d.dcm' % z), write_like_original=False)
)";
    bool ok = false;
    runPython(QString::fromLatin1(script),
              {folder, QLatin1String(axis), QLatin1String(degrees), QLatin1String(values)}, &ok);
    return ok;
}

} // namespace VolumeTestSupport
