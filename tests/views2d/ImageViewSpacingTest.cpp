/*
 * Checks that the pixel spacing stored in a DICOM file reaches the view and the pixel-to-patient
 * conversion on the right axes. Files take one path: DicomObject reads the frame attributes,
 * ImageView is given them, and the spacing is read back. DCMTK's command-line tools write the
 * altered files and read the reference values, so the code under test is not measured against
 * itself.
 */
#include "DicomObject.h"
#include "ImageFrameInfo.h"
#include "ImageView.h"
#include "PatientVectorMath.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// CT_small with its Pixel Spacing replaced (or removed, for an empty value):
// a derived file written with DCMTK's own tool.
QString derivedSpacingFile(const QTemporaryDir &dir, const QString &name, const QString &spacing)
{
    // QFile::copy does not overwrite, so a name can be used once per directory; a repeat gives an
    // empty path.
    const QString path = dir.filePath(QStringLiteral("derived_") + name + QStringLiteral(".dcm"));
    if (!QFile::copy(pydicomTestFile(QStringLiteral("CT_small.dcm")), path))
        return QString();
    const QStringList change = spacing.isEmpty()
        ? QStringList{ QStringLiteral("-e"), QStringLiteral("(0028,0030)") }
        : QStringList{ QStringLiteral("-m"), QStringLiteral("(0028,0030)=") + spacing };
    // A tool that cannot start or crashes returns a negative code, so it ends here too.
    if (QProcess::execute(QStringLiteral("dcmodify"), QStringList{ QStringLiteral("-nb") } + change + QStringList{ path })
        != 0)
        return QString();
    return path;
}

// What dcmdump reads as the file's Pixel Spacing values.
QStringList dumpedSpacing(const QString &path)
{
    QProcess dump;
    dump.start(QStringLiteral("dcmdump"), { QStringLiteral("+P"), QStringLiteral("PixelSpacing"), path });
    dump.waitForFinished(30000);
    // dcmdump prints text values in square brackets: [0.5\0.8] gives the list 0.5, 0.8. No match,
    // as when the tool printed nothing, gives an empty list.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("\\[([^\\]]*)\\]")).match(QString::fromLatin1(dump.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1).split(QLatin1Char('\\')) : QStringList();
}

struct ShownFrame
{
    DicomFrameAttributes attributes;
    QPointF spacing;
    double firstSpacing;
};

// The view and the object live only inside this call, so the results are copied out. The default
// calibration of -1 leaves the file's spacing in force.
ShownFrame show(const QString &path, double calibration = -1.0)
{
    DicomObject object(QStringLiteral("1.2.826.0.1.3680043.10.999.41"), 1);
    object.setFilePath(path);
    ImageFrameInfo info;
    info.attributes = object.frameAttributes(0);
    ImageView view;
    view.setFrame(0, DicomFrameRef(object.sopInstanceUid(), 0), info);
    view.setCalibratedSpacing(calibration);
    return ShownFrame{ info.attributes, view.pixelSpacingXY(), view.pixelSpacing() };
}

} // namespace

TEST(ImageViewSpacing, RealAndDerivedFiles)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dcmodify")).isEmpty())
        GTEST_SKIP() << "DCMTK's tools are not installed";
    const QString original = pydicomTestFile(QStringLiteral("CT_small.dcm"));
    const QStringList oracle = dumpedSpacing(original);
    ASSERT_EQ(oracle.size(), 2);
    const ShownFrame ct = show(original);
    // Pixel Spacing holds the distance between rows first, then between columns, so x takes the
    // second value and y the first.
    EXPECT_FLOAT_EQ(float(ct.spacing.x()), oracle.at(1).toFloat());
    EXPECT_FLOAT_EQ(float(ct.spacing.y()), oracle.at(0).toFloat());
    EXPECT_FLOAT_EQ(float(ct.firstSpacing), oracle.at(0).toFloat());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Unequal values are needed here: with square pixels, swapped axes would go unnoticed.
    const QString rectangular = derivedSpacingFile(dir, QStringLiteral("rectangular"), QStringLiteral("0.5\\0.8"));
    ASSERT_FALSE(rectangular.isEmpty());
    ASSERT_EQ(dumpedSpacing(rectangular), QStringList({ "0.5", "0.8" }));
    const ShownFrame frame = show(rectangular);
    EXPECT_FLOAT_EQ(float(frame.spacing.x()), 0.8f);
    EXPECT_FLOAT_EQ(float(frame.spacing.y()), 0.5f);
    EXPECT_FLOAT_EQ(float(frame.firstSpacing), 0.5f);

    // 100 columns along the row are 80 mm; 100 rows along the column 50 mm.
    const DicomFrameAttributes &a = frame.attributes;
    const QVector3D origin = PatientVectorMath::toFloat(a.position);
    const QVector3D row = PatientVectorMath::toFloat(a.rowDirection);
    const QVector3D column = PatientVectorMath::toFloat(a.columnDirection);
    // toPatient includes the image position, so the origin is subtracted to leave only the offset:
    // 100 x 0.8 = 80. Length and dot product agreeing means the offset runs along the row
    // direction, with no sideways part.
    const QVector3D alongRow = a.toPatient(QVector3D(100, 0, 0)) - origin;
    EXPECT_NEAR(alongRow.length(), 80.0f, 1e-3f);
    EXPECT_NEAR(QVector3D::dotProduct(alongRow, row), 80.0f, 1e-3f);
    EXPECT_NEAR((a.toPatient(QVector3D(0, 100, 0)) - origin).length(), 50.0f, 1e-3f);
    EXPECT_NEAR(QVector3D::dotProduct(a.toPatient(QVector3D(0, 100, 0)) - origin, column), 50.0f, 1e-3f);
    const QVector3D back = a.fromPatient(a.toPatient(QVector3D(100, 50, 2)));
    EXPECT_NEAR(back.x(), 100.0f, 1e-3f);
    EXPECT_NEAR(back.y(), 50.0f, 1e-3f);
    EXPECT_NEAR(back.z(), 2.0f, 1e-3f);

    // Calibration wins on both axes.
    EXPECT_EQ(show(rectangular, 0.25).spacing, QPointF(0.25, 0.25));

    struct Case
    {
        const char *name;
        const char *value;
        double spacing;
    };
    // One value serves both axes. A missing or unusable value gives -1 on both: NaN\1 is refused
    // whole although its second number is valid, and 1e39 fits a double but exceeds a float's
    // maximum of about 3.4e38.
    const Case cases[] = {
        { "single", "0.7", 0.7 },       { "absent", "", -1.0 },         { "zero", "0\\0", -1.0 },
        { "negative", "-1\\-1", -1.0 }, { "nan", "NaN\\1", -1.0 },      { "huge", "1e39\\1e39", -1.0 },
    };
    for (const Case &c : cases) {
        const QString path = derivedSpacingFile(dir, QLatin1String(c.name), QLatin1String(c.value));
        ASSERT_FALSE(path.isEmpty()) << c.name;
        const ShownFrame shown = show(path);
        EXPECT_FLOAT_EQ(float(shown.spacing.x()), float(c.spacing)) << c.name;
        EXPECT_FLOAT_EQ(float(shown.spacing.y()), float(c.spacing)) << c.name;
        EXPECT_FLOAT_EQ(float(shown.firstSpacing), float(c.spacing)) << c.name;
    }
}
