#pragma once

#include "../../dicom/DecoderTestSupport.h"
#include "../ViewsTestSupport.h"

#include "ImageSeriesView.h"
#include "ImageView.h"
#include "Study.h"
#include "StudyCollection.h"
#include "TestData.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

// Derived series written by DCMTK's dcmodify from pydicom's CT_small
// (128 x 128 pixels of 0.661468 mm):
//  axial     10 images at z = 0, 5, ..., 45 mm, orientation 1\0\0\0\1\0, corner (0, 0, z)
//  coronal   10 images at y = 2, 7, ..., 47 mm, orientation 1\0\0\0\0\-1, corner (0, y, 45)
// both in CT_small's study, and
//  other     one axial image at z = 0 in a study of its own.
namespace ToolFixtures {

constexpr double kSpacing = 0.661468;
inline const QString kAxialSeries = QStringLiteral("2.25.4711.1");
inline const QString kCoronalSeries = QStringLiteral("2.25.4711.2");
inline const QString kOtherStudy = QStringLiteral("2.25.4711.9");

inline bool writeCopy(const QDir &folder, const QString &name, const QStringList &changes)
{
    const QString path = folder.filePath(name);
    if (!QFile::copy(pydicomTestFile(QStringLiteral("CT_small.dcm")), path))
        return false;
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QStringList arguments{ QStringLiteral("-nb") };
    for (const QString &change : changes)
        arguments << QStringLiteral("-m") << change;
    arguments << path;
    return runTool(QStringLiteral("dcmodify"), arguments);
}

// The folder of the three series, written once per process; empty on failure.
inline QString syncFixture()
{
    static QTemporaryDir root;
    static bool written = false;
    if (written)
        return root.path();
    if (!root.isValid())
        return QString();
    const QDir folder(root.path());
    for (int k = 0; k < 10; ++k) {
        const QString number = QString::number(k + 1);
        const QString z = QString::number(5 * k);
        if (!writeCopy(folder, QStringLiteral("axial%1.dcm").arg(k, 2, 10, QLatin1Char('0')),
                       { QStringLiteral("(0020,000e)=") + kAxialSeries,
                         QStringLiteral("(0008,0018)=2.25.4711.1.") + number,
                         QStringLiteral("(0020,0013)=") + number,
                         QStringLiteral("(0020,0037)=1\\0\\0\\0\\1\\0"),
                         QStringLiteral("(0020,0032)=0\\0\\") + z,
                         QStringLiteral("(0020,1041)=") + z }))
            return QString();
        const QString y = QString::number(5 * k + 2);
        if (!writeCopy(folder, QStringLiteral("coronal%1.dcm").arg(k, 2, 10, QLatin1Char('0')),
                       { QStringLiteral("(0020,000e)=") + kCoronalSeries,
                         QStringLiteral("(0008,0018)=2.25.4711.2.") + number,
                         QStringLiteral("(0020,0013)=") + number,
                         QStringLiteral("(0020,0037)=1\\0\\0\\0\\0\\-1"),
                         QStringLiteral("(0020,0032)=0\\") + y + QStringLiteral("\\45"),
                         QStringLiteral("(0020,1041)=") + y }))
            return QString();
    }
    if (!writeCopy(folder, QStringLiteral("other.dcm"),
                   { QStringLiteral("(0020,000d)=") + kOtherStudy, QStringLiteral("(0020,000e)=2.25.4711.9.1"),
                     QStringLiteral("(0008,0018)=2.25.4711.9.1.1"),
                     QStringLiteral("(0020,0037)=1\\0\\0\\0\\1\\0"), QStringLiteral("(0020,0032)=0\\0\\0") }))
        return QString();
    written = true;
    return root.path();
}

// A series view that has loaded and sorted its series and drawn itself once.
inline bool waitUntilShown(ImageSeriesView *view)
{
    const bool ready = waitFor([view] { return view->series() && !view->isLoading() && view->imageView(0); });
    if (ready)
        view->grab();
    return ready;
}

} // namespace ToolFixtures
