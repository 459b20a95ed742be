/*
 * Supplies the ECG tests with one real recording, altered copies of it and reference values to
 * compare with. A copy is loaded with DCMTK, changed by a callback and saved in the caller's
 * temporary directory; the reference values come from a Python process that leaves raw doubles in
 * that same directory. Failures come back as an empty path or vector, which the caller has to
 * check.
 */
#pragma once

// The 12-lead ECG that python3-pydicom ships, its derived copies and
// pydicom's own reading of it.

#include "DecoderTestSupport.h"
#include "DicomWaveform.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <QTemporaryDir>
#include <QVector>

#include <functional>

namespace EcgTestFiles {

// In channel order, so leads()[c] is the name expected of chart c.
inline const QStringList &leads()
{
    static const QStringList names = {"I (Einthoven)", "II", "III", "aVR", "aVL", "aVF",
                                      "V1", "V2", "V3", "V4", "V5", "V6"};
    return names;
}

inline QString original()
{
    return pydicomTestFile(QStringLiteral("waveform_ecg.dcm"));
}

// Returns null when the sequence or the item is not there, since the status is dropped. The item
// still belongs to its parent.
inline DcmItem *itemOf(DcmItem *parent, const DcmTagKey &sequence, int index)
{
    DcmItem *found = nullptr;
    parent->findAndGetSequenceItem(sequence, found, index);
    return found;
}

inline DcmItem *firstGroup(DcmFileFormat &fileFormat)
{
    return itemOf(fileFormat.getDataset(), DCM_WaveformSequence, 0);
}

// A copy of the ECG changed by the caller, saved as explicit little endian.
inline QString derived(const QTemporaryDir &dir, const QString &name,
                       const std::function<void(DcmFileFormat &)> &change)
{
    DcmFileFormat fileFormat;
    if (fileFormat.loadFile(QFile::encodeName(original()).constData()).bad())
        return QString();
    // DCMTK may leave large values on disk until they are needed; this detaches the copy from the
    // source file before it is changed.
    fileFormat.loadAllDataIntoMemory();
    change(fileFormat);
    const QString path = dir.filePath(name);
    if (fileFormat.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad())
        return QString();
    return path;
}

// pydicom's waveform_array(0), in microvolts: sample-major, 12 per sample.
inline QVector<double> pydicomMicrovolts(const QTemporaryDir &dir)
{
    const QString out = dir.filePath(QStringLiteral("microvolts"));
    if (!runTool(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QStringLiteral(R"(
import sys, numpy as np, pydicom
pydicom.dcmread(sys.argv[1]).waveform_array(0).astype('<f8').tofile(sys.argv[2])
)"),
                  original(), out}))
        return {};
    const QByteArray bytes = readAll(out);
    // 960000 bytes make 120000 values. The copy below is sized from this count, so a partial value
    // at the end is not read.
    QVector<double> values(bytes.size() / int(sizeof(double)));
    memcpy(values.data(), bytes.constData(), size_t(values.size()) * sizeof(double));
    return values;
}

// The cast is unchecked: pass only a handle that came from lockWaveformData().
inline const DicomWaveform *waveformOf(const PixelDataHandle &handle)
{
    return static_cast<const DicomWaveform *>(handle.constData());
}

} // namespace EcgTestFiles
