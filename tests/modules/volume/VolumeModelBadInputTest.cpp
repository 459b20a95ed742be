// Series whose geometry or pixel description, read from files, is broken or
// wild: each gives a model without a volume or the documented fallback,
// never a crash and never an allocation sized by the wild value (ctest runs
// this program with ASan's allocation limit at 1 GiB).
#include "VolumeTestSupport.h"

#include "../../dicom/DcmtkQuiet.h"

#include "Halvex.h"
#include "PixelDataCache.h"
#include "SliceList.h"
#include "VolumeModel.h"

#include <QTemporaryDir>

#include <cmath>

using namespace VolumeTestSupport;

namespace {

// Writes one folder per case. Every slice is a 64 x 64 signed 16-bit MR
// image 1 mm from the last, 0.5 mm pixels, unless its case says otherwise.
const char kCasesScript[] = R"(
import os, sys, numpy, pydicom
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.uid import generate_uid, ExplicitVRLittleEndian, MRImageStorage
pydicom.config.settings.writing_validation_mode = pydicom.config.IGNORE
root = sys.argv[1]

def axial(z, **more):
    s = {'ipp': '-16\\-16\\%r' % z}
    s.update(more)
    return s

def stack(n, step=1.0, **more):
    return [axial(10.0 + step * (n - 1 - i), **more) for i in range(n)]

CASES = {
    'spacing missing': stack(4, spacing=None),
    'spacing 0': stack(4, spacing='0\\0'),
    'spacing negative': stack(4, spacing='-0.5\\-0.5'),
    'spacing NaN': stack(4, spacing='NaN\\NaN'),
    'IPP missing': stack(4, ipp=None),
    'IOP missing': stack(4, iop=None),
    'IOP degenerate': stack(4, iop='1\\0\\0\\1\\0\\0'),
    'IOP degenerate in the lowest slice': stack(3) + [axial(5.0, iop='0\\0\\0\\0\\0\\0')],
    'spacing NaN in the lowest slice': stack(3) + [axial(9.0, spacing='NaN\\NaN')],
    'coincident slices only': [axial(10.0), axial(10.0)],
    'a single slice': [axial(10.0)],
    '3 samples per pixel': stack(4, samples=3, bits=8, photometric='RGB'),
    '12 bits allocated': stack(4, bits=12),
    'stray slice 10 m along the normal': stack(4) + [axial(10013.0)],
    'stray slice 10 m away in the plane': stack(4, spacing='0.1\\0.1') + [
        {'ipp': '9984\\9984\\20', 'spacing': '0.1\\0.1'}],
    'stray slice 1000 km away': stack(4, spacing='0.1\\0.1') + [axial(1e9)],
    'a 1 km grid of 1/1024 mm pixels': [
        {'ipp': '1048559.9375\\1048559.9375\\10.00341796875', 'spacing': '0.0009765625\\0.0009765625'},
        {'ipp': '-16\\-16\\10', 'spacing': '0.0009765625\\0.0009765625'}],
    '0.1 mm pixels with 10 mm gaps': stack(5, step=10.0, spacing='0.1\\0.1'),
    'rescales of both signs': stack(2, slope='1', intercept='0')
        + [axial(z, slope='-2', intercept='100') for z in (9.0, 8.0)],
    'negative rescales only': stack(3, slope='-1', intercept='0'),
    'uneven gaps': [axial(z) for z in (20.0, 19.0, 18.0, 16.0, 14.0)],
}

for name, slices in CASES.items():
    folder = os.path.join(root, name.replace(' ', '_'))
    os.makedirs(folder)
    study, series = generate_uid(), generate_uid()
    for i, s in enumerate(slices):
        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = MRImageStorage
        meta.MediaStorageSOPInstanceUID = generate_uid()
        meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds = FileDataset(None, Dataset(), file_meta=meta, preamble=b'\0' * 128)
        ds.is_little_endian, ds.is_implicit_VR = True, False
        ds.SOPClassUID, ds.SOPInstanceUID = MRImageStorage, meta.MediaStorageSOPInstanceUID
        ds.ImageType = ['DERIVED', 'SECONDARY']
        ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series
        ds.Modality, ds.PatientName, ds.PatientID = 'MR', 'SYNTHETIC^VOLUME', 'SYNTHETIC'
        ds.InstanceNumber = i + 1
        if s.get('ipp', '') is not None:
            ds.add_new(0x00200032, 'DS', s['ipp'])
        iop = s.get('iop', '1\\0\\0\\0\\1\\0')
        if iop is not None:
            ds.add_new(0x00200037, 'DS', iop)
        spacing = s.get('spacing', '0.5\\0.5')
        if spacing is not None:
            ds.add_new(0x00280030, 'DS', spacing)
        if 'slope' in s:
            ds.add_new(0x00281053, 'DS', s['slope'])
            ds.add_new(0x00281052, 'DS', s['intercept'])
        samples, bits = s.get('samples', 1), s.get('bits', 16)
        ds.SamplesPerPixel = samples
        ds.PhotometricInterpretation = s.get('photometric', 'MONOCHROME2')
        if samples > 1:
            ds.PlanarConfiguration = 0
        ds.Rows = ds.Columns = 64
        ds.BitsAllocated, ds.BitsStored, ds.HighBit = bits, bits, bits - 1
        ds.PixelRepresentation = 1 if samples == 1 else 0
        size = 64 * 64 * samples * (1 if bits <= 8 else 2)
        ds.PixelData = bytes(size)
        ds.save_as(os.path.join(folder, 'im%02d.dcm' % i), write_like_original=False)
print(len(CASES))
)";

} // namespace

class VolumeModelBadInputTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = new QTemporaryDir;
        bool ok = false;
        const QString count = runPython(QString::fromLatin1(kCasesScript), {s_folder->path()}, &ok);
        s_written = ok ? count.trimmed().toInt() : 0;
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override
    {
        ASSERT_GT(s_written, 0) << "the case files could not be written";
        ASSERT_NE(PixelDataCache::create(), nullptr);
    }
    void TearDown() override { PixelDataCache::destroy(); }

    static QString folderOf(const char *name)
    {
        return s_folder->filePath(QString::fromLatin1(name).replace(QLatin1Char(' '), QLatin1Char('_')));
    }

    static QTemporaryDir *s_folder;
    static int s_written;
};

QTemporaryDir *VolumeModelBadInputTest::s_folder = nullptr;
int VolumeModelBadInputTest::s_written = 0;

TEST_F(VolumeModelBadInputTest, FallbackOrNoVolume)
{
    struct Case
    {
        const char *name;
        int mode;
        bool built;
        QSize sliceSize;     // when built
        int zCount;          // when built; 0: not checked
    };
    const QSize s64(64, 64);
    const Case cases[] = {
        {"spacing missing", 1, false, {}, 0},
        {"spacing 0", 1, false, {}, 0},
        {"spacing negative", 1, false, {}, 0},
        {"spacing NaN", 1, false, {}, 0},
        {"IPP missing", 1, false, {}, 0},
        {"IOP missing", 1, false, {}, 0},
        {"IOP degenerate", 1, false, {}, 0},
        // The spatial sort takes no frame without an orientation.
        {"IOP degenerate in the lowest slice", 1, false, {}, 0},
        // Read as no spacing: that slice's footprint shrinks to its corner,
        // inside the others'; floor(4 * 1 / 0.5) + 1 slices.
        {"spacing NaN in the lowest slice", 1, true, s64, 9},
        {"coincident slices only", 1, false, {}, 0},
        {"coincident slices only", 2, false, {}, 0},
        {"a single slice", 1, false, {}, 0},
        {"3 samples per pixel", 1, false, {}, 0},
        {"12 bits allocated", 1, false, {}, 0},
        // floor((10003 + 10003 / 4) / 0.5) + 1 slices of 64 x 64: 200 MB,
        // reserved by the loader, never by the model.
        {"stray slice 10 m along the normal", 1, true, s64, 25008},
        {"stray slice 10 m along the normal", 2, true, s64, 9},
        // 100 000 x 100 000 pixels: beyond the cache's 32-bit byte count.
        {"stray slice 10 m away in the plane", 1, false, {}, 0},
        // A z count beyond the library's 32-bit counts.
        {"stray slice 1000 km away", 1, false, {}, 0},
        // 2^30 x 2^30 x 8 voxels of 2 bytes: 2^64, which 64-bit arithmetic
        // wraps to 0.
        {"a 1 km grid of 1/1024 mm pixels", 1, false, {}, 0},
        // floor(5 * 10 / 0.1f) + 1: the spacing is a float a little above 0.1.
        {"0.1 mm pixels with 10 mm gaps", 1, true, s64, 500},
        {"uneven gaps", 0, true, s64, 0},
        {"uneven gaps", 3, true, s64, 0},
        {"uneven gaps", -1, true, s64, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", mode " << c.mode);
        FolderSeries loaded = loadFolderSeries(folderOf(c.name));
        ASSERT_TRUE(loaded.series) << "the files were not read";
        const VolumeModel model(loaded.series.data(), 0, c.mode);
        EXPECT_EQ(model.volume() != nullptr, c.built);
        if (!model.volume()) {
            EXPECT_EQ(model.byteSize(), 0u);
            continue;
        }
        EXPECT_EQ(model.sliceSize(), c.sliceSize);
        const int nz = hxGetVolumeSize(model.volume(), HXZAxis);
        if (c.zCount) {
            EXPECT_EQ(nz, c.zCount);
        }
        EXPECT_EQ(quint64(model.byteSize()), quint64(c.sliceSize.width()) * c.sliceSize.height() * nz * 2);
    }

    // Any mode but 2 keeps every slice at its own distance, as mode 1 does.
    FolderSeries uneven = loadFolderSeries(folderOf("uneven gaps"));
    ASSERT_TRUE(uneven.series);
    const VolumeModel one(uneven.series.data(), 0, 1);
    const VolumeModel two(uneven.series.data(), 0, 2);
    ASSERT_NE(one.volume(), nullptr);
    ASSERT_NE(two.volume(), nullptr);
    for (int mode : {0, 3, -1}) {
        const VolumeModel other(uneven.series.data(), 0, mode);
        EXPECT_EQ(SliceList(uneven.series.data(), 0, mode).sliceCount(), 5) << mode;
        EXPECT_EQ(hxGetVolumeSize(other.volume(), HXZAxis), hxGetVolumeSize(one.volume(), HXZAxis)) << mode;
    }
    EXPECT_EQ(SliceList(uneven.series.data(), 0, 2).sliceCount(), 3);
    EXPECT_LT(hxGetVolumeSize(two.volume(), HXZAxis), hxGetVolumeSize(one.volume(), HXZAxis));
}

TEST_F(VolumeModelBadInputTest, RescalesOfEveryFrameAreCovered)
{
    struct Case
    {
        const char *name;
        float slope, intercept;
    };
    // Slopes 1 and -2 (intercept 100) over -32768..32767: the real values
    // run from -65434 to 65636, which slope 2 and intercept 102 cover.
    const Case cases[] = {
        {"rescales of both signs", 2.0f, 102.0f},
        {"negative rescales only", -1.0f, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FolderSeries loaded = loadFolderSeries(folderOf(c.name));
        ASSERT_TRUE(loaded.series);
        const VolumeModel model(loaded.series.data(), 0, 1);
        ASSERT_NE(model.volume(), nullptr);
        EXPECT_EQ(model.rescale().slope(), c.slope);
        EXPECT_EQ(model.rescale().intercept(), c.intercept);

        // Each slice's extreme and middle values keep their real value within
        // half a step of the model, clamped at the ends of the type.
        const SliceList list(loaded.series.data(), 0, 1);
        ASSERT_GE(list.sliceCount(), 2);
        for (int k = 0; k < list.sliceCount(); ++k) {
            const DicomFrameAttributes a = list.sliceInfo(k).attributes;
            const Rescale frame(a.rescaleSlope(), a.rescaleIntercept());
            const qint16 values[] = {-32768, -1, 0, 1, 12345, 32767};
            QVector<qint16> slice(64 * 64, 0);
            std::copy(std::begin(values), std::end(values), slice.begin());
            QVector<uchar> buffer;
            const qint16 *out = static_cast<const qint16 *>(model.convertSlice(list, k, slice.constData(), &buffer));
            ASSERT_NE(out, nullptr);
            for (int i = 0; i < 6; ++i) {
                const double real = frame.apply(values[i]);
                EXPECT_NEAR(model.rescale().apply(out[i]), real, std::fabs(model.rescale().slope()) / 2.0 + 1e-6)
                    << "slice " << k << ", value " << values[i];
            }
        }
    }
}
