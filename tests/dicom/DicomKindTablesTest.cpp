/*
 * Pins how DICOM identifiers map to small integer kinds and how stored dates, times and person
 * names become display text. The table tests pass literal UIDs, many of them one character away
 * from a match, while the real-file tests take the UID that DCMTK reads from a pydicom sample and
 * send it through the same lookup. Rows are checked with EXPECT, so one mismatch does not hide the
 * rest, and the UID is streamed into the failure message to identify the row.
 */
#include "DicomKinds.h"
#include "DicomTextFormat.h"
#include "TestData.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <gtest/gtest.h>

#include <QFile>

namespace {

// One row of the SOP class and transfer syntax tables. The two lookups number their kinds
// independently: 4 is the answer for a report class in one and for RLE in the other.
struct UidCase
{
    QString uid;
    int kind;
};

// SOP Class UID and Transfer Syntax UID as DCMTK reads them from the file.
QString fileUid(const QString &name, const DcmTagKey &tag, bool fromMeta)
{
    DcmFileFormat file;
    const QString path = pydicomTestFile(name);
    // The bracketed markers are returned in place of a UID, so the message streamed by the caller
    // tells a file that failed to load from one that lacks the tag.
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return QStringLiteral("<unreadable>");
    OFString value;
    // DcmMetaInfo and DcmDataset are sibling classes, so the conditional needs one branch cast to
    // their common base DcmItem to compile. The pointer belongs to the file object and is valid
    // only while that object lives.
    DcmItem *item = fromMeta ? static_cast<DcmItem *>(file.getMetaInfo()) : file.getDataset();
    if (item->findAndGetOFString(tag, value).bad())
        return QStringLiteral("<missing>");
    return QString::fromLatin1(value.c_str());
}

} // namespace

TEST(DicomKindTables, ObjectKindBySopClass)
{
    // 26 characters of CT root and dot plus 174 nines make 200, well over the 64 that DICOM allows
    // in a UID. It still has to classify by its root.
    const QString longUid = QStringLiteral("1.2.840.10008.5.1.4.1.1.2.") + QString(174, QLatin1Char('9'));
    const UidCase cases[] = {
        {QString(), 0},
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.2"), 1},
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.1.1"), 1},
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.12.1"), 1},
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.128.1"), 1},
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.5.3"), 0},
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.4"), 1},
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.77"), 1},
        {QStringLiteral("1.2.840.10008.5.1.1.29"), 1},
        {QStringLiteral("1.2.840.10008.5.1.1.30"), 1},
        {QStringLiteral("1.2.840.10008.5.1.1.29.1"), 0},
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.88.59"), 2},
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.88.22"), 4},
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.88"), 4},
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.481.2"), 4},
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.11.1"), 3},
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.9.1.1"), 5},
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.9"), 5},
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.9.5.1"), 0},
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.130"), 0},
        // A root followed by a dot inside another UID classifies it.
        {QStringLiteral("1.3.6.1.4.1.9999.1.2.840.10008.5.1.4.1.1.4.7"), 1},
        {QStringLiteral("9.1.2.840.10008.5.1.4.1.1.481.5"), 4},
        // Text from files and DICOMDIRs: no crash, a kind from the tables.
        {longUid, 1},
        {QString(200, QLatin1Char('.')), 0},
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.2\u00e9"), 0},
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.2.\u4e2d"), 1},
        {QString::fromUtf8("1.2.840.10008.5.1.4.1.1.2\0", 26), 0},
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.2 "), 0},
        // Not equal to the key object class, but inside the report root.
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.88.59 "), 4},
        {QStringLiteral("1.2.840.10008.5.1.4.1.1"), 0},
    };
    for (const UidCase &c : cases)
        EXPECT_EQ(DicomUtils::objectKindBySopClass(c.uid), c.kind) << c.uid.toStdString();
}

TEST(DicomKindTables, ObjectKindOfRealFiles)
{
    const struct {
        const char *file;
        int kind;
    } cases[] = {
        {"CT_small.dcm", 1},    {"test-SR.dcm", 4},      {"reportsi.dcm", 4},
        {"rtplan.dcm", 4},      {"rtstruct.dcm", 4},     {"rtdose.dcm", 4},
        {"waveform_ecg.dcm", 5}, {"liver_1frame.dcm", 0},
    };
    for (const auto &c : cases) {
        // SOP Class UID is read from the dataset, hence false; the meta header stores its copy
        // under a different tag.
        const QString uid = fileUid(QString::fromLatin1(c.file), DCM_SOPClassUID, false);
        EXPECT_EQ(DicomUtils::objectKindBySopClass(uid), c.kind) << c.file << " " << uid.toStdString();
    }
}

TEST(DicomKindTables, ObjectKindByModality)
{
    // Matching is case sensitive, so "ecg" falls through to 1. An empty modality also gives 1,
    // whereas an empty SOP class gives 0.
    EXPECT_EQ(DicomUtils::objectKindByModality(QStringLiteral("ECG")), 5);
    EXPECT_EQ(DicomUtils::objectKindByModality(QStringLiteral("ecg")), 1);
    EXPECT_EQ(DicomUtils::objectKindByModality(QStringLiteral("SR")), 4);
    EXPECT_EQ(DicomUtils::objectKindByModality(QStringLiteral("KO")), 2);
    EXPECT_EQ(DicomUtils::objectKindByModality(QStringLiteral("CT")), 1);
    EXPECT_EQ(DicomUtils::objectKindByModality(QString()), 1);
}

TEST(DicomKindTables, TransferSyntaxKind)
{
    // The rows just outside the accepted numbers, 49, 67 and 92, guard the range edges. The last
    // component must be written canonically: 50 gives 2, but 050, +50 and a space before 50 give
    // 0. The long run of nines exceeds a 64-bit integer and must give 0 instead of wrapping into a
    // valid number.
    const UidCase cases[] = {
        {QStringLiteral("1.2.840.10008.1.2"), 1},
        {QStringLiteral("1.2.840.10008.1.2.1"), 1},
        {QStringLiteral("1.2.840.10008.1.2.2"), 1},
        {QStringLiteral("1.2.840.10008.1.2.5"), 4},
        {QStringLiteral("1.2.840.10008.1.2.4.50"), 2},
        {QStringLiteral("1.2.840.10008.1.2.4.57"), 2},
        {QStringLiteral("1.2.840.10008.1.2.4.66"), 2},
        {QStringLiteral("1.2.840.10008.1.2.4.70"), 2},
        {QStringLiteral("1.2.840.10008.1.2.4.80"), 2},
        {QStringLiteral("1.2.840.10008.1.2.4.81"), 2},
        {QStringLiteral("1.2.840.10008.1.2.4.90"), 3},
        {QStringLiteral("1.2.840.10008.1.2.4.91"), 3},
        {QStringLiteral("1.2.840.10008.1.2.4.49"), 0},
        {QStringLiteral("1.2.840.10008.1.2.4.67"), 0},
        {QStringLiteral("1.2.840.10008.1.2.4.92"), 0},
        {QStringLiteral("1.2.840.10008.1.2.4.100"), 0},
        {QStringLiteral("1.2.840.10008.1.2.1.99"), 0},
        {QStringLiteral("1.2.840.10008.1.2.4.050"), 0},
        {QStringLiteral("1.2.840.10008.1.2.4.+50"), 0},
        {QStringLiteral("1.2.840.10008.1.2.4. 50"), 0},
        {QStringLiteral("1.2.840.10008.1.2.4.70 "), 0},
        {QStringLiteral("1.2.840.10008.1.2.4."), 0},
        {QStringLiteral("1.2.840.10008.1.2.4.99999999999999999999"), 0},
        {QStringLiteral("1.2.840.10008.1.2 "), 0},
        {QString(), 0},
    };
    for (const UidCase &c : cases)
        EXPECT_EQ(DicomUtils::transferSyntaxKind(c.uid), c.kind) << c.uid.toStdString();
}

TEST(DicomKindTables, TransferSyntaxKindOfRealFiles)
{
    const struct {
        const char *file;
        int kind;
    } cases[] = {
        {"MR_small.dcm", 1},          {"MR_small_implicit.dcm", 1},
        {"MR_small_bigendian.dcm", 1}, {"MR_small_RLE.dcm", 4},
        {"MR_small_jpeg_ls_lossless.dcm", 2}, {"MR_small_jp2klossless.dcm", 3},
        {"image_dfl.dcm", 0},
    };
    for (const auto &c : cases) {
        // Transfer Syntax UID belongs to the file meta group, hence true; a search of the dataset
        // would end in the missing marker.
        const QString uid = fileUid(QString::fromLatin1(c.file), DCM_TransferSyntaxUID, true);
        EXPECT_EQ(DicomUtils::transferSyntaxKind(uid), c.kind) << c.file << " " << uid.toStdString();
    }
}

// Dates and times are punctuated; the legacy dotted date reads as a date;
// padding is dropped; anything that is no date or time shows as stored.
TEST(DicomKindTables, DisplayForms)
{
    // Both formatters run on every stored string, so a row also shows what the wrong formatter
    // leaves alone. "2012" is too short for a date and stays, yet as a time it reads 20:12.
    // Padding goes even when no punctuation is added: "20140512 " as a time becomes "20140512".
    const struct
    {
        const char *stored;
        const char *date;
        const char *time;
    } cases[] = {
        {"20140512", "2014-05-12", "20140512"},
        {"1995.06.26", "1995-06-26", "1995.06.26"},
        {"20140512~", "2014-05-12", "20140512"},   // "~": a NUL pad byte
        {"20140512 ", "2014-05-12", "20140512"},
        {"101530.250", "101530.250", "10:15:30.250"},
        {"101530", "101530", "10:15:30"},
        {"1015", "1015", "10:15"},
        {"10", "10", "10"},
        {"10:15:30", "10:15:30", "10:15:30"},
        {"2012", "2012", "20:12"},
        {"X", "X", "X"},
        {"1995-06-26", "1995-06-26", "1995-06-26"},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        QString stored = QString::fromLatin1(c.stored);
        // A NUL written directly in the literal would end the C string before the conversion to
        // QString, so the tilde is swapped for it afterwards.
        stored.replace(QLatin1Char('~'), QChar(0));
        EXPECT_EQ(DicomUtils::formatDate(stored), QString::fromLatin1(c.date));
        EXPECT_EQ(DicomUtils::formatTime(stored), QString::fromLatin1(c.time));
    }
    EXPECT_EQ(DicomUtils::formatDate(QString()), QString());
    // Each caret becomes one space, so the empty third component leaves two spaces before "Dr".
    EXPECT_EQ(DicomUtils::formatPersonName(QStringLiteral("Doe^John^^Dr")),
              QStringLiteral("Doe John  Dr"));
}
