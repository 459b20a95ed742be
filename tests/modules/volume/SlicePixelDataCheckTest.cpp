// The check of a series' Pixel Data lengths against their headers, made
// before a volume is set aside: headers given by hand over files whose Pixel
// Data holds a known number of bytes.
#include "VolumeTestSupport.h"

#include "../../dicom/DcmtkQuiet.h"

#include "DicomFrameRef.h"
#include "DicomObject.h"
#include "SliceList.h"
#include "SlicePixelDataCheck.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dctk.h>

#include <limits>
#include <vector>

using namespace VolumeTestSupport;

namespace {

// Two slices, both of the table's one object, read from the given file.
class OneFileSeries : public TableSeries
{
public:
    explicit OneFileSeries(const QString &path) : TableSeries({axialFrames({1.0})})
    {
        object(kUid)->setFilePath(path);
    }
    DicomFrameRef frameRef(int, int, int, int) const override { return DicomFrameRef(kUid, 0); }

    static constexpr const char *kUid = "1.2.3.4.1";
};

// A file of encapsulated Pixel Data in the given syntax: an offset table of
// that many bytes, then fragments of the given lengths; less its last `cut`
// bytes.
bool writeFragments(const QString &path, E_TransferSyntax syntax, int table, const std::vector<int> &fragments,
                    int cut)
{
    DcmFileFormat file;
    DcmDataset *dataset = file.getDataset();
    dataset->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    dataset->putAndInsertString(DCM_SOPInstanceUID, OneFileSeries::kUid);
    auto *sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
    auto *offsets = new DcmPixelItem(DCM_PixelItemTag);
    const std::vector<Uint8> tableBytes(size_t(table), 0);
    if (table > 0)
        offsets->putUint8Array(tableBytes.data(), Uint32(table));
    sequence->insert(offsets);
    for (const int bytes : fragments) {
        const std::vector<Uint8> data(size_t(bytes), 0);
        auto *fragment = new DcmPixelItem(DCM_PixelItemTag);
        fragment->putUint8Array(data.data(), Uint32(data.size()));
        sequence->insert(fragment);
    }
    auto *pixelData = new DcmPixelData(DCM_PixelData);
    pixelData->putOriginalRepresentation(syntax, nullptr, sequence);
    dataset->insert(pixelData);
    if (file.saveFile(QFile::encodeName(path).constData(), syntax).bad())
        return false;
    QFile written(path);
    return written.resize(written.size() - cut);
}

// A file of that many bytes of Pixel Data, native (in the given syntax) or
// as one RLE fragment, less its last `cut` bytes.
bool writePixelData(const QString &path, int bytes, bool encapsulated, E_TransferSyntax syntax, int cut)
{
    if (encapsulated)
        return writeFragments(path, EXS_RLELossless, 0, {bytes}, cut);
    DcmFileFormat file;
    DcmDataset *dataset = file.getDataset();
    dataset->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    dataset->putAndInsertString(DCM_SOPInstanceUID, OneFileSeries::kUid);
    const std::vector<Uint8> data(size_t(bytes), 0);
    dataset->putAndInsertUint8Array(DCM_PixelData, data.data(), Uint32(data.size()));
    if (file.saveFile(QFile::encodeName(path).constData(), syntax).bad())
        return false;
    QFile written(path);
    return written.resize(written.size() - cut);
}

// The one object of the series described as frames of rows x columns
// samples of that many bits.
void describe(OneFileSeries &series, int rows, int columns, int bits, int frames)
{
    ImagePixelInfo &info = series.object(OneFileSeries::kUid)->imagePixelInfo();
    info.rows = quint16(rows);
    info.columns = quint16(columns);
    info.samplesPerPixel = 1;
    info.bitsAllocated = quint16(bits);
    info.numberOfFrames = frames;
}

// `empty` fragments of no bytes, then one of `bytes`.
std::vector<int> withEmptyFragments(int empty, int bytes)
{
    std::vector<int> lengths(size_t(empty), 0);
    lengths.push_back(bytes);
    return lengths;
}

} // namespace

TEST(SlicePixelDataCheckTest, DeclaredBytesAgainstThePixelDataHeld)
{
    const quint64 largest = std::numeric_limits<quint64>::max();
    struct Case
    {
        const char *name;
        int rows, columns, bits, frames;
        int held;          // bytes written; -1: the file is left unwritten
        bool encapsulated;
        quint64 declared;  // 0 when the slice passes
        int cut = 0;       // bytes cut off the file's end
        E_TransferSyntax syntax = EXS_LittleEndianExplicit;
    };
    const Case cases[] = {
        {"complete", 4, 4, 16, 1, 32, false, 0},
        {"2 bytes short", 4, 4, 16, 1, 30, false, 32},
        {"frames past the data", 4, 4, 16, 3, 64, false, 96},
        {"no Number of Frames counts as 1", 4, 4, 16, 0, 30, false, 32},
        // 27 bits: frames of single bits run on without padding.
        {"3 frames of 3 x 3 bits in 4 bytes", 3, 3, 1, 3, 4, false, 0},
        {"no bits allocated", 4, 4, 0, 1, 2, false, 0},
        // 2^34 bits a frame times 2^30 frames: exactly 2^64, which wraps to 0.
        {"a product past 64 bits", 32768, 32768, 16, 1 << 30, 32, false, largest},
        // Fewer bytes than the pixels: a compressed frame may be smaller.
        {"encapsulated, left to the decoder", 4, 4, 16, 1, 2, true, 0},
        {"no file, left to the decoder", 4, 4, 16, 1, -1, false, 0},
        // A cut-off copy: the element declares all of it, the file ends
        // inside its value.
        {"cut 6 bytes short", 4, 4, 16, 1, 32, false, 32, 6},
        {"cut short, implicit VR", 4, 4, 16, 1, 32, false, 32, 6, EXS_LittleEndianImplicit},
        {"cut short, big endian", 4, 4, 16, 1, 32, false, 32, 6, EXS_BigEndianExplicit},
        {"cut at the value's start", 4, 4, 16, 1, 32, false, 32, 32},
        // More than the frames need, cut after them: DCMTK refuses the file.
        {"cut past what the frames need", 2, 2, 16, 1, 32, false, 32, 6},
        {"cut inside the element's header", 4, 4, 16, 1, 32, false, 0, 36},
        {"whole, implicit VR", 4, 4, 16, 1, 32, false, 0, 0, EXS_LittleEndianImplicit},
        {"whole, big endian", 4, 4, 16, 1, 32, false, 0, 0, EXS_BigEndianExplicit},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("slice.dcm"));
        if (c.held >= 0) {
            ASSERT_TRUE(writePixelData(path, c.held, c.encapsulated, c.syntax, c.cut));
        }
        OneFileSeries series(path);
        describe(series, c.rows, c.columns, c.bits, c.frames);
        const SliceList slices(&series, 0, 1);
        ASSERT_EQ(slices.sliceCount(), 2);

        const SlicePixelDataFault found = findSlicePixelDataFault(slices);
        if (c.declared == 0) {
            EXPECT_EQ(found.slice, -1);
            EXPECT_EQ(found.kind, SlicePixelDataFault::None);
        } else {
            EXPECT_EQ(found.slice, 0);
            EXPECT_EQ(found.held, c.held - c.cut);
            EXPECT_EQ(found.declared, c.declared);
            EXPECT_EQ(found.kind, c.cut > 0 ? SlicePixelDataFault::Cut : SlicePixelDataFault::Short);
        }
    }
}

// Encapsulated data is walked item by item against the file's size: the
// item the file ends inside is named with where it would end, and every
// frame needs a fragment. Only what stands in front of the cut counts: a file
// cut after its last fragment still holds every frame.
TEST(SlicePixelDataCheckTest, EncapsulatedItemsAgainstTheFileSize)
{
    struct Case
    {
        const char *name;
        E_TransferSyntax syntax;
        int table;                  // bytes of the Basic Offset Table
        std::vector<int> fragments; // their lengths
        int frames;
        int cut;                    // bytes cut off the file's end
        SlicePixelDataFault::Kind kind;
        qint64 item = 0;            // the item the file ends inside
        qint64 fromEnd = 0;         // where it ends, counted back from the uncut file's end
    };
    using Fault = SlicePixelDataFault;
    const Case cases[] = {
        {"RLE, whole", EXS_RLELossless, 0, {100}, 1, 0, Fault::None},
        {"RLE, cut inside its fragment", EXS_RLELossless, 0, {100}, 1, 40, Fault::FragmentCut, 1, 8},
        {"JPEG, cut inside its fragment", EXS_JPEGProcess1, 0, {100}, 1, 9, Fault::FragmentCut, 1, 8},
        {"JPEG-LS, cut inside its fragment", EXS_JPEGLSLossless, 0, {100}, 1, 60, Fault::FragmentCut, 1, 8},
        {"JPEG 2000, cut inside its fragment", EXS_JPEG2000LosslessOnly, 0, {100}, 1, 60, Fault::FragmentCut, 1,
         8},
        {"cut inside the second of three fragments", EXS_JPEGProcess14SV1, 0, {100, 100, 100}, 3, 120,
         Fault::FragmentCut, 2, 8 + 108},
        {"cut inside the offset table", EXS_JPEG2000, 8, {100}, 1, 8 + 108 + 4, Fault::FragmentCut, 0, 8 + 108},
        {"cut inside the delimiter", EXS_RLELossless, 0, {100}, 1, 4, Fault::None},
        {"cut after the fragment", EXS_RLELossless, 0, {100}, 1, 8, Fault::None},
        {"no fragment", EXS_RLELossless, 0, {}, 1, 0, Fault::MissingFragments},
        {"1 fragment for 3 frames", EXS_RLELossless, 12, {100}, 3, 0, Fault::MissingFragments},
        {"3 fragments for 3 frames", EXS_RLELossless, 12, {100, 100, 100}, 3, 0, Fault::None},
        {"2 fragments for 1 frame", EXS_JPEGProcess1, 0, {100, 100}, 1, 0, Fault::None},
        // The third fragment is cut off whole: two of three frames are held.
        {"cut after the second of three fragments", EXS_RLELossless, 0, {100, 100, 100}, 3, 116,
         Fault::MissingFragments},
        // As many fragments as the decoder takes for the frames, and one more.
        {"10000 empty fragments before the frame", EXS_JPEGProcess1, 0, withEmptyFragments(9999, 100), 1, 0,
         Fault::None},
        {"10001 empty fragments before the frame", EXS_JPEGProcess1, 0, withEmptyFragments(10000, 100), 1, 0,
         Fault::TooManyFragments},
        {"20001 fragments for 2 frames", EXS_JPEGProcess1, 0, withEmptyFragments(20000, 100), 2, 0,
         Fault::TooManyFragments},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("slice.dcm"));
        ASSERT_TRUE(writeFragments(path, c.syntax, c.table, c.fragments, 0));
        const qint64 whole = QFileInfo(path).size();
        ASSERT_TRUE(QFile::resize(path, whole - c.cut));
        OneFileSeries series(path);
        describe(series, 4, 4, 16, c.frames);
        const SliceList slices(&series, 0, 1);
        ASSERT_EQ(slices.sliceCount(), 2);

        const SlicePixelDataFault found = findSlicePixelDataFault(slices);
        EXPECT_EQ(found.kind, c.kind);
        EXPECT_EQ(found.slice, c.kind == Fault::None ? -1 : 0);
        if (c.kind == Fault::FragmentCut) {
            EXPECT_EQ(found.fileSize, whole - c.cut);
            EXPECT_EQ(found.item, c.item);
            EXPECT_EQ(found.itemEnd, whole - c.fromEnd);
        }
        if (c.kind == Fault::TooManyFragments) {
            EXPECT_EQ(found.fragments, qint64(c.fragments.size()));
            EXPECT_EQ(found.frames, c.frames);
            EXPECT_EQ(found.fragmentsPerFrameBound, 10000);
        }
        if (c.kind == Fault::MissingFragments) {
            EXPECT_EQ(found.fragments, qint64(c.fragments.size()) - (c.cut > 0 ? 1 : 0));
            EXPECT_EQ(found.frames, c.frames);
        }
    }
}

// A header of no rows or no columns is named before any file is read.
TEST(SlicePixelDataCheckTest, SlicesOfNoPixels)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("slice.dcm"));
    ASSERT_TRUE(writePixelData(path, 32, false, EXS_LittleEndianExplicit, 0));
    for (const auto &size : {std::make_pair(0, 4), std::make_pair(4, 0)}) {
        OneFileSeries series(path);
        describe(series, size.first, size.second, 16, 1);
        const SliceList slices(&series, 0, 1);
        ASSERT_EQ(slices.sliceCount(), 2);
        const SlicePixelDataFault found = findSlicePixelDataFault(slices);
        EXPECT_EQ(found.slice, 0);
        EXPECT_EQ(found.kind, size.first == 0 ? SlicePixelDataFault::NoRows : SlicePixelDataFault::NoColumns);
    }
}
