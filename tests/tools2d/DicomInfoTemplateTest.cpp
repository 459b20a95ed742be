// The corner texts of the image templates: pydicom's CT_small and MR_small
// read through the study list's folder scan, every value compared with what
// dcmdump reads from the file, and a table of the rules on hand-made series.
#include "DicomFolderScan.h"
#include "DicomInfoTemplate.h"
#include "ImageDicomInfoTemplate.h"
#include "ImageFrameInfo.h"
#include "MRImageDicomInfoTemplate.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"
#include "TomographyImageDicomInfoTemplate.h"
#include "USImageDicomInfoTemplate.h"

#include "../common/TestData.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>

namespace {

// The first value dcmdump prints for the attribute (the top-level one comes
// first); empty for an element without value or an absent one.
QString dumped(const QString &path, const char *name)
{
    // If dcmdump cannot start, its standard output stays empty and so does the result, which then
    // looks the same as an absent attribute. The CT test therefore asserts the Modality before it
    // compares anything else.
    QProcess dump;
    dump.start(QStringLiteral("dcmdump"), { QStringLiteral("+P"), QString::fromLatin1(name), path });
    dump.waitForFinished(30000);
    const QString out = QString::fromLatin1(dump.readAllStandardOutput());
    const QString line = out.section(QLatin1Char('\n'), 0, 0);
    // String values stand in brackets, and the capture runs up to the first closing one, so a
    // multi-valued text keeps its backslashes. An element without value is printed without
    // brackets and falls through to the second pattern.
    const QRegularExpressionMatch bracketed = QRegularExpression(QStringLiteral("\\[([^\\]]*)\\]")).match(line);
    if (bracketed.hasMatch())
        return bracketed.captured(1);
    // Binary VRs (US) print the number bare.
    const QRegularExpressionMatch bare = QRegularExpression(QStringLiteral("^\\(\\w+,\\w+\\) \\w\\w (\\d+)")).match(line);
    // A line such as "(0028,0010) US 128" gives 128. A line with neither brackets nor a digit
    // after the VR gives an empty string.
    return bare.hasMatch() ? bare.captured(1) : QString();
}

QString dashedDate(const QString &date)
{
    // Cuts 19970430 after the fourth and sixth digit into 1997-04-30. The length is not checked,
    // and an empty date would become two dashes, so callers pass dates the file really has.
    return date.left(4) + QLatin1Char('-') + date.mid(4, 2) + QLatin1Char('-') + date.mid(6);
}

// The members stand in the order of the braced return in cornersOf. All four have the same type,
// so the compiler would not notice if only one of the two places were reordered.
struct Corners
{
    QStringList topLeft, topRight, bottomLeft, bottomRight;
};

Corners cornersOf(const QSharedPointer<Series> &series, const ImageFrameInfo &info, int width, int centre)
{
    // The series' modality alone picks the template class, so a test reaches another class by
    // giving its series another modality. The template is deleted on return; the string lists are
    // values and outlive it.
    std::unique_ptr<DicomInfoTemplate> tmpl(createDicomInfoTemplate(series->modality()));
    // The window belongs to the template, not to the series or the frame, and has to be set before
    // the top right lines are asked for.
    tmpl->setWindowLevel(width, centre);
    return { tmpl->topLeftLines(series.data(), info), tmpl->topRightLines(series.data(), info),
             tmpl->bottomLeftLines(series.data(), info), tmpl->bottomRightLines(series.data(), info) };
}

// Copies one file into a temporary folder of its own, so the folder scan can find nothing else,
// and keeps the collection alive together with the series taken from it.
class ScannedFile
{
public:
    explicit ScannedFile(const QString &source)
    {
        m_path = QDir(m_folder.path()).filePath(QStringLiteral("image.dcm"));
        // The order of the conditions matters: the scan needs the copied file, and studyAt(0) is
        // reached only once the count is known to be 1.
        m_ok = QFile::copy(source, m_path)
               && DicomUtils::createStudyListByFolder(m_folder.path(), &m_collection, nullptr)
               && m_collection.count() == 1 && m_collection.studyAt(0)->seriesCount() == 1;
        // After a failure m_series stays null. firstFrame() dereferences it, so a test has to
        // assert ok() first.
        if (m_ok)
            m_series = m_collection.studyAt(0)->seriesAt(0);
    }
    bool ok() const { return m_ok; }
    QString path() const { return m_path; }
    QSharedPointer<Series> series() const { return m_series; }
    ImageFrameInfo firstFrame() const { return m_series->frameInfo(0, 0, 0, 0); }

private:
    // Declared first and so destroyed last: the folder is removed from disk after the series and
    // the collection read from it are gone.
    QTemporaryDir m_folder;
    QString m_path;
    StudyCollection m_collection;
    QSharedPointer<Series> m_series;
    bool m_ok = false;
};

// The field of view as the template composes it: single-precision products.
QString fov(const QString &spacing, const QString &columns, const QString &rows)
{
    // Pixel Spacing names the distance between rows first, which runs along y, and the distance
    // between columns second. With a single value, the fallback uses it for both directions.
    const QStringList values = spacing.split(QLatin1Char('\\'));
    const float alongY = values.value(0).toFloat();
    const float alongX = values.value(1, values.value(0)).toFloat();
    // The product is rounded to float before it is widened for printing, and arg() then keeps six
    // significant digits. Multiplying in double could round a last digit differently from the
    // template.
    return QStringLiteral("FOV: %1x%2 mm")
            .arg(double(alongX * columns.toFloat()))
            .arg(double(alongY * rows.toFloat()));
}

} // namespace

TEST(DicomInfoTemplate, CtSmallCornersMatchTheFileHeader)
{
    const QString source = pydicomTestFile(QStringLiteral("CT_small.dcm"));
    ScannedFile file(source);
    ASSERT_TRUE(file.ok());
    const QString path = file.path();
    // Also proves that dcmdump ran and that its output was understood, since every expected value
    // below comes from it.
    ASSERT_EQ(dumped(path, "Modality"), QStringLiteral("CT"));

    const Corners c = cornersOf(file.series(), file.firstFrame(), 400, 40);
    const QString seriesTime = dumped(path, "SeriesTime");
    // The caret between the name parts becomes a space. No birth date line is expected between the
    // patient and the modality here, while the hand-made series further down do have one.
    const QStringList topLeft = {
        dumped(path, "PatientID") + QLatin1Char(' ') + dumped(path, "PatientName").replace(QLatin1Char('^'), QLatin1Char(' ')),
        QStringLiteral("CT ") + dashedDate(dumped(path, "SeriesDate")),
        seriesTime.left(2) + QLatin1Char(':') + seriesTime.mid(2, 2) + QLatin1Char(':') + seriesTime.mid(4, 2),
    };
    // Two comparisons on purpose: the first ties the lines to the file, the second to fixed text,
    // so a mistake shared by the template and the helpers above cannot pass unseen.
    EXPECT_EQ(c.topLeft, topLeft);
    EXPECT_EQ(c.topLeft, QStringList({ QStringLiteral("1CT1 CompressedSamples CT1"), QStringLiteral("CT 1997-04-30"),
                                       QStringLiteral("11:27:49") }));
    EXPECT_EQ(c.topRight, QStringList(QStringLiteral("W/L: 400 / 40")));

    // The number is followed by the image count, 1 because the folder holds one file. The location
    // goes through float and six significant digits, giving -77.2041, while the thickness has four
    // fixed decimals, so 5 becomes 5.0000.
    const QStringList bottomLeft = {
        dumped(path, "StudyDescription"),
        QStringLiteral("Image No.: %1/1").arg(dumped(path, "InstanceNumber")),
        QStringLiteral("Image size: %1x%2").arg(dumped(path, "Columns"), dumped(path, "Rows")),
        fov(dumped(path, "PixelSpacing"), dumped(path, "Columns"), dumped(path, "Rows")),
        QStringLiteral("Location: %1 mm").arg(double(dumped(path, "SliceLocation").toFloat())),
        QStringLiteral("Thickness: %1").arg(dumped(path, "SliceThickness").toDouble(), 0, 'f', 4),
    };
    EXPECT_EQ(c.bottomLeft, bottomLeft);
    EXPECT_EQ(c.bottomLeft.join(QLatin1Char('|')),
              QStringLiteral("e+1|Image No.: 1/1|Image size: 128x128|FOV: 84.6679x84.6679 mm|"
                             "Location: -77.2041 mm|Thickness: 5.0000"));
    EXPECT_TRUE(c.bottomRight.isEmpty());
}

TEST(DicomInfoTemplate, MrSmallShowsEchoTimesAndTheStudyDate)
{
    ScannedFile file(pydicomTestFile(QStringLiteral("MR_small.dcm")));
    ASSERT_TRUE(file.ok());
    const QString path = file.path();
    // No series date and no series time in the file: the study's date, no time line.
    ASSERT_TRUE(dumped(path, "SeriesDate").isEmpty());
    // These two checks guard the premise: with a series date or time in the file, the expected
    // list below would be wrong, not the template.
    ASSERT_TRUE(dumped(path, "SeriesTime").isEmpty());

    const Corners c = cornersOf(file.series(), file.firstFrame(), 1600, 600);
    // For MR the echo line comes before the patient line. The default number format drops trailing
    // zeros, hence 240 and 4000 without decimals.
    const QStringList topLeft = {
        QStringLiteral("TE: %1   TR: %2")
                .arg(dumped(path, "EchoTime").toDouble())
                .arg(dumped(path, "RepetitionTime").toDouble()),
        dumped(path, "PatientID") + QLatin1Char(' ') + dumped(path, "PatientName").replace(QLatin1Char('^'), QLatin1Char(' ')),
        QStringLiteral("MR ") + dashedDate(dumped(path, "StudyDate")),
    };
    EXPECT_EQ(c.topLeft, topLeft);
    EXPECT_EQ(c.topLeft.first(), QStringLiteral("TE: 240   TR: 4000"));
    EXPECT_EQ(c.topRight, QStringList(QStringLiteral("W/L: 1600 / 600")));
    // Starts with the image number: for this file no description line is expected above it.
    const QStringList bottomLeft = {
        QStringLiteral("Image No.: %1/1").arg(dumped(path, "InstanceNumber")),
        QStringLiteral("Image size: %1x%2").arg(dumped(path, "Columns"), dumped(path, "Rows")),
        fov(dumped(path, "PixelSpacing"), dumped(path, "Columns"), dumped(path, "Rows")),
        QStringLiteral("Location: %1 mm").arg(double(dumped(path, "SliceLocation").toFloat())),
        QStringLiteral("Thickness: %1").arg(dumped(path, "SliceThickness").toDouble(), 0, 'f', 4),
    };
    EXPECT_EQ(c.bottomLeft, bottomLeft);
    EXPECT_TRUE(c.bottomLeft.contains(QStringLiteral("FOV: 20x20 mm")));
}

namespace {

// A series whose image count is set by hand.
class CountedSeries : public Series
{
public:
    // Overriding imageCount() lets a test ask for "7/120" without adding 120 images. The UID is
    // the same for each instance, which is enough as no test puts two of them into one study.
    CountedSeries(const QWeakPointer<Study> &study, int count)
        : Series(QStringLiteral("1.2.3.4"), study), m_count(count)
    {
    }
    int imageCount() const override { return m_count; }

private:
    int m_count;
};

// The series is built from a weak pointer to its study, so the fixture has to hold the strong one
// for as long as the series is used.
struct Fixture
{
    QSharedPointer<Study> study;
    QSharedPointer<Series> series;
};

Fixture makeSeries(const QString &modality, int images, bool withStudy = true)
{
    Fixture f;
    if (withStudy) {
        f.study.reset(new Study(QStringLiteral("1.2.3"), nullptr));
        f.study->setPatientId(QStringLiteral("PID"));
        f.study->setPatientName(QStringLiteral("Doe^Jane"));
        f.study->setPatientBirthDate(QStringLiteral("19600102"));
        f.study->setStudyDate(QStringLiteral("20200304"));
        f.study->setStudyDescription(QStringLiteral("Chest"));
    }
    // Without a study the shared pointer is null and so is the weak one made from it; this is how
    // the case of a series without study is produced.
    f.series.reset(new CountedSeries(f.study.toWeakRef(), images));
    f.series->setModality(modality);
    f.series->setSeriesDescription(QStringLiteral("Axial"));
    return f;
}

// Sets one spacing for both directions and leaves pixelSpacingX at its default; a test for pixels
// that are not square sets that field afterwards.
ImageFrameInfo frame(int instance, const QSize &size, float spacing, float location, float thickness)
{
    ImageFrameInfo info;
    info.instanceNumber = instance;
    info.size = size;
    info.attributes.pixelSpacing = spacing;
    info.sliceLocation = location;
    info.attributes.sliceThickness = thickness;
    return info;
}

// Stands for a frame without slice location. Zero cannot do so, because 0 is a real position and
// is shown as "Location: 0 mm".
const float NaN = std::numeric_limits<float>::quiet_NaN();

} // namespace

TEST(DicomInfoTemplate, ModalityTableIsExactAndCaseSensitive)
{
    struct Case
    {
        const char *modality;
        const char *className;
    };
    // The last four rows hold the rule: lower case, an unknown word, an empty string and a
    // trailing space each get the base class, so the value is neither trimmed nor folded in case.
    const Case cases[] = {
        { "CT", "TomographyImageDicomInfoTemplate" }, { "MR", "MRImageDicomInfoTemplate" },
        { "US", "USImageDicomInfoTemplate" },         { "CR", "ImageDicomInfoTemplate" },
        { "XA", "ImageDicomInfoTemplate" },           { "MG", "ImageDicomInfoTemplate" },
        { "RF", "ImageDicomInfoTemplate" },           { "NM", "ImageDicomInfoTemplate" },
        { "SC", "ImageDicomInfoTemplate" },           { "OT", "ImageDicomInfoTemplate" },
        { "ct", "DicomInfoTemplate" },                { "VOLUME", "DicomInfoTemplate" },
        { "", "DicomInfoTemplate" },                  { "CT ", "DicomInfoTemplate" },
    };
    for (const Case &c : cases) {
        std::unique_ptr<DicomInfoTemplate> tmpl(createDicomInfoTemplate(QString::fromLatin1(c.modality)));
        // The meta object names the class of the object itself, not of the pointer's type, and a
        // failure prints the modality of its row.
        EXPECT_STREQ(tmpl->metaObject()->className(), c.className) << c.modality;
    }

    // The plain template: patient block, window line and descriptions only.
    const Fixture f = makeSeries(QStringLiteral("ct"), 120);
    // The frame carries a number, size, spacing, location and thickness, so their absence below
    // comes from the template and not from missing values.
    const Corners plain = cornersOf(f.series, frame(7, QSize(512, 512), 0.5f, 10.0f, 1.0f), 400, 40);
    EXPECT_EQ(plain.topLeft, QStringList({ QStringLiteral("PID Doe Jane"), QStringLiteral("1960-01-02"),
                                           QStringLiteral("ct 2020-03-04") }));
    EXPECT_EQ(plain.bottomLeft, QStringList({ QStringLiteral("Chest"), QStringLiteral("Axial") }));
}

TEST(DicomInfoTemplate, ImageLinesFollowTheFrameValues)
{
    struct Case
    {
        const char *what;
        int images;
        ImageFrameInfo info;
        QStringList expected;   // the lines after the two descriptions
    };
    // Each row drops lines by its values: a count of 0 leaves out the "/0", a negative number its
    // whole line, while 0 is shown. A spacing of 0 or below removes the field of view, a thickness
    // of 0 or below its line. An invalid size takes the field of view with it, even with a spacing
    // of 0.5.
    const Case cases[] = {
        { "numbered over the count", 120, frame(7, QSize(512, 512), 0.5f, 12.5f, 1.25f),
          { "Image No.: 7/120", "Image size: 512x512", "FOV: 256x256 mm", "Location: 12.5 mm", "Thickness: 1.2500" } },
        { "no images counted", 0, frame(7, QSize(512, 512), 0.5f, NaN, 0.0f),
          { "Image No.: 7", "Image size: 512x512", "FOV: 256x256 mm" } },
        { "negative instance number", 3, frame(-1, QSize(64, 32), 0.0f, NaN, -1.0f), { "Image size: 64x32" } },
        { "instance 0, no spacing", 3, frame(0, QSize(64, 32), -2.0f, 0.0f, 5.0f),
          { "Image No.: 0/3", "Image size: 64x32", "Location: 0 mm", "Thickness: 5.0000" } },
        { "no size", 3, frame(2, QSize(), 0.5f, NaN, 0.0f), { "Image No.: 2/3" } },
    };
    for (const Case &c : cases) {
        const Fixture f = makeSeries(QStringLiteral("CT"), c.images);
        const QStringList lines = cornersOf(f.series, c.info, 400, 40).bottomLeft;
        EXPECT_EQ(lines.mid(0, 2), QStringList({ QStringLiteral("Chest"), QStringLiteral("Axial") })) << c.what;
        EXPECT_EQ(lines.mid(2), c.expected) << c.what;
    }

    // Pixels that are not square: each side of the field with its own spacing.
    ImageFrameInfo wide = frame(1, QSize(200, 100), 0.5f, NaN, 0.0f);
    // 200 columns of 0.25 mm and 100 rows of 0.5 mm both give 50 mm. With the spacings swapped the
    // line would read 100x25.
    wide.attributes.pixelSpacingX = 0.25f;
    const Fixture f = makeSeries(QStringLiteral("CR"), 1);
    EXPECT_TRUE(cornersOf(f.series, wide, 1, 0).bottomLeft.contains(QStringLiteral("FOV: 50x50 mm")));
}

TEST(DicomInfoTemplate, WindowPatientAndTimeRules)
{
    const ImageFrameInfo info = frame(1, QSize(64, 64), 1.0f, NaN, 0.0f);
    {
        const Fixture f = makeSeries(QStringLiteral("CT"), 1);
        EXPECT_TRUE(cornersOf(f.series, info, 0, 40).topRight.isEmpty());   // a width below 1 truncates to 0
        EXPECT_TRUE(cornersOf(f.series, info, -5, 40).topRight.isEmpty());
        // The smallest width that is shown, with a negative centre, which is as valid as any
        // other.
        EXPECT_EQ(cornersOf(f.series, info, 1, -1024).topRight, QStringList(QStringLiteral("W/L: 1 / -1024")));

        // A series date wins over the study date; the time loses its fraction.
        f.series->setSeriesDate(QStringLiteral("20210506"));
        f.series->setSeriesTime(QStringLiteral("101112.123456"));
        EXPECT_EQ(cornersOf(f.series, info, 1, 0).topLeft,
                  QStringList({ QStringLiteral("PID Doe Jane"), QStringLiteral("1960-01-02"),
                                QStringLiteral("CT 2021-05-06"), QStringLiteral("10:11:12") }));
    }
    {
        // Each missing part takes its separator along: no space after a lone ID, no empty birth
        // date line, no blank after "CT" without a date, and a four digit time ends at the
        // minutes.
        const Fixture f = makeSeries(QStringLiteral("CT"), 1);
        f.series->setSeriesTime(QStringLiteral("0930"));
        f.study->setPatientName(QString());
        f.study->setPatientBirthDate(QString());
        f.study->setStudyDate(QString());
        EXPECT_EQ(cornersOf(f.series, info, 1, 0).topLeft,
                  QStringList({ QStringLiteral("PID"), QStringLiteral("CT"), QStringLiteral("09:30") }));
        f.study->setPatientId(QString());
        f.study->setPatientName(QStringLiteral("Solo"));
        // The same in the other direction: a name without ID has no leading space.
        EXPECT_EQ(cornersOf(f.series, info, 1, 0).topLeft.first(), QStringLiteral("Solo"));
    }
    {
        // Without a study only the modality and the time remain, and no study description.
        const Fixture f = makeSeries(QStringLiteral("CT"), 1, false);
        f.series->setSeriesTime(QStringLiteral("235959"));
        const Corners c = cornersOf(f.series, info, 1, 0);
        EXPECT_EQ(c.topLeft, QStringList({ QStringLiteral("CT"), QStringLiteral("23:59:59") }));
        EXPECT_EQ(c.bottomLeft.first(), QStringLiteral("Axial"));
    }
}

TEST(DicomInfoTemplate, MrEchoLineAndUltrasoundCorners)
{
    ImageFrameInfo info = frame(4, QSize(256, 192), 0.8f, 3.0f, 2.0f);
    const Fixture mr = makeSeries(QStringLiteral("MR"), 9);
    // An echo time of 0 hides the whole line, although the repetition time of 500 is there.
    info.echoTime = 0.0f;
    info.repetitionTime = 500.0f;
    EXPECT_EQ(cornersOf(mr.series, info, 1, 0).topLeft.first(), QStringLiteral("PID Doe Jane"));
    info.echoTime = 12.5f;
    EXPECT_EQ(cornersOf(mr.series, info, 1, 0).topLeft.first(), QStringLiteral("TE: 12.5   TR: 500"));
    EXPECT_EQ(cornersOf(mr.series, info, 1, 0).bottomLeft.last(), QStringLiteral("Thickness: 2.0000"));

    const Fixture us = makeSeries(QStringLiteral("US"), 9);
    const Corners c = cornersOf(us.series, info, 255, 127);
    // The study has an ID, a name and a birth date, yet ultrasound shows none of them. Number,
    // spacing, location and thickness are set in the frame too, and the bottom left keeps just the
    // size.
    EXPECT_TRUE(c.topLeft.isEmpty());
    EXPECT_EQ(c.topRight, QStringList(QStringLiteral("W/L: 255 / 127")));
    EXPECT_EQ(c.bottomLeft, QStringList({ QStringLiteral("Chest"), QStringLiteral("Axial"),
                                          QStringLiteral("Image size: 256x192") }));
}
