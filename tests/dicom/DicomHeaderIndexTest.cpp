#include "DcmtkQuiet.h"
#include "DicomHeaderIndex.h"
#include "DicomObject.h"
#include "DicomObjectLoad.h"
#include "TestData.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvrds.h>
#include <dcmtk/dcmdata/dcvris.h>
#include <dcmtk/dcmdata/dcvrss.h>

#include <QFile>

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The dataset the look-up cases read: some attributes with the VR the
// standard gives them, some with another one, and some only inside a nested
// sequence's item, where a look-up of the dataset's own attributes must not
// find them.
void putHeaderIndexDataset(DcmItem &dataset)
{
    dataset.putAndInsertString(DCM_Modality, "MR");
    dataset.putAndInsertString(DCM_PatientName, "Doe^Jane ");
    dataset.putAndInsertString(DCM_ImagePositionPatient, "-83.9\\-91.2\\6.6");
    dataset.putAndInsertString(DCM_PixelSpacing, "0.5\\0.25");
    dataset.putAndInsertString(DCM_InstanceNumber, "17");
    dataset.putAndInsertUint16(DCM_Columns, 64);
    dataset.putAndInsertString(DCM_WindowCenter, "40\\400");
    // Rows as an integer string, Pixel Representation as a signed short,
    // Bits Stored as a decimal string: values a converter wrote with the
    // wrong type.
    auto *rows = new DcmIntegerString(DcmTag(DCM_Rows, EVR_IS));
    rows->putString("128");
    dataset.insert(rows);
    auto *representation = new DcmSignedShort(DcmTag(DCM_PixelRepresentation, EVR_SS));
    representation->putSint16(-1);
    dataset.insert(representation);
    auto *bitsStored = new DcmDecimalString(DcmTag(DCM_BitsStored, EVR_DS));
    bitsStored->putString("12");
    dataset.insert(bitsStored);
    // A sequence where a plain value belongs.
    dataset.insert(new DcmSequenceOfItems(DcmTag(DCM_SliceThickness, EVR_SQ)));
    DcmItem *nested = nullptr;
    dataset.findOrCreateSequenceItem(DCM_ReferencedImageSequence, nested, 0);
    nested->putAndInsertString(DCM_SliceLocation, "12.5");
    nested->putAndInsertString(DCM_WindowWidth, "80");
    nested->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    dataset.findOrCreateSequenceItem(DCM_PerFrameFunctionalGroupsSequence, nested, 0);
    // Outside the indexed set: looked up in the dataset.
    dataset.putAndInsertString(DCM_Manufacturer, "ACME");
}

std::string headerIndexCondition(const OFCondition &status)
{
    std::ostringstream text;
    text << status.module() << ':' << status.code() << ' ' << status.text();
    return text.str();
}

} // namespace

// Every getter answers as DcmItem's look-up of the same attribute: the same
// condition, the same value, found or not.
TEST(DicomHeaderIndex, AnswersAsTheDatasetsOwnLookUps)
{
    DcmItem dataset;
    putHeaderIndexDataset(dataset);
    const DicomHeaderIndex index(&dataset);
    const DcmTagKey tags[] = {
        DCM_Modality, DCM_PatientName, DCM_ImagePositionPatient, DCM_PixelSpacing, DCM_InstanceNumber,
        DCM_Columns, DCM_WindowCenter, DCM_Rows, DCM_PixelRepresentation, DCM_BitsStored, DCM_SliceThickness,
        DCM_SliceLocation, DCM_WindowWidth, DCM_ImageOrientationPatient, DCM_PerFrameFunctionalGroupsSequence,
        DCM_ReferencedImageSequence, DCM_Manufacturer, DCM_PixelData, DCM_SeriesDescription,
    };
    for (const DcmTagKey &tag : tags) {
        SCOPED_TRACE(tag.toString().c_str());
        DcmElement *byItem = nullptr;
        DcmElement *byIndex = nullptr;
        EXPECT_EQ(headerIndexCondition(index.findAndGetElement(tag, byIndex)),
                  headerIndexCondition(dataset.findAndGetElement(tag, byItem)));
        EXPECT_EQ(byIndex, byItem);
        DcmSequenceOfItems *sequenceByItem = nullptr;
        DcmSequenceOfItems *sequenceByIndex = nullptr;
        EXPECT_EQ(headerIndexCondition(index.findAndGetSequence(tag, sequenceByIndex)),
                  headerIndexCondition(dataset.findAndGetSequence(tag, sequenceByItem)));
        EXPECT_EQ(sequenceByIndex, sequenceByItem);
        for (unsigned long pos = 0; pos < 3; ++pos) {
            SCOPED_TRACE(pos);
            OFString textByItem = "stale";
            OFString textByIndex = "stale";
            EXPECT_EQ(headerIndexCondition(index.findAndGetOFString(tag, textByIndex, pos)),
                      headerIndexCondition(dataset.findAndGetOFString(tag, textByItem, pos)));
            EXPECT_EQ(textByIndex, textByItem);
            Uint16 u16ByItem = 7;
            Uint16 u16ByIndex = 7;
            EXPECT_EQ(headerIndexCondition(index.findAndGetUint16(tag, u16ByIndex, pos)),
                      headerIndexCondition(dataset.findAndGetUint16(tag, u16ByItem, pos)));
            EXPECT_EQ(u16ByIndex, u16ByItem);
            Sint16 s16ByItem = 7;
            Sint16 s16ByIndex = 7;
            EXPECT_EQ(headerIndexCondition(index.findAndGetSint16(tag, s16ByIndex, pos)),
                      headerIndexCondition(dataset.findAndGetSint16(tag, s16ByItem, pos)));
            EXPECT_EQ(s16ByIndex, s16ByItem);
            Sint32 s32ByItem = 7;
            Sint32 s32ByIndex = 7;
            EXPECT_EQ(headerIndexCondition(index.findAndGetSint32(tag, s32ByIndex, pos)),
                      headerIndexCondition(dataset.findAndGetSint32(tag, s32ByItem, pos)));
            EXPECT_EQ(s32ByIndex, s32ByItem);
            long longByItem = 7;
            long longByIndex = 7;
            EXPECT_EQ(headerIndexCondition(index.findAndGetLongInt(tag, longByIndex, pos)),
                      headerIndexCondition(dataset.findAndGetLongInt(tag, longByItem, pos)));
            EXPECT_EQ(longByIndex, longByItem);
            Float64 doubleByItem = 7;
            Float64 doubleByIndex = 7;
            EXPECT_EQ(headerIndexCondition(index.findAndGetFloat64(tag, doubleByIndex, pos)),
                      headerIndexCondition(dataset.findAndGetFloat64(tag, doubleByItem, pos)));
            EXPECT_EQ(doubleByIndex, doubleByItem);
        }
        OFString arrayByItem = "stale";
        OFString arrayByIndex = "stale";
        EXPECT_EQ(headerIndexCondition(index.findAndGetOFStringArray(tag, arrayByIndex)),
                  headerIndexCondition(dataset.findAndGetOFStringArray(tag, arrayByItem)));
        EXPECT_EQ(arrayByIndex, arrayByItem);
    }
    const DicomHeaderIndex none(nullptr);
    DcmElement *element = dataset.getElement(0);
    EXPECT_EQ(none.findAndGetElement(DCM_Modality, element), EC_TagNotFound);
    EXPECT_EQ(element, nullptr);
    EXPECT_EQ(none.findAndGetElement(DCM_Manufacturer, element), EC_TagNotFound);
}

// An object's description takes only the dataset's own attributes: values
// that stand only in a nested item (here a referenced image's) are not its.
TEST(DicomHeaderIndex, ObjectIgnoresValuesOfNestedItems)
{
    DcmItem dataset;
    dataset.putAndInsertString(DCM_Modality, "CT");
    dataset.putAndInsertUint16(DCM_Rows, 4);
    dataset.putAndInsertUint16(DCM_Columns, 4);
    dataset.putAndInsertUint16(DCM_BitsAllocated, 16);
    dataset.putAndInsertUint16(DCM_BitsStored, 12);
    dataset.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset.putAndInsertString(DCM_ImagePositionPatient, "1\\2\\3");
    DcmItem *nested = nullptr;
    ASSERT_TRUE(dataset.findOrCreateSequenceItem(DCM_ReferencedImageSequence, nested, 0).good());
    nested->putAndInsertString(DCM_PixelSpacing, "0.5\\0.5");
    nested->putAndInsertString(DCM_SliceThickness, "3");
    nested->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    nested->putAndInsertString(DCM_WindowCenter, "40");
    nested->putAndInsertString(DCM_WindowWidth, "400");
    nested->putAndInsertString(DCM_RescaleSlope, "2");
    nested->putAndInsertString(DCM_InstanceNumber, "9");

    DicomObject object(QStringLiteral("1.2.3"), 1);
    ASSERT_TRUE(DicomUtils::loadObject(&object, &dataset));
    const ImagePixelInfo &info = object.imagePixelInfo();
    EXPECT_FALSE(info.hasPixelSpacing);
    EXPECT_EQ(info.pixelSpacing, 1.0f);
    EXPECT_EQ(info.sliceThickness, 1.0f);
    EXPECT_FALSE(info.hasGeometry);
    EXPECT_FALSE(info.hasInstanceNumber);
    EXPECT_EQ(info.rescaleSlope, 0.0f);
    EXPECT_TRUE(info.windowCoversStoredRange);
    // The 12-bit stored range, not the nested item's window.
    EXPECT_EQ(info.windowWidth, 4096.0f);
}

// A header read from the file's first bytes in memory is the one DCMTK's
// own file stream reads: the same condition and the same elements, for each
// encoding (deflated data goes through DCMTK's inflater over the bytes).
TEST(DicomHeaderIndex, HeadersReadFromMemoryAreDcmtksOwn)
{
    const char *names[] = {
        "MR_small.dcm", "MR_small_implicit.dcm", "MR_small_bigendian.dcm", "image_dfl.dcm", "no_meta.dcm",
        "ExplVR_BigEndNoMeta.dcm", "MR_truncated.dcm", "rtplan_truncated.dcm", "nested_priv_SQ.dcm",
        "UN_sequence.dcm", "badVR.dcm", "reportsi.dcm", "JPEG2000.dcm", "empty_charset_LEI.dcm",
    };
    for (const char *name : names) {
        SCOPED_TRACE(name);
        const QString path = pydicomTestFile(QString::fromLatin1(name));
        ASSERT_TRUE(QFile::exists(path));
        DcmFileFormat byDcmtk;
        const OFCondition dcmtkStatus = byDcmtk.loadFileUntilTag(
            QFile::encodeName(path).constData(), EXS_Unknown, EGL_noChange, DicomUtils::MaxReadLength,
            ERM_autoDetect, DCM_PixelData);
        DcmFileFormat byViewer;
        const OFCondition status = DicomUtils::loadFileHeader(&byViewer, path);
        EXPECT_EQ(status.good(), dcmtkStatus.good()) << status.text() << " / " << dcmtkStatus.text();
        if (status.bad() || dcmtkStatus.bad())
            continue;
        // Long values DCMTK's file stream leaves in the file are read at once
        // from memory.
        byDcmtk.loadAllDataIntoMemory();
        std::ostringstream dcmtkDump;
        std::ostringstream viewerDump;
        byDcmtk.print(dcmtkDump);
        byViewer.print(viewerDump);
        EXPECT_EQ(viewerDump.str(), dcmtkDump.str());
    }
}
