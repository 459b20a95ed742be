/*
 * Checks the path from an in-memory RasterImage to a DICOM secondary capture: first the pixel
 * module alone, then the whole object with patient, study, series and geometry, and last a saved
 * file read back by outside tools. The tests share a byte-patterned image and a study fixture
 * whose two series and four images determine the expected series and instance numbers. Objects are
 * built by CreateDicomObjectByImage, turned into a series record by createObjectFromFileFormat and
 * stored with saveFile. Invalid geometry leaves tags out, while a missing image, study or series
 * gives a null result.
 */
#include "StudyListFixtures.h"

#include "DicomRasterImage.h"
#include "DicomSecondaryCapture.h"
#include "DicomWriter.h"
#include "RasterImage.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QTemporaryDir>
#include <QVector3D>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// A multi-valued element comes back as one string with its values joined by backslashes, so a
// position reads 10\20\30. The placeholder keeps a missing tag distinct from one that is present
// but empty, and the bytes are decoded as UTF-8 to match the character set the objects declare.
QString text(DcmItem *item, const DcmTagKey &tag)
{
    OFString value;
    if (item->findAndGetOFStringArray(tag, value).bad())
        return QStringLiteral("<absent>");
    return QString::fromUtf8(value.c_str());
}

// Returns -1 when the tag is missing or is not a 16-bit unsigned value. No Uint16 can equal -1, so
// a stored 0 stays distinguishable from an absent element.
int number(DcmItem *item, const DcmTagKey &tag)
{
    Uint16 value = 0;
    return item->findAndGetUint16(tag, value).good() ? int(value) : -1;
}

// An image of the format with a distinct value in every byte.
RasterImage patterned(int format, int width = 5, int height = 3)
{
    // The slope of 2 and intercept of -1024 set here, with the window of 40 and 400 below, are the
    // values the dataset test expects back as text.
    RasterImage image(QSize(width, height), format, 2.0f, -1024.0f);
    image.setWindowLevel(WindowLevel(40.0f, 400.0f));
    uchar *bits = image.bits();
    // Rows are taken to be packed without padding: 5 x 3 pixels of Rgb24 make 45 bytes.
    const int bytes = width * height * RasterImage::bytesPerPixel(format);
    // 37 is odd, so the values repeat only after 256 bytes; the largest image here, 7 x 4 in
    // Rgb24, has 84. The first bytes are 11, 48 and 85, and the cast wraps at 256, so byte 7 is
    // 270 - 256 = 14.
    for (int i = 0; i < bytes; ++i)
        bits[i] = uchar(i * 37 + 11);
    return image;
}

// A study of two series, the second holding four images.
struct StudyFixture
{
    StudyCollection collection;
    QSharedPointer<Study> study;
    QSharedPointer<Series> series;

    StudyFixture()
    {
        // The collection is a member declared before study and series, so it exists when this call
        // needs it and outlives both pointers.
        study = collection.findOrCreateStudy(QStringLiteral("1.2.3"));
        // The umlauts make the name a test of the character set, since they take two bytes each in
        // UTF-8.
        study->setPatientName(QStringLiteral("Müller^Jörg"));
        study->setPatientId(QStringLiteral("PID7"));
        study->setPatientBirthDate(QStringLiteral("19600101"));
        study->setPatientSex(QStringLiteral("M"));
        study->setStudyDate(QStringLiteral("20240102"));
        study->setStudyTime(QStringLiteral("080910"));
        study->setAccessionNumber(QStringLiteral("ACC1"));
        study->setStudyDescription(QStringLiteral("Head"));
        // The returned series is not kept. It is there to bring the study to two series, from
        // which the tests expect the new series number 3.
        Study::getOrCreateSeries(study, QStringLiteral("1.2.3.1"));
        series = Study::getOrCreateSeries(study, QStringLiteral("1.2.3.2"));
        series->setSeriesDescription(QStringLiteral("Derived"));
        series->setModality(QStringLiteral("CT"));
        series->setSeriesDate(QStringLiteral("20240103"));
        series->setSeriesTime(QStringLiteral("111213"));
        // Four images in the series lead the tests to expect instance number 5 for the next one.
        for (int i = 0; i < 4; ++i)
            series->findOrCreateObject(QStringLiteral("1.2.3.2.%1").arg(i), 1);
    }
};

TEST(RasterImageDataset, ImagePixelModulePerFormat)
{
    // The bits column holds for both writers as BitsAllocated. grayStored is BitsStored in the
    // grey dataset, where 16-bit images declare 12 bits and 8-bit ones keep 8.
    const struct
    {
        int format;
        int samples, bits, representation;
        const char *photometric;
        int grayStored;
    } cases[] = {
        {RasterImage::Signed8, 1, 8, 1, "MONOCHROME2", 8},
        {RasterImage::Unsigned8, 1, 8, 0, "MONOCHROME2", 8},
        {RasterImage::Signed16, 1, 16, 1, "MONOCHROME2", 12},
        {RasterImage::Unsigned16, 1, 16, 0, "MONOCHROME2", 12},
        {RasterImage::Rgb24, 3, 8, 0, "RGB", 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        const RasterImage image = patterned(c.format);
        DcmDataset full;
        ASSERT_TRUE(DicomRasterImage::writeToDataset(image, &full));
        EXPECT_EQ(text(&full, DCM_NumberOfFrames), QStringLiteral("1"));
        EXPECT_EQ(number(&full, DCM_SamplesPerPixel), c.samples);
        // Height 3 and width 5 differ, so swapped rows and columns would show.
        EXPECT_EQ(number(&full, DCM_Rows), 3);
        EXPECT_EQ(number(&full, DCM_Columns), 5);
        EXPECT_EQ(number(&full, DCM_BitsAllocated), c.bits);
        EXPECT_EQ(number(&full, DCM_BitsStored), c.bits);
        // Bits count from zero, so 16 stored bits put the high bit at 15.
        EXPECT_EQ(number(&full, DCM_HighBit), c.bits - 1);
        EXPECT_EQ(number(&full, DCM_PixelRepresentation), c.representation);
        EXPECT_EQ(text(&full, DCM_PhotometricInterpretation), QLatin1String(c.photometric));
        EXPECT_EQ(text(&full, DCM_WindowCenter), QStringLiteral("40"));
        EXPECT_EQ(text(&full, DCM_WindowWidth), QStringLiteral("400"));
        EXPECT_EQ(text(&full, DCM_RescaleIntercept), QStringLiteral("-1024"));
        EXPECT_EQ(text(&full, DCM_RescaleSlope), QStringLiteral("2"));
        const Uint8 *pixels = nullptr;
        unsigned long count = 0;
        // Planar configuration has meaning only with several samples per pixel. For Rgb24 it is 0,
        // colours interleaved pixel by pixel; for the others the tag must be absent, which
        // number() reports as -1.
        EXPECT_EQ(number(&full, DCM_PlanarConfiguration), c.samples == 3 ? 0 : -1);
        ASSERT_TRUE(full.findAndGetUint8Array(DCM_PixelData, pixels, &count).good());
        // Padded to an even length.
        const int bytes = 15 * RasterImage::bytesPerPixel(c.format);
        // Fifteen 8-bit pixels give 15 bytes and are stored as 16, Rgb24 goes from 45 to 46, and
        // the 16-bit formats stay at 30.
        ASSERT_EQ(int(count), bytes + bytes % 2);
        // The comparison stops at the image's own bytes, so the value of the padding byte is left
        // open.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(pixels), bytes),
                  QByteArray(reinterpret_cast<const char *>(image.constBits()), bytes));

        // The same image goes through the grey writer into a fresh dataset, so no tag left by the
        // full writer can satisfy or upset these checks.
        DcmDataset grey;
        ASSERT_TRUE(DicomRasterImage::writeGrayToDataset(image, &grey));
        EXPECT_EQ(number(&grey, DCM_SamplesPerPixel), 1);
        EXPECT_EQ(number(&grey, DCM_BitsAllocated), c.bits);
        EXPECT_EQ(number(&grey, DCM_BitsStored), c.grayStored);
        EXPECT_EQ(number(&grey, DCM_HighBit), c.grayStored - 1);
        EXPECT_EQ(text(&grey, DCM_PhotometricInterpretation), QStringLiteral("MONOCHROME2"));
        // The grey writer leaves out frame count, window and rescale, which the full writer
        // stores.
        for (const DcmTagKey &absent : {DCM_NumberOfFrames, DCM_WindowCenter, DCM_RescaleSlope})
            EXPECT_FALSE(grey.tagExists(absent));
        // From here pixels and count refer to the grey dataset, which owns the buffer they
        // describe.
        ASSERT_TRUE(grey.findAndGetUint8Array(DCM_PixelData, pixels, &count).good());
        if (c.format == RasterImage::Rgb24) {
            // One grey byte per pixel, weighted as the grey rendering weighs.
            ASSERT_EQ(count, 16ul);
            // The weights 11, 16 and 5 add up to 32, so white stays 255. The first pixel, 11, 48,
            // 85, gives (121 + 768 + 425) / 32 = 1314 / 32, cut to 41.
            const uchar *rgb = image.constBits();
            for (int i = 0; i < 15; ++i, rgb += 3)
                EXPECT_EQ(pixels[i], (11 * rgb[0] + 16 * rgb[1] + 5 * rgb[2]) / 32);
        } else {
            // For the single-channel formats the length is compared but not the content.
            const int bytes = 15 * RasterImage::bytesPerPixel(c.format);
            EXPECT_EQ(int(count), bytes + bytes % 2);
        }
    }
    // Without a dataset to fill, both writers must report failure.
    EXPECT_FALSE(DicomRasterImage::writeToDataset(patterned(RasterImage::Unsigned8), nullptr));
    EXPECT_FALSE(DicomRasterImage::writeGrayToDataset(patterned(RasterImage::Unsigned8), nullptr));
}

TEST(SecondaryCapture, DatasetFromStudySeriesAndImage)
{
    StudyFixture fixture;
    const RasterImage image = patterned(RasterImage::Unsigned16);
    // The third coordinate is also the distance along the slice normal (0, 0, 1), so the slice
    // location is 30 by either reckoning.
    const QVector3D position(10, 20, 30);
    const QVector3D directions[2] = {QVector3D(1, 0, 0), QVector3D(0, 1, 0)};
    // The function returns a raw pointer, and the unique_ptr takes over deleting it. The dataset
    // fetched below belongs to this file object and must not outlive it.
    std::unique_ptr<DcmFileFormat> file(CreateDicomObjectByImage(
        fixture.series.data(), fixture.study, &position, directions, 0.5f, &image));
    ASSERT_TRUE(file);
    DcmDataset *ds = file->getDataset();
    EXPECT_EQ(text(ds, DCM_ImageType), QStringLiteral("DERIVED\\SECONDARY"));
    // ISO_IR 192 is the DICOM term for UTF-8, without which the patient name's bytes could not be
    // read correctly by others.
    EXPECT_EQ(text(ds, DCM_SpecificCharacterSet), QStringLiteral("ISO_IR 192"));
    EXPECT_EQ(text(ds, DCM_PatientName), QStringLiteral("Müller^Jörg"));
    EXPECT_EQ(text(ds, DCM_PatientID), QStringLiteral("PID7"));
    EXPECT_EQ(text(ds, DCM_StudyInstanceUID), QStringLiteral("1.2.3"));
    EXPECT_EQ(text(ds, DCM_AccessionNumber), QStringLiteral("ACC1"));
    EXPECT_EQ(text(ds, DCM_SeriesInstanceUID), QStringLiteral("1.2.3.2"));
    EXPECT_EQ(text(ds, DCM_SeriesDescription), QStringLiteral("Derived"));
    EXPECT_EQ(text(ds, DCM_Modality), QStringLiteral("CT"));
    // One more than the two series of the study, as the instance number is one more than the four
    // images of the series.
    EXPECT_EQ(text(ds, DCM_SeriesNumber), QStringLiteral("3"));
    EXPECT_EQ(text(ds, DCM_InstanceNumber), QStringLiteral("5"));
    EXPECT_EQ(text(ds, DCM_ConversionType), QStringLiteral("WSD"));
    EXPECT_EQ(text(ds, DCM_SOPClassUID), QLatin1String(UID_SecondaryCaptureImageStorage));
    // Date and time are not fixed values here, so their lengths are checked: YYYYMMDD has 8
    // characters and HHMMSS has 6.
    EXPECT_EQ(text(ds, DCM_ContentDate).length(), 8);
    EXPECT_EQ(text(ds, DCM_ContentTime).length(), 6);
    EXPECT_TRUE(text(ds, DCM_SOPInstanceUID).startsWith(QLatin1String("1.2.")));
    EXPECT_EQ(text(ds, DCM_ImagePositionPatient), QStringLiteral("10\\20\\30"));
    // The row direction comes first, then the column direction, three components each.
    EXPECT_EQ(text(ds, DCM_ImageOrientationPatient), QStringLiteral("1\\0\\0\\0\\1\\0"));
    EXPECT_EQ(text(ds, DCM_SliceLocation), QStringLiteral("30"));
    // The single spacing argument fills both the row and the column value.
    EXPECT_EQ(text(ds, DCM_PixelSpacing), QStringLiteral("0.5\\0.5"));
    EXPECT_EQ(number(ds, DCM_BitsAllocated), 16);

    // Its record, as the series would hold it before the file is written.
    std::unique_ptr<DicomObject> object(DicomUtils::createObjectFromFileFormat(file.get()));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->sopInstanceUid(), text(ds, DCM_SOPInstanceUID));
    EXPECT_EQ(object->sopClassUid(), QLatin1String(UID_SecondaryCaptureImageStorage));
    // The same number the fixture passes when it adds its images.
    EXPECT_EQ(object->kind(), 1);
    EXPECT_EQ(object->imageDate(), text(ds, DCM_ContentDate));
    EXPECT_EQ(object->imageTime(), text(ds, DCM_ContentTime));
    EXPECT_EQ(object->imageNumber(), QStringLiteral("5"));
    // Building the record from the file object must not mark it as loaded.
    EXPECT_FALSE(object->isLoaded());
}

// Position, orientation and slice location stand or fall together: one bad vector removes all
// three. Pixel spacing is judged by itself, so it survives a bad vector and disappears when it is
// zero or NaN.
TEST(SecondaryCapture, GeometryOnlyWhenValid)
{
    StudyFixture fixture;
    const RasterImage image = patterned(RasterImage::Unsigned8);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const QVector3D good[2] = {QVector3D(1, 0, 0), QVector3D(0, 1, 0)};
    const QVector3D nullRow[2] = {QVector3D(0, 0, 0), QVector3D(0, 1, 0)};
    const QVector3D nanColumn[2] = {QVector3D(1, 0, 0), QVector3D(0, nan, 0)};
    const QVector3D origin(0, 0, 0);
    const QVector3D nanPosition(nan, 0, 0);
    // The cases put the fault in the position, the row, the column and finally in having no
    // vectors. The valid spacings 0.5 and 1.25 must still be written beside unusable vectors.
    const struct
    {
        const char *name;
        const QVector3D *position;
        const QVector3D *directions;
        float spacing;
        const char *pixelSpacing;
    } cases[] = {
        {"NaN position", &nanPosition, good, 0.5f, "0.5\\0.5"},
        {"null row", &origin, nullRow, 0.0f, "<absent>"},
        {"NaN column", &origin, nanColumn, 1.25f, "1.25\\1.25"},
        {"no vectors", nullptr, nullptr, nan, "<absent>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<DcmFileFormat> file(CreateDicomObjectByImage(
            fixture.series.data(), fixture.study, c.position, c.directions, c.spacing, &image));
        // Bad geometry does not make the call fail; the object is created without those tags.
        ASSERT_TRUE(file);
        DcmDataset *ds = file->getDataset();
        EXPECT_FALSE(ds->tagExists(DCM_ImagePositionPatient));
        EXPECT_FALSE(ds->tagExists(DCM_ImageOrientationPatient));
        EXPECT_FALSE(ds->tagExists(DCM_SliceLocation));
        EXPECT_EQ(text(ds, DCM_PixelSpacing), QLatin1String(c.pixelSpacing));
    }
}

TEST(SecondaryCapture, RefusesMissingImageStudyOrSeries)
{
    StudyFixture fixture;
    // Set up before the calls, because the messages they log are counted below.
    CapturedLog log;
    // A default-constructed image has no pixels and must be refused like a null pointer, with the
    // same message.
    const RasterImage invalid;
    const RasterImage image = patterned(RasterImage::Unsigned8);
    EXPECT_FALSE(CreateDicomObjectByImage(fixture.series.data(), fixture.study, nullptr, nullptr,
                                          0.0f, &invalid));
    EXPECT_FALSE(CreateDicomObjectByImage(fixture.series.data(), fixture.study, nullptr, nullptr,
                                          0.0f, nullptr));
    // Two refusals so far, the invalid image and the null one, so two lines.
    EXPECT_EQ(log.lines(QStringLiteral("ERROR : CreateDicomObjectByImage: Pixel data is not valid")).size(), 2);
    EXPECT_FALSE(CreateDicomObjectByImage(fixture.series.data(), QSharedPointer<Study>(), nullptr,
                                          nullptr, 0.0f, &image));
    EXPECT_EQ(log.lines(QStringLiteral("ERROR : CreateDicomObjectByImage: Study is empty")).size(), 1);
    // For a missing series the test asks for a null result and makes no demand on the log.
    EXPECT_FALSE(CreateDicomObjectByImage(nullptr, fixture.study, nullptr, nullptr, 0.0f, &image));

    EXPECT_FALSE(DicomUtils::createObjectFromFileFormat(nullptr));
    // A record needs both the class UID and the instance UID. Each of these two datasets carries
    // just one of them, so each must give null.
    DcmFileFormat withoutClass;
    withoutClass.getDataset()->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4");
    EXPECT_FALSE(DicomUtils::createObjectFromFileFormat(&withoutClass));
    DcmFileFormat withoutInstance;
    withoutInstance.getDataset()->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    EXPECT_FALSE(DicomUtils::createObjectFromFileFormat(&withoutInstance));
}

// Saved as a file, DCMTK's dump and pydicom read the values and pixels back.
TEST(SecondaryCapture, SavedFileReadsBackWithOtherTools)
{
    StudyFixture fixture;
    QTemporaryDir dir;
    // A negative fraction shows that sign and decimals survive the conversion to text.
    const QVector3D position(-12.5f, 3, 30);
    const QVector3D directions[2] = {QVector3D(1, 0, 0), QVector3D(0, 1, 0)};
    // The casts give the list the element type int, which patterned() takes and the file name is
    // built from.
    for (int format : {int(RasterImage::Unsigned16), int(RasterImage::Signed16), int(RasterImage::Rgb24)}) {
        SCOPED_TRACE(format);
        // The sizes, 56 bytes at 16 bits and 84 in Rgb24, are even, so no padding byte enters the
        // comparison with the image.
        const RasterImage image = patterned(format, 7, 4);
        std::unique_ptr<DcmFileFormat> file(CreateDicomObjectByImage(
            fixture.series.data(), fixture.study, &position, directions, 0.7f, &image));
        ASSERT_TRUE(file);
        const QString path = dir.filePath(QStringLiteral("sc%1.dcm").arg(format));
        ASSERT_TRUE(DicomUtils::saveFile(file.get(), path, EXS_LittleEndianExplicit,
                                         EET_ExplicitLength).good());

        QProcess dump;
        // Each +P limits the dump to one tag: image position, bits allocated, photometric
        // interpretation and instance number. The short searches below could otherwise match
        // unrelated elements.
        dump.start(QStringLiteral("dcmdump"), {QStringLiteral("+P"), QStringLiteral("0020,0032"),
                                               QStringLiteral("+P"), QStringLiteral("0028,0100"),
                                               QStringLiteral("+P"), QStringLiteral("0028,0004"),
                                               QStringLiteral("+P"), QStringLiteral("0020,0013"),
                                               path});
        // Also false when the program cannot be started, so dcmdump has to be on the path. The
        // limit is one minute.
        ASSERT_TRUE(dump.waitForFinished(60000));
        EXPECT_EQ(dump.exitCode(), 0);
        const QString dumped = QString::fromLatin1(dump.readAllStandardOutput());
        EXPECT_TRUE(dumped.contains(QLatin1String("[-12.5\\3\\30]"))) << qPrintable(dumped);
        EXPECT_TRUE(dumped.contains(format == RasterImage::Rgb24 ? QLatin1String("US 8")
                                                                 : QLatin1String("US 16")));
        EXPECT_TRUE(dumped.contains(QLatin1String("[5]")));

        static const char *script = R"PY(
import sys, warnings
warnings.simplefilter("ignore")
from pydicom import dcmread
ds = dcmread(sys.argv[1])
sys.stdout.write(str(ds.PatientName) + "\n")
sys.stdout.buffer.write(ds.pixel_array.tobytes())
)PY";
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QString::fromUtf8(script), path});
        ASSERT_TRUE(python.waitForFinished(60000));
        // The interpreter's error output goes into the failure message, which is where a missing
        // pydicom or numpy would show up.
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
        const QByteArray output = python.readAllStandardOutput();
        const int newline = output.indexOf('\n');
        EXPECT_EQ(QString::fromUtf8(output.left(newline)), QStringLiteral("Müller^Jörg"));
        // pixel_array holds stored values, so the slope of 2 and the intercept of -1024 are not
        // applied to them.
        EXPECT_EQ(output.mid(newline + 1),
                  QByteArray(reinterpret_cast<const char *>(image.constBits()),
                             7 * 4 * RasterImage::bytesPerPixel(format)));
    }
}

} // namespace
