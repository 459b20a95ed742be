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

// A file of that many bytes of Pixel Data, native (in the given syntax) or
// as one RLE fragment, less its last `cut` bytes.
bool writePixelData(const QString &path, int bytes, bool encapsulated, E_TransferSyntax syntax, int cut)
{
    DcmFileFormat file;
    DcmDataset *dataset = file.getDataset();
    dataset->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    dataset->putAndInsertString(DCM_SOPInstanceUID, OneFileSeries::kUid);
    const std::vector<Uint8> data(size_t(bytes), 0);
    if (encapsulated) {
        auto *sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
        sequence->insert(new DcmPixelItem(DCM_PixelItemTag)); // the Basic Offset Table
        auto *fragment = new DcmPixelItem(DCM_PixelItemTag);
        fragment->putUint8Array(data.data(), Uint32(data.size()));
        sequence->insert(fragment);
        auto *pixelData = new DcmPixelData(DCM_PixelData);
        pixelData->putOriginalRepresentation(EXS_RLELossless, nullptr, sequence);
        dataset->insert(pixelData);
        syntax = EXS_RLELossless;
    } else {
        dataset->putAndInsertUint8Array(DCM_PixelData, data.data(), Uint32(data.size()));
    }
    if (file.saveFile(QFile::encodeName(path).constData(), syntax).bad())
        return false;
    QFile written(path);
    return written.resize(written.size() - cut);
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
        ImagePixelInfo &info = series.object(OneFileSeries::kUid)->imagePixelInfo();
        info.rows = quint16(c.rows);
        info.columns = quint16(c.columns);
        info.samplesPerPixel = 1;
        info.bitsAllocated = quint16(c.bits);
        info.numberOfFrames = c.frames;
        const SliceList slices(&series, 0, 1);
        ASSERT_EQ(slices.sliceCount(), 2);

        const ShortPixelData found = findShortPixelData(slices);
        if (c.declared == 0) {
            EXPECT_EQ(found.slice, -1);
        } else {
            EXPECT_EQ(found.slice, 0);
            EXPECT_EQ(found.held, c.held - c.cut);
            EXPECT_EQ(found.declared, c.declared);
            EXPECT_EQ(found.cut, c.cut > 0);
        }
    }
}
