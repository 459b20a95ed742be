// The head CT built by the volume loader on PoCL's device, against the same
// volume built in host memory. A program of its own: the children pick the
// OpenCL devices, which they would inherit from a parent that another test
// had made list them.
#include "VolumeTestSupport.h"

#include "../../dicom/DcmtkQuiet.h"

#include "DicomObject.h"
#include "Halvex.h"
#include "LoadVolumeForSeriesThread.h"
#include "PixelDataCache.h"
#include "PoclChild.h"
#include "RenderDeviceManager.h"
#include "SettingsStore.h"
#include "SliceList.h"
#include "TestData.h"
#include "VolumeModel.h"

#include <QTemporaryDir>

#include <algorithm>
#include <vector>

using namespace VolumeTestSupport;

// LLVM inside PoCL gives the thread that starts it an alternate signal stack
// taken from malloc; AddressSanitizer would unmap it as its own when that
// thread ends.
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

const QString kDeviceKey = QStringLiteral("Volume/Render_device");

// Runs a loader to its end; its error text.
QString runLoader(LoadVolumeForSeriesThread &thread, const QSharedPointer<Series> &series)
{
    thread.setSeries(series);
    thread.start();
    thread.wait();
    return thread.errorText();
}

std::vector<qint16> voxelsOf(const PixelDataHandle &handle)
{
    auto *model = static_cast<VolumeModel *>(handle.data());
    if (!model || !model->volume())
        return {};
    std::vector<qint16> voxels(size_t(model->byteSize() / 2));
    if (hxReadVolumeVoxels(model->volume(), voxels.data(), HXTypeSigned16) != HXNoError)
        return {};
    return voxels;
}

} // namespace

TEST(LoadVolumeOnPocl, HeadCtEqualsTheHostVolume)
{
    const QString folder = headCtSeriesFolder();
    ORBILUX_SKIP_WITHOUT_HEAD_CT(folder);
    SettingsStore::instance()->remove(QStringLiteral("Volume/SeriesSlicesMode"));

    const int failures = runOnPocl([&] {
        int failures = 0;
        RenderDeviceManager::setDeviceList(nullptr);
        PixelDataCache::destroy();
        PixelDataCache *cache = PixelDataCache::create();
        CHILD_CHECK(cache != nullptr);
        cache->definePool(1, 200u << 20, 400u << 20);
        CHILD_CHECK(DicomObject::registerCacheTypes() && VolumeModel::registerCacheType({0, 1}));
        FolderSeries loaded = loadFolderSeries(folder);
        CHILD_CHECK(loaded.series);
        if (!loaded.series)
            return failures;
        // Frames decoded beforehand: host memory then counts nothing new
        // but what a build reserves.
        const SliceList slices(loaded.series.data(), 0, 1);
        for (int k = 0; k < slices.sliceCount(); ++k)
            CHILD_CHECK(slices.lockSlicePixelData(k).size() == 1);
        const quint32 frameBytes = cache->poolUsed(0);

        SettingsStore::instance()->setValue(kDeviceKey, RenderDeviceManager::deviceId(kPocl));
        CHILD_CHECK(RenderDeviceManager::currentDevice() == kPocl);
        {
            // Stopped while filling on the device; the retry in host memory
            // meets the stop too (nothing is cached there yet), and every
            // reserved byte goes back.
            LoadVolumeForSeriesThread stopped;
            int fills = 0;
            QObject::connect(&stopped, &FormThread::reportTotalCount, &stopped,
                             [&fills](int, const QString &text) {
                                 fills += text == QStringLiteral("Creating volume...");
                             },
                             Qt::DirectConnection);
            QObject::connect(&stopped, &FormThread::reportCurrentStep, &stopped,
                             [&stopped](int step) {
                                 if (step == 20)
                                     stopped.stop();
                             },
                             Qt::DirectConnection);
            CHILD_CHECK(runLoader(stopped, loaded.series) == QStringLiteral("stopped by user"));
            CHILD_CHECK(cache->poolUsed(1) == 0);
            CHILD_CHECK(cache->poolUsed(0) == frameBytes);
            CHILD_CHECK(fills == 2);
        }

        SettingsStore::instance()->setValue(kDeviceKey, RenderDeviceManager::deviceId(0));
        LoadVolumeForSeriesThread host;
        CHILD_CHECK(runLoader(host, loaded.series).isEmpty());
        const std::vector<qint16> expected = voxelsOf(host.layerHandles().value(0).value(0));
        CHILD_CHECK(!expected.empty());

        SettingsStore::instance()->setValue(kDeviceKey, RenderDeviceManager::deviceId(kPocl));
        LoadVolumeForSeriesThread device;
        CHILD_CHECK(runLoader(device, loaded.series).isEmpty());
        const PixelDataHandle handle = device.layerHandles().value(0).value(0);
        CHILD_CHECK(handle.entry() && handle.entry()->key().pool() == kPocl);
        auto *built = static_cast<VolumeModel *>(handle.data());
        CHILD_CHECK(built && hxGetVolumeDevice(built->volume()) == kPocl);
        CHILD_CHECK(built && cache->poolUsed(1) == built->byteSize());
        CHILD_CHECK(voxelsOf(handle) == expected);
        SettingsStore::instance()->remove(kDeviceKey);
        return failures;
    });
    EXPECT_EQ(failures, 0);
}

// A gantry-tilted stack: the voxels outside its leaning faces are cleared on
// the device as in host memory.
TEST(LoadVolumeOnPocl, TiltedStackEqualsTheHostVolume)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    bool ok = false;
    runPython(QStringLiteral(R"(
import math, os, sys, numpy, pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import CTImageStorage, ExplicitVRLittleEndian, generate_uid
folder = sys.argv[1]
c, s = math.cos(math.radians(18)), math.sin(math.radians(18))
series = generate_uid()
for z in range(12):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = CTImageStorage
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(None, {}, file_meta=meta, preamble=b'\0' * 128)
    ds.SOPClassUID, ds.SOPInstanceUID = CTImageStorage, meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = '1.2.826.0.1.3680043.8.498.4', series
    ds.PatientName, ds.PatientID, ds.Modality = 'Test^Synthetic', 'SYN', 'CT'
    ds.ImageType = ['DERIVED', 'SECONDARY']
    ds.InstanceNumber = z + 1
    ds.ImagePositionPatient = [0, 0, 2.0 * z]
    ds.ImageOrientationPatient = [1, 0, 0, 0, c, s]
    ds.PixelSpacing = [1.0, 1.0]
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, 'MONOCHROME2'
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 1
    ds.RescaleSlope, ds.RescaleIntercept = 1, 0
    ds.Rows, ds.Columns = 24, 20
    y, x = numpy.mgrid[0:24, 0:20]
    ds.PixelData = (-1000 + 40 * x + 30 * y + 20 * z).astype('<i2').tobytes()
    ds.save_as(os.path.join(folder, 'IM%04d.dcm' % z), write_like_original=False)
)"),
              {dir.path()}, &ok);
    ASSERT_TRUE(ok);
    SettingsStore::instance()->remove(QStringLiteral("Volume/SeriesSlicesMode"));

    const int failures = runOnPocl([&] {
        int failures = 0;
        RenderDeviceManager::setDeviceList(nullptr);
        PixelDataCache::destroy();
        PixelDataCache *cache = PixelDataCache::create();
        CHILD_CHECK(cache != nullptr);
        cache->definePool(1, 200u << 20, 400u << 20);
        CHILD_CHECK(DicomObject::registerCacheTypes() && VolumeModel::registerCacheType({0, 1}));
        FolderSeries loaded = loadFolderSeries(dir.path());
        CHILD_CHECK(loaded.series);
        if (!loaded.series)
            return failures;

        SettingsStore::instance()->setValue(kDeviceKey, RenderDeviceManager::deviceId(0));
        LoadVolumeForSeriesThread host;
        CHILD_CHECK(runLoader(host, loaded.series).isEmpty());
        const std::vector<qint16> expected = voxelsOf(host.layerHandles().value(0).value(0));
        CHILD_CHECK(!expected.empty());
        // The stack leans out of the grid's box: some voxels were cleared.
        CHILD_CHECK(std::count(expected.begin(), expected.end(), qint16(-32768)) > 100);

        SettingsStore::instance()->setValue(kDeviceKey, RenderDeviceManager::deviceId(kPocl));
        LoadVolumeForSeriesThread device;
        CHILD_CHECK(runLoader(device, loaded.series).isEmpty());
        const PixelDataHandle handle = device.layerHandles().value(0).value(0);
        auto *built = static_cast<VolumeModel *>(handle.data());
        CHILD_CHECK(built && hxGetVolumeDevice(built->volume()) == kPocl);
        CHILD_CHECK(voxelsOf(handle) == expected);
        SettingsStore::instance()->remove(kDeviceKey);
        return failures;
    });
    EXPECT_EQ(failures, 0);
}
