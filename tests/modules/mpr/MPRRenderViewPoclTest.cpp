// Sections and slabs of the MPR view read from the head CT on PoCL's device,
// against the same views of the volume in host memory. A program of its own:
// the child picks the OpenCL devices, which it would inherit from a parent
// that another test had made list them.
#include "MprTestSupport.h"

#include "../../dicom/DcmtkQuiet.h"

#include "Halvex.h"
#include "MPRRenderView.h"
#include "PoclChild.h"
#include "RenderConfigPresets.h"
#include "TestData.h"
#include "WindowLevel.h"

#include <QTest>

#include <cmath>
#include <memory>

using namespace MprTestSupport;

extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

const QString kDeviceKey = QStringLiteral("Volume/Render_device");
// Stored values (HU): about 1.5 measured on the head CT, while a slab of
// another thickness or depth differs by tens.
const double kMeanSlabDifference = 3.0;

// An oblique view of the model, shown so that it has a projection.
std::unique_ptr<MPRRenderView> obliqueView(VolumeModel *model, double degrees)
{
    auto view = std::make_unique<MPRRenderView>();
    view->setVolumeCount(1);
    view->setVolume(model, 0);
    double m[16], r[16], oblique[16];
    model->orientationMatrix(m);
    hxMatrixRotation(r, HXXAxis, degrees * M_PI / 180.0);
    hxMatrixMultiply(oblique, r, m);
    view->setViewMatrix(oblique);
    view->resize(200, 200);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->requestRender();
    RenderConfig config = createGreyLevelConfig(false);
    WindowLevel window(40.0f, 400.0f);
    view->applyRenderConfigs(&config, &window, 0);
    view->repaint();
    return view;
}

// Pixels inside the volume that differ by more than the tolerance; -1 when
// the images cannot be compared. Where the plane leaves the volume the CPU
// answers the lowest value and the devices blend it with the edge voxels: a
// pixel counts when the CPU's 3 x 3 neighbourhood around it lies inside.
int differing(const RasterImage &cpu, const RasterImage &device, float tolerance)
{
    if (!cpu.isValid() || cpu.size() != device.size())
        return -1;
    int count = 0;
    for (int y = 1; y + 1 < cpu.height(); ++y)
        for (int x = 1; x + 1 < cpu.width(); ++x) {
            bool inside = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    inside = inside && cpu.value(x + dx, y + dy, 0) > -32768.0f;
            count += inside && std::fabs(cpu.value(x, y, 0) - device.value(x, y, 0)) > tolerance;
        }
    return count;
}

} // namespace

TEST(MPRRenderViewOnPocl, SectionAndSlabEqualTheCpus)
{
    const QString folder = headCtSeriesFolder();
    ORBILUX_SKIP_WITHOUT_HEAD_CT(folder);
    const int failures = runOnPocl([&] {
        int failures = 0;
        RenderDeviceManager::setDeviceList(nullptr);
        PixelDataCache::destroy();
        PixelDataCache *cache = PixelDataCache::create();
        CHILD_CHECK(cache != nullptr);
        cache->definePool(1, 200u << 20, 400u << 20);
        CHILD_CHECK(DicomObject::registerCacheTypes() && VolumeModel::registerCacheType({0, 1}));
        SettingsStore::instance()->remove(QStringLiteral("Volume/SeriesSlicesMode"));

        SettingsStore::instance()->setValue(kDeviceKey, RenderDeviceManager::deviceId(0));
        std::unique_ptr<LoadedVolume> host = loadVolume(folder);
        SettingsStore::instance()->setValue(kDeviceKey, RenderDeviceManager::deviceId(kPocl));
        std::unique_ptr<LoadedVolume> device = loadVolume(folder);
        SettingsStore::instance()->remove(kDeviceKey);
        CHILD_CHECK(host->model && device->model);
        if (!host->model || !device->model)
            return failures;
        CHILD_CHECK(hxGetVolumeDevice(device->model->volume()) == kPocl);
        auto cpuView = obliqueView(host->model, 20.0);
        auto poclView = obliqueView(device->model, 20.0);

        // Tolerance: the devices interpolate in float, the CPU in fixed
        // point; both cut to a stored value.
        const RasterImage cpuSection = cpuView->layerSliceImage(0, 1.0);
        const RasterImage poclSection = poclView->layerSliceImage(0, 1.0);
        CHILD_CHECK(cpuSection.isValid());
        CHILD_CHECK(differing(cpuSection, poclSection, 1.0f) == 0);

        cpuView = obliqueView(host->model, 0.0);
        poclView = obliqueView(device->model, 0.0);
        for (MPRRenderView *view : {cpuView.get(), poclView.get()}) {
            view->setSlabThickness(10.0);
            view->setRenderMethod(1);
        }
        const RasterImage cpuSlab = cpuView->layerSliceImage(0, 1.0);
        const RasterImage poclSlab = poclView->layerSliceImage(0, 1.0);
        CHILD_CHECK(cpuSlab.isValid());
        // The CPU projects the voxel planes the slab crosses, the devices
        // sample it at even steps from its start, linearly between planes:
        // their maximum never exceeds the CPU's and misses only the tips of
        // peaks that lie between two samples.
        double sum = 0.0;
        int count = 0, above = 0;
        for (int y = 0; y < cpuSlab.height(); ++y)
            for (int x = 0; x < cpuSlab.width(); ++x) {
                const float c = cpuSlab.value(x, y, 0), d = poclSlab.value(x, y, 0);
                if (c <= -32768.0f)
                    continue;
                sum += std::fabs(double(d - c));
                ++count;
                above += d > c + 1.0f;
            }
        CHILD_CHECK(count > 0);
        CHILD_CHECK(above == 0);
        const double mean = count > 0 ? sum / count : 0.0;
        std::fprintf(stderr, "MIP slab, PoCL against the CPU: mean difference %.2f over %d pixels\n", mean, count);
        CHILD_CHECK(mean < kMeanSlabDifference);
        cpuView.reset();
        poclView.reset();
        host.reset();
        device.reset();
        PixelDataCache::destroy();
        return failures;
    });
    EXPECT_EQ(failures, 0);
}
