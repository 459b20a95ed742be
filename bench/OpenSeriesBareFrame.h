#pragma once

// The open-series benchmark's bare path, shared by its in-process line and
// its program of its own: one file read by DCMTK, windowed by its first
// stored window (or its pixel range), as 8-bit grey. Null where DCMTK cannot.

#include <dcmtk/dcmimgle/dcmimage.h>

#include <QFile>
#include <QImage>
#include <QString>

inline QImage bareWindowedFrame(const QString &path)
{
    DicomImage dicom(QFile::encodeName(path).constData());
    if (dicom.getStatus() != EIS_Normal)
        return QImage();
    // A stored window of width 0 is none.
    if (dicom.getWindowCount() == 0 || !dicom.setWindow(0))
        dicom.setMinMaxWindow();
    const int width = int(dicom.getWidth());
    const int height = int(dicom.getHeight());
    const auto *pixels = static_cast<const uchar *>(dicom.getOutputData(8));
    if (!pixels)
        return QImage();
    return QImage(pixels, width, height, width, QImage::Format_Grayscale8).copy();
}
