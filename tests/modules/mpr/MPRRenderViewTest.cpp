// The MPR section view: its edge cases without a volume, and on the derived
// head CT its camera input, slabs, overlay locations and slice images against
// scipy and numpy.
#include "MprTestSupport.h"

#include "../../tools2d/DecorationRecorder.h"

#include "../../dicom/DcmtkQuiet.h"

#include "GeometryHelpers.h"
#include "Halvex.h"
#include "MPRRenderView.h"
#include "Matrix4d.h"
#include "OrientationsPaintTool.h"
#include "OverlayLocation.h"
#include "PointValuePaintTool.h"
#include "RenderConfigPresets.h"
#include "Rescale.h"
#include "TestData.h"
#include "ViewportInfo.h"
#include "WindowLevel.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace MprTestSupport;

// PoCL, which the library's device list loads, hands threads stacks taken
// from malloc; AddressSanitizer would unmap them as its own.
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

// Sends one wheel event straight to the widget and returns whether it was accepted. A position
// with a negative x, which is the default, stands for the widget's centre, where zooming about the
// cursor should leave the pan unchanged.
bool sendWheel(QWidget *widget, int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
               QPointF position = QPointF(-1, -1))
{
    if (position.x() < 0)
        position = QPointF(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(position, widget->mapToGlobal(position.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    // The flag is set before delivery, so a false result can only come from the widget turning the
    // event down. The tests for an ignored wheel rely on this.
    event.setAccepted(true);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

// Returns a copy of the sixteen matrix elements, so a matrix taken before some input can be
// compared with the one after it. The tests compare with ==, which demands that the camera was not
// touched at all, not just moved back closely.
std::vector<double> viewMatrixOf(const VolumeRenderView &view)
{
    std::vector<double> m(16, 0.0);
    view.viewMatrix(m.data());
    return m;
}

// The eye depth of a voxel point in millimetres.
double depthInMillimetres(MPRRenderView &view, const QVector3D &voxel)
{
    // The layer's model-view matrix gives the depth in units of the model's extent, so the product
    // with extent() is in millimetres. The section itself lies at depth 0: a 10 mm slab around it
    // runs from -5 to +5 on this scale.
    double modelView[16];
    hxGetLayerModelViewMatrix(view.context(), 0, modelView);
    return double(mapPoint(modelView, voxel).z()) * view.volumeModel(0)->extent();
}

// Samples an oblique plane on its own: pixel (i, j) lies at o + i * ax + j * ay in voxel
// coordinates. The file holds x running fastest, hence the reshape to (nz, ny, nx) and the
// coordinates handed to scipy in the order z, y, x. Pixels outside the volume become NaN, which
// the test skips, because mode='nearest' would otherwise fill them with edge values.
const char *const kObliqueOracle = R"(
import sys, numpy as np
from scipy import ndimage
raw, nx, ny, nz, w, h, out = sys.argv[1], *map(int, sys.argv[2:7]), sys.argv[7]
o = np.array(list(map(float, sys.argv[8:11])))
ax = np.array(list(map(float, sys.argv[11:14])))
ay = np.array(list(map(float, sys.argv[14:17])))
vol = np.fromfile(raw, dtype=np.int16).reshape(nz, ny, nx).astype(np.float64)
j, i = np.mgrid[0:h, 0:w]
p = o[None, None, :] + i[..., None] * ax + j[..., None] * ay
coords = np.stack([p[..., 2], p[..., 1], p[..., 0]])
values = ndimage.map_coordinates(vol, coords, order=1, mode='nearest')
# Interior: the eight voxels around the point lie inside the volume.
inside = np.ones((h, w), bool)
for k, n in ((0, nx), (1, ny), (2, nz)):
    inside &= (p[..., k] >= 0) & (p[..., k] <= n - 1)
values[~inside] = np.nan
values.astype(np.float32).tofile(out)
)";

// Bounds of the max and mean over the slab along z: the integer planes
// inside it, with or without the planes at its ends and the samples
// interpolated at its two fractional ends, counted whole or weighted by
// their fraction (the library weighs them in its fixed point).
const char *const kSlabOracle = R"(
import sys, math, numpy as np
raw, nx, ny, nz, ox, oy, w, h = sys.argv[1], *map(int, sys.argv[2:9])
zc, t, out = float(sys.argv[9]), float(sys.argv[10]), sys.argv[11]
vol = np.fromfile(raw, dtype=np.int16).reshape(nz, ny, nx).astype(np.float64)
block = vol[:, oy:oy + h, ox:ox + w]
lo, hi = zc - t / 2, zc + t / 2
def at(z):
    z = min(max(z, 0.0), nz - 1.0)
    k = min(int(math.floor(z)), nz - 2)
    f = z - k
    return block[k] * (1 - f) + block[k + 1] * f
inner = [block[z] for z in range(nz) if lo <= z <= hi]
edges = [block[z] for z in range(nz) if lo - 1 <= z <= hi + 1 and not lo <= z <= hi]
ends = [at(lo), at(hi)]
w0, w1 = math.ceil(lo) - lo, hi - math.floor(hi)
maxes = [np.max(inner, 0), np.max(inner + edges, 0), np.max(inner + ends, 0)]
means = [np.mean(inner, 0), np.mean(inner + edges, 0), np.mean(inner + ends, 0),
         (np.sum(inner, 0) + w0 * ends[0] + w1 * ends[1]) / (len(inner) + w0 + w1)]
np.stack([np.min(maxes, 0), np.max(maxes, 0), np.min(means, 0), np.max(means, 0)]).astype(np.float32).tofile(out)
)";

// Slabs of any plane: per pixel the samples where the slab's segment crosses
// the integer planes of its major axis and its two ends (scipy, trilinear);
// MIP and MinIP bounds cover whether an end counts, the mean weighs each end
// by its distance to the nearest plane inside. Pixels whose slab leaves the
// volume are NaN.
const char *const kPlaneSlabOracle = R"(
import sys, math, numpy as np
from scipy.ndimage import map_coordinates
raw, nx, ny, nz = sys.argv[1], *map(int, sys.argv[2:5])
o, u, v = [np.array([float(x) for x in a.split(',')]) for a in sys.argv[5:8]]
w, h, t, out = int(sys.argv[8]), int(sys.argv[9]), float(sys.argv[10]), sys.argv[11]
vol = np.fromfile(raw, dtype=np.int16).reshape(nz, ny, nx).astype(np.float64)
n = np.cross(u, v); n /= np.linalg.norm(n)
m = int(np.argmax(np.abs(n)))
c, r = np.meshgrid(np.arange(w), np.arange(h))
p = o[None, None, :] + c[..., None] * u + r[..., None] * v
a, b = p - n * t / 2, p + n * t / 2
size = np.array([nx, ny, nz]) - 1.0
inside = np.all((a >= 0) & (a <= size) & (b >= 0) & (b <= size), axis=2)
def sample(q):
    return map_coordinates(vol, [q[..., 2].ravel(), q[..., 1].ravel(), q[..., 0].ravel()], order=1,
                           mode='nearest').reshape(q.shape[:2])
lo, hi = np.minimum(a[..., m], b[..., m]), np.maximum(a[..., m], b[..., m])
first = np.floor(lo)
planes, masks = [], []
for j in range(int(math.ceil(t * abs(n[m]))) + 3):
    k = first + j
    q = p + n * ((k - p[..., m]) / n[m])[..., None]
    planes.append(sample(q)); masks.append((k >= lo) & (k <= hi))
planes, masks = np.array(planes), np.array(masks)
ends = [sample(a), sample(b)]
count = masks.sum(0)
big = np.where(masks, planes, -np.inf).max(0); small = np.where(masks, planes, np.inf).min(0)
total = np.where(masks, planes, 0).sum(0)
e_hi, e_lo = np.maximum(*ends), np.minimum(*ends)
bounds = [np.where(count > 0, big, e_hi), np.maximum(big, e_hi),
          np.minimum(small, e_lo), np.where(count > 0, small, e_lo)]
# Each end counts with its distance to the next plane inside the slab,
# measured along the major axis.
sa, sb = a[..., m], b[..., m]
wa = np.where(n[m] > 0, np.ceil(sa) - sa, sa - np.floor(sa))
wb = np.where(n[m] > 0, sb - np.floor(sb), np.ceil(sb) - sb)
mean = (total + wa * ends[0] + wb * ends[1]) / (count + wa + wb)
bounds += [mean, mean]
res = np.array(bounds)
res[:, ~inside] = np.nan
res.astype(np.float32).tofile(out)
)";

// A curved section with one row direction for every column: the column's
// point lies at arc length column * pixel along the polyline, the row's
// ymin + row * pixel further along the row direction (scipy, trilinear).
// MIP across the slab direction (y here) is the largest of its samples.
const char *const kCurveOracle = R"(
import sys, numpy as np
from scipy.ndimage import map_coordinates
raw, nx, ny, nz = sys.argv[1], *map(int, sys.argv[2:5])
pts = np.array([float(x) for x in sys.argv[5].split(',')]).reshape(-1, 3)
ydir, zdir = [np.array([float(x) for x in a.split(',')]) for a in sys.argv[6:8]]
w, h, ymin, t, out = int(sys.argv[8]), int(sys.argv[9]), float(sys.argv[10]), float(sys.argv[11]), sys.argv[12]
vol = np.fromfile(raw, dtype=np.int16).reshape(nz, ny, nx).astype(np.float64)
seg = np.linalg.norm(np.diff(pts, axis=0), axis=1)
cum = np.concatenate([[0], np.cumsum(seg)])
L = cum[-1]; pixel = L / w
s = np.arange(w) * pixel
centre = np.stack([np.interp(s, cum, pts[:, k]) for k in range(3)], 1)
rows = ymin + np.arange(h) * pixel
q = centre[None, :, :] + rows[:, None, None] * ydir
size = np.array([nx, ny, nz]) - 1.0
def sample(q):
    return map_coordinates(vol, [q[..., 2].ravel(), q[..., 1].ravel(), q[..., 0].ravel()], order=1,
                           mode='nearest').reshape(q.shape[:-1])
plain = sample(q)
inside = np.all((q >= 0) & (q <= size), axis=-1)
# The slab runs along y: its samples are the planes of integer y inside it
# and its two ends.
fine = [sample(q - t / 2 * zdir), sample(q + t / 2 * zdir)]
for j in range(-int(t) - 2, int(t) + 3):
    o = np.floor(q[..., 1]) + j - q[..., 1]
    fine.append(np.where(np.abs(o) <= t / 2, sample(q + o[..., None] * zdir), -np.inf))
fine = np.array(fine)
lo, hi = q - t / 2 * zdir, q + t / 2 * zdir
slab_in = np.all((lo >= 0) & (lo <= size) & (hi >= 0) & (hi <= size), axis=-1)
res = np.array([np.where(inside, plain, np.nan), np.where(slab_in, fine.max(0), np.nan)])
res.astype(np.float32).tofile(out)
)";

// A small CT series of slices in the given plane: the row and column
// directions, then the step from one slice's position to the next.
const char *const kPlaneSeriesScript = R"(
import os, sys, numpy, pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import CTImageStorage, ExplicitVRLittleEndian, generate_uid
folder, uid = sys.argv[1], sys.argv[2]
iop = [float(v) for v in sys.argv[3].split(',')]
step = numpy.array([float(v) for v in sys.argv[4].split(',')])
os.makedirs(folder, exist_ok=True)
for k in range(8):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = CTImageStorage
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(None, {}, file_meta=meta, preamble=b'\0' * 128)
    ds.SOPClassUID, ds.SOPInstanceUID = CTImageStorage, meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = '1.2.826.0.1.3680043.8.498.90', uid
    ds.PatientName, ds.PatientID, ds.Modality = 'Test^Planes', 'PLANES', 'CT'
    ds.InstanceNumber = k + 1
    ds.ImagePositionPatient = [float(v) for v in 2.0 * k * step]
    ds.ImageOrientationPatient = iop
    ds.PixelSpacing = [1.0, 1.0]
    ds.SliceThickness = 2.0
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, 'MONOCHROME2'
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 1
    ds.RescaleSlope, ds.RescaleIntercept = 1, 0
    ds.Rows, ds.Columns = 16, 16
    ds.PixelData = numpy.full((16, 16), 100 + k, dtype='<i2').tobytes()
    ds.save_as(os.path.join(folder, 'IM%04d' % k), write_like_original=False)
)";

// The edge letters an orientation paint tool draws on a view: left, right,
// top, bottom.
QString edgeLetters(BaseToolView *view, const QSize &size)
{
    // Paints the tool on a recording device instead of an image, so the letters can be read back
    // as text. The size is passed in the viewport info, so the view itself need not have that
    // size, nor be shown.
    OrientationsPaintTool tool;
    DecorationRecorder device;
    {
        // The inner block ends the painter before the recorded texts are read, so painting on the
        // device is finished by then.
        QPainter painter(&device);
        tool.paint(ViewportInfo(view, size, 96, 96, QTransform()), &painter);
    }
    QString letters;
    for (const DecorationRecorder::Text &text : device.texts())
        letters += text.text;
    // Only the first four characters count, and the result relies on the tool drawing left, right,
    // top and bottom in that order. "RLAP" thus reads: right at the left edge, left at the right
    // edge, anterior on top, posterior at the bottom.
    return letters.left(4);
}

} // namespace

// ---- without a volume ----

TEST(MPRRenderViewWithoutModel, EdgeCasesOfANewView)
{
    MPRRenderView view;
    view.resize(200, 160);
    view.updateInfoText();
    // A new view already has a slab thickness of 50 mm and names it in its text, though render
    // method 0 shows no slab. Other tests here build on this default.
    EXPECT_TRUE(view.shownText(1).contains(QStringLiteral("Thickness: 50.00 mm")));
    for (const QString &line : view.shownText(1))
        EXPECT_FALSE(line.startsWith(QStringLiteral("Curve rotation angle")));
    EXPECT_EQ(view.renderMethod(), 0);
    // -1 stands for a slab plane that does not exist, so callers must test for a negative index
    // before they use it.
    EXPECT_EQ(view.upperSlabPlane(), -1);
    EXPECT_EQ(view.lowerSlabPlane(), -1);

    EXPECT_FALSE(view.requestRender());
    EXPECT_EQ(view.maxSlabThickness(0), 0.0);
    // A slice image without a volume is invalid yet keeps a slope of 1 and an intercept of 0, so
    // rescaling with them would leave a value unchanged.
    const RasterImage empty = view.layerSliceImage(0, 1.0);
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty.format(), 0);
    EXPECT_EQ(empty.rescaleSlope(), 1.0f);
    EXPECT_EQ(empty.rescaleIntercept(), 0.0f);
    // Layers 3 and 2 do not exist, as the layer count of 0 confirms. Asking for them must give an
    // invalid image, an empty unit and a point that is not finite, and must not fail.
    EXPECT_FALSE(view.layerImage(3).isValid());
    EXPECT_TRUE(view.layerUnit(3).isEmpty());
    EXPECT_EQ(view.layerCount(), 0);
    EXPECT_FALSE(isFinite(view.mapToLayer(2, QPointF(1, 1))));
    // Without a volume there is no scale, and the spacing says so with -1 rather than 0. Code that
    // multiplies by it has to check the sign first.
    EXPECT_EQ(view.pixelSpacing(), -1.0);
    double box[6];
    EXPECT_FALSE(view.volumeViewBox(box, 0, true));

    // A click selects the view even when it shows nothing, so an empty view can still be chosen as
    // the active one.
    QSignalSpy selected(&view, &MPRRenderView::viewSelected);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(selected.count(), 1);

    // The wheel is ignored and the camera stays.
    const std::vector<double> before = viewMatrixOf(view);
    EXPECT_FALSE(sendWheel(&view, 120));
    EXPECT_EQ(viewMatrixOf(view), before);
}

// A curve needs at least two points and one y axis and one z axis for each of them. A refused
// curve must leave the view as it was: no points, length 0 and no signal to its listeners.
TEST(MPRRenderViewWithoutModel, BadCurvesStoreNothing)
{
    MPRRenderView view;
    QSignalSpy changed(&view, &MPRRenderView::curveChanged);
    const QVector3D p(1, 2, 3), y(0, 1, 0), z(0, 0, 1);
    struct Case
    {
        QVector<QVector3D> points, yAxes, zAxes;
    };
    // In order: a single point, which spans no length; two points with three y axes, so that the
    // lists disagree; and no points at all.
    const Case cases[] = {
        {{p}, {y}, {z}},
        {{p, p + y}, {y, y, y}, {z, z}},
        {{}, {}, {}},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(view.setCurve(c.points, c.yAxes, c.zAxes, 0));
        EXPECT_TRUE(view.curvePoints().isEmpty());
        EXPECT_EQ(view.curveLength(), 0.0);
    }
    EXPECT_EQ(changed.count(), 0);
}

TEST(MPRRenderViewWithoutModel, FlipsTransformAndCurvedText)
{
    MPRRenderView view;
    view.resize(200, 100);
    view.flip(Qt::YAxis, true);
    // A flip about the Y axis mirrors left and right, so it is x that changes sign. Each call
    // multiplies the mirroring onto the current transform instead of setting it from the flag,
    // which is why a second call with true undoes the first.
    EXPECT_EQ(view.imageTransform(), QTransform::fromScale(-1, 1));
    // Mirrored twice is unmirrored, while the flag records the last call.
    view.flip(Qt::YAxis, true);
    EXPECT_TRUE(view.imageTransform().isIdentity());
    EXPECT_TRUE(view.isFlipped(Qt::YAxis));
    EXPECT_FALSE(view.isFlipped(Qt::XAxis));
    // Only the X and Y axes can be mirrored on the screen. The Z axis is ignored and leaves both
    // the transform and the flags alone.
    view.flip(Qt::ZAxis, true);
    EXPECT_TRUE(view.imageTransform().isIdentity());
    EXPECT_FALSE(view.isFlipped(Qt::ZAxis));

    // The image transform acts about the widget centre.
    view.flip(Qt::XAxis, true);
    // The widget is 200 x 100, so its centre is (100, 50). Mirroring top and bottom keeps x at 10
    // and takes y = 20, which is 30 above the centre, to 30 below it: 80.
    EXPECT_EQ(view.centreTransform().map(QPointF(10, 20)), QPointF(10, 80));
    // Resetting the zoom also clears the mirroring. The Y flag was still set here although the two
    // flips had cancelled out, so both the flags and the transform have to be checked.
    view.resetZoom();
    EXPECT_FALSE(view.isFlipped(Qt::YAxis));
    EXPECT_FALSE(view.isFlipped(Qt::XAxis));
    EXPECT_TRUE(view.imageTransform().isIdentity());

    QSignalSpy angle(&view, &MPRRenderView::curveRotationAngleChanged);
    // Zero is the angle already set and gives no signal. NaN differs from every value, itself
    // included, so both NaN calls count as changes and the total is 2.
    view.setCurveRotationAngle(0.0);
    view.setCurveRotationAngle(std::numeric_limits<double>::quiet_NaN());
    view.setCurveRotationAngle(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(angle.count(), 2);
    // A finite angle has to replace the NaN here, because the info text checked below prints it
    // with two decimals as 12.50.
    view.setCurveRotationAngle(12.5);

    QSignalSpy curved(&view, &MPRRenderView::curvedMPRModeEnabled);
    view.setCurvedMPRMode(true);
    // Setting the mode it already has sends no second signal, so the count below is 1 and not 2.
    view.setCurvedMPRMode(true);
    ASSERT_EQ(curved.count(), 1);
    EXPECT_TRUE(curved.at(0).at(0).toBool());
    view.updateInfoText();
    EXPECT_TRUE(view.shownText(1).contains(QStringLiteral("Curve rotation angle: 12.50") + QChar(0x00B0)));
    // No model gives no curve space to map through.
    EXPECT_FALSE(isFinite(view.curvedToWidget(QPointF(0, 0))));
    Matrix4d matrix;
    EXPECT_FALSE(view.modelMatrix(matrix));

    QSignalSpy thickness(&view, &MPRRenderView::slabThicknessChanged);
    // The first call sets the default of 50 mm again and stays silent. Only the change to 10 mm is
    // signalled, with the new thickness as its argument.
    view.setSlabThickness(50.0);
    view.setSlabThickness(10.0);
    ASSERT_EQ(thickness.count(), 1);
    EXPECT_EQ(thickness.at(0).at(0).toDouble(), 10.0);
}

// ---- on the head CT ----

class MPRRenderViewTest : public testing::Test
{
protected:
    // Loads the series once for the whole suite, since the tests share one volume and each builds
    // its own views on it. Without the head CT nothing is created, both pointers stay null, and
    // SetUp skips each test.
    static void SetUpTestSuite()
    {
        if (headCtSeriesFolder().isEmpty())
            return;
        s_devices = setUpCpuDevices();
        // The suite keeps the volume through a raw static pointer, so ownership is taken from the
        // unique_ptr here and ends with the delete in TearDownTestSuite.
        s_loaded = loadVolume(headCtSeriesFolder()).release();
    }
    static void TearDownTestSuite()
    {
        // The volume goes before the devices it was loaded on are torn down, so this order must
        // stay. Deleting null is harmless when the suite was skipped, while the devices are
        // checked for null before their call.
        delete s_loaded;
        s_loaded = nullptr;
        if (s_devices)
            tearDownCpuDevices(s_devices);
        s_devices = nullptr;
    }

    void SetUp() override
    {
        ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
        ASSERT_NE(s_loaded, nullptr);
        ASSERT_NE(s_loaded->model, nullptr);
        // Borrowed from the suite's volume: it must not be deleted by a test, and changes made to
        // it would be seen by the tests that follow.
        m_model = s_loaded->model;
    }

    // A shown axial view of the head CT at the series' orientation, windowed for soft tissue.
    std::unique_ptr<MPRRenderView> makeView(const QSize &size = QSize(256, 256))
    {
        auto view = std::make_unique<MPRRenderView>();
        view->setVolumeCount(1);
        view->setVolume(m_model, 0);
        double m[16];
        m_model->orientationMatrix(m);
        view->setViewMatrix(m);
        view->resize(size);
        // The view has to be shown and exposed before it is rendered, since it gets its projection
        // only then. The matrix and the size are set earlier so that the first frame already has
        // the right section.
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        EXPECT_TRUE(view->requestRender());
        RenderConfig config = createGreyLevelConfig(false);
        WindowLevel window(40.0f, 400.0f);
        view->applyRenderConfigs(&config, &window, 0);
        // repaint() paints at once, unlike update(), which only queues an event. Tests can
        // therefore read the composed frame and the mappings as soon as they receive the view.
        view->repaint();
        return view;
    }

    // The volume's voxels as signed 16-bit densities in a file for the oracles.
    QString dumpVoxels(const QTemporaryDir &dir)
    {
        const QString path = dir.filePath(QStringLiteral("volume.raw"));
        HXVolume *volume = m_model->volume();
        // Each size is widened to size_t before the multiplication, so that the product of three
        // int values cannot overflow.
        std::vector<qint16> voxels(size_t(hxGetVolumeSize(volume, HXXAxis)) * size_t(hxGetVolumeSize(volume, HXYAxis))
                                   * size_t(hxGetVolumeSize(volume, HXZAxis)));
        // The voxels are asked for as signed 16-bit values whatever the volume stores, because the
        // oracles read the file as np.int16. They are stored values: no rescale to HU has been
        // applied.
        EXPECT_EQ(hxReadVolumeVoxels(volume, voxels.data(), HXTypeSigned16), HXNoError);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char *>(voxels.data()), qint64(voxels.size() * sizeof(qint16)));
        // The file is closed as the function returns, which writes out its buffer. The Python
        // process therefore finds the complete volume when it starts later. The file lasts as long
        // as the caller's temporary directory.
        return path;
    }

    // The order nx, ny, nz is the one in which the oracle scripts unpack their arguments, directly
    // after the path of the voxel file.
    static QStringList sizeArguments(HXVolume *volume)
    {
        return {QString::number(hxGetVolumeSize(volume, HXXAxis)), QString::number(hxGetVolumeSize(volume, HXYAxis)),
                QString::number(hxGetVolumeSize(volume, HXZAxis))};
    }

    // Reads an oracle's raw float32 output. A file that is missing or does not hold exactly the
    // expected number of values gives an empty vector, so callers test for empty before they index
    // into it.
    static std::vector<float> readFloats(const QString &path, size_t count)
    {
        std::vector<float> values(count, 0.0f);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() != qint64(count * sizeof(float)))
            return {};
        file.read(reinterpret_cast<char *>(values.data()), qint64(count * sizeof(float)));
        return values;
    }

    VolumeModel *m_model = nullptr;
    static FakeRenderDevices *s_devices;
    static LoadedVolume *s_loaded;
};

FakeRenderDevices *MPRRenderViewTest::s_devices = nullptr;
LoadedVolume *MPRRenderViewTest::s_loaded = nullptr;

TEST_F(MPRRenderViewTest, WheelNotchMovesOneSliceSpacing)
{
    auto view = makeView();
    const QVector3D voxel(100, 120, 60);
    // The depth of one fixed voxel stands in for the camera's position: when the camera moves by a
    // slice, the voxel's depth changes by the same distance.
    const double start = depthInMillimetres(*view, voxel);
    QSignalSpy moved(view.get(), &VolumeRenderView::modelMatrixChanged);
    EXPECT_TRUE(sendWheel(view.get(), 120));
    const double forward = depthInMillimetres(*view, voxel) - start;
    // A delta of 120 is one wheel notch. Only the size of the step is fixed here; its sign is kept
    // in forward, and the steps below are measured against it.
    EXPECT_NEAR(std::fabs(forward), m_model->sliceSpacing(), 1e-6);
    EXPECT_EQ(moved.count(), 1);
    sendWheel(view.get(), -120);
    EXPECT_NEAR(depthInMillimetres(*view, voxel) - start, 0.0, 1e-6);
    // The previous notch had returned to the start, so this one ends a slice on the other side of
    // it, at -forward.
    sendWheel(view.get(), -120);
    EXPECT_NEAR(depthInMillimetres(*view, voxel) - start, -forward, 1e-6);
    // A touch pad's small delta moves by its fraction of a slice.
    const double before = depthInMillimetres(*view, voxel);
    sendWheel(view.get(), 30);
    // 30 is a quarter of the 120 units of a notch, so the camera moves by a quarter of the slice
    // spacing instead of waiting for a whole notch to add up.
    EXPECT_NEAR(depthInMillimetres(*view, voxel) - before, forward / 4.0, 1e-6);

    // A drag with the camera gesture and no modifier turns nothing.
    const std::vector<double> matrix = viewMatrixOf(*view);
    QTest::mousePress(view.get(), Qt::MiddleButton, Qt::NoModifier, QPoint(100, 100));
    // A move event names no button as its cause and lists the held one among its buttons, as Qt
    // does during a real drag. The view can tell the drag from a plain hover only by that list.
    QMouseEvent drag(QEvent::MouseMove, QPointF(140, 130), Qt::NoButton, Qt::MiddleButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &drag);
    QTest::mouseRelease(view.get(), Qt::MiddleButton, Qt::NoModifier, QPoint(140, 130));
    view->repaint();
    EXPECT_EQ(viewMatrixOf(*view), matrix);
    EXPECT_EQ(view->projectionPan(), QPointF(0, 0));
}

TEST_F(MPRRenderViewTest, CtrlWheelZoomsAboutTheCursor)
{
    auto view = makeView(QSize(300, 200));
    // A pan other than zero shows that zooming at the centre keeps the pan, which a pan of zero
    // could not tell from resetting it.
    view->setProjectionPan(QPointF(0.02, -0.01));
    sendWheel(view.get(), 120, Qt::ControlModifier);
    // One notch up multiplies the zoom by 1.05 and one notch down divides by it, so a pair of
    // opposite notches returns to exactly the zoom it started from, within rounding.
    EXPECT_NEAR(view->zoom(), 1.05, 1e-12);
    EXPECT_NEAR(view->projectionPan().x(), 0.02, 1e-12);
    EXPECT_NEAR(view->projectionPan().y(), -0.01, 1e-12);
    sendWheel(view.get(), -120, Qt::ControlModifier);
    EXPECT_NEAR(view->zoom(), 1.0, 1e-12);

    // Off centre the pan moves so the point under the cursor stays.
    const QPointF cursor(250, 150);
    sendWheel(view.get(), 120, Qt::ControlModifier, cursor);
    const double f = 1.05;
    // The cursor is (100, 50) from the centre and 200 is the widget's height, which scales both
    // axes. With f = 1.05 the factor is -0.05 / 210, so d is about (-0.0238, -0.0119), and the pan
    // moves from (0.02, -0.01) to about (0.0438, 0.0019).
    const QPointF d = (cursor - QPointF(150, 100)) * (1.0 - f) / (f * 200.0);
    EXPECT_NEAR(view->projectionPan().x(), 0.02 - d.x(), 1e-9);
    EXPECT_NEAR(view->projectionPan().y(), -0.01 - d.y(), 1e-9);
}

// In curved mode the wheel turns the curve by one degree a notch instead of moving the camera, and
// the angle stops at 180 and -180 rather than wrapping round.
TEST_F(MPRRenderViewTest, CurvedWheelTurnsTheCurveAndStops)
{
    auto view = makeView();
    view->setCurvedMPRMode(true);
    sendWheel(view.get(), 120);
    EXPECT_EQ(view->curveRotationAngle(), 1.0);
    // Two notches in one event count as two degrees: 1 - 2 = -1.
    sendWheel(view.get(), -240);
    EXPECT_EQ(view->curveRotationAngle(), -1.0);
    // From 179.5 a full degree would reach 180.5, so the result has to be cut to 180. The same
    // holds on the negative side.
    view->setCurveRotationAngle(179.5);
    sendWheel(view.get(), 120);
    EXPECT_EQ(view->curveRotationAngle(), 180.0);
    view->setCurveRotationAngle(-179.5);
    sendWheel(view.get(), -120);
    EXPECT_EQ(view->curveRotationAngle(), -180.0);
    for (Qt::KeyboardModifiers modifier : {Qt::ShiftModifier, Qt::AltModifier}) {
        // With Shift or Alt the event is left unaccepted and the angle stays, so such a wheel turn
        // remains free for other handlers.
        EXPECT_FALSE(sendWheel(view.get(), 120, modifier));
        EXPECT_EQ(view->curveRotationAngle(), -180.0);
    }
}

TEST_F(MPRRenderViewTest, SlabPlanesFollowTheRenderMethod)
{
    auto view = makeView();
    view->setSlabThickness(10.0);
    view->setRenderMethod(1);
    ASSERT_GE(view->upperSlabPlane(), 0);
    ASSERT_GE(view->lowerSlabPlane(), 0);
    view->repaint();
    // A ray through the middle of the volume runs from -5 mm to +5 mm of the section.
    QVector3D entry, path;
    // The pick returns the point where the ray enters the slab and the path from there to where it
    // leaves, both in voxels. entry + path is therefore the exit point.
    ASSERT_TRUE(view->pickPoint(QPointF(128, 128), &entry, &path, 0));
    const double near = depthInMillimetres(*view, entry), far = depthInMillimetres(*view, entry + path);
    // The smaller and the larger depth are compared because the check does not depend on which end
    // the ray enters first. Half of the 10 mm lies on either side of the section.
    EXPECT_NEAR(std::min(near, far), -5.0, 0.05);
    EXPECT_NEAR(std::max(near, far), 5.0, 0.05);

    // The slab follows the camera.
    sendWheel(view.get(), 120);
    view->repaint();
    ASSERT_TRUE(view->pickPoint(QPointF(128, 128), &entry, &path, 0));
    // After the notch both ends have moved with the camera, so only the distance between them is
    // checked: it must still be the slab's 10 mm.
    EXPECT_NEAR(std::fabs(depthInMillimetres(*view, entry) - depthInMillimetres(*view, entry + path)), 10.0, 0.1);

    view->setRenderMethod(0);
    EXPECT_EQ(view->upperSlabPlane(), -1);
    EXPECT_EQ(view->lowerSlabPlane(), -1);

    // Curved, the slab is a depth range and no plane.
    view->setCurvedMPRMode(true);
    view->setRenderMethod(3);
    EXPECT_EQ(view->upperSlabPlane(), -1);
    EXPECT_EQ(view->lowerSlabPlane(), -1);
    // Render method 3 is still set, so leaving curved mode must bring the two planes back without
    // another call to setRenderMethod.
    view->setCurvedMPRMode(false);
    EXPECT_GE(view->upperSlabPlane(), 0);
    EXPECT_GE(view->lowerSlabPlane(), 0);

    EXPECT_GT(view->maxSlabThickness(0), 100.0);
    view->updateInfoText();
    EXPECT_TRUE(view->shownText(1).contains(QStringLiteral("Thickness: 10.00 mm")));
}

TEST_F(MPRRenderViewTest, ObliqueSliceEqualsScipy)
{
    // The view is wider than high and is turned about two axes, so a swap of rows and columns or
    // of the two section axes would show up in the comparison.
    auto view = makeView(QSize(240, 200));
    double m[16], rx[16], ry[16], r[16], oblique[16];
    m_model->orientationMatrix(m);
    hxMatrixRotation(rx, HXXAxis, 25.0 * M_PI / 180.0);
    hxMatrixRotation(ry, HXYAxis, -15.0 * M_PI / 180.0);
    hxMatrixMultiply(r, ry, rx);
    hxMatrixMultiply(oblique, r, m);
    view->setViewMatrix(oblique);
    // 360 is three notches, which moves the section three slice spacings away from where the view
    // started. The origin and axes must therefore be read after this line.
    sendWheel(view.get(), 360);

    const RasterImage image = view->layerSliceImage(0, 1.0);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.format(), int(RasterImage::Signed16));
    EXPECT_EQ(image.size(), view->imageSize(0, 1.0));
    // The origin and the two axes are all the oracle learns of the section. A pixel that agrees
    // therefore confirms both the library's samples and the view's own mapping from image to
    // voxels.
    const QVector3D origin = view->imagePointToVoxel(0, 0.0, false);
    QVector3D xAxis, yAxis;
    ASSERT_TRUE(view->sectionAxes(0, false, &xAxis, &yAxis));
    EXPECT_NEAR(QVector3D::dotProduct(xAxis, yAxis), 0.0, 1e-4);

    QTemporaryDir dir;
    const QString raw = dumpVoxels(dir), out = dir.filePath(QStringLiteral("expected.f32"));
    // The order follows the script's argument list: file, volume size, image size, output, then
    // three numbers each for the origin, the x axis and the y axis. Seventeen digits carry a
    // double over without loss.
    QStringList args = QStringList() << raw << sizeArguments(m_model->volume())
                                     << QString::number(image.width()) << QString::number(image.height()) << out;
    for (const QVector3D &v : {origin, xAxis, yAxis})
        for (int k = 0; k < 3; ++k)
            args << QString::number(double(v[k]), 'g', 17);
    bool ok = false;
    VolumeTestSupport::runPython(QString::fromLatin1(kObliqueOracle), args, &ok);
    ASSERT_TRUE(ok);
    const std::vector<float> expected = readFloats(out, size_t(image.width()) * size_t(image.height()));
    ASSERT_FALSE(expected.empty());
    // One stored value (the library cuts the interpolated value to an
    // integer), plus what its 16-bit fixed-point sample positions move a value
    // across the steepest edges of the head (some 1000 HU per voxel).
    const float kTolerance = 1.05f;
    int interior = 0, off = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const float e = expected[size_t(y) * size_t(image.width()) + size_t(x)];
            if (std::isnan(e))
                continue;
            ++interior;
            off += std::fabs(image.value(x, y, 0) - e) > kTolerance;
        }
    // At least a third of the pixels must lie inside the volume. Otherwise a section that missed
    // the head would pass with nothing compared.
    EXPECT_GT(interior, image.width() * image.height() / 3);
    EXPECT_EQ(off, 0) << "of " << interior << " interior pixels";
}

// The coronal and sagittal planes stand the head upright: their vertical axis
// runs against the voxels' z axis, so the shown rectangle's top edge lies a
// voxel beyond the first sample. A point a tool takes under the cursor must
// read the value drawn there, and a capture must start at its first sample.
TEST_F(MPRRenderViewTest, ToolPointsReadTheVoxelsDrawnUnderThem)
{
    HXVolume *volume = m_model->volume();
    const int nx = hxGetVolumeSize(volume, HXXAxis), ny = hxGetVolumeSize(volume, HXYAxis),
              nz = hxGetVolumeSize(volume, HXZAxis);
    std::vector<qint16> voxels(size_t(nx) * size_t(ny) * size_t(nz));
    ASSERT_EQ(hxReadVolumeVoxels(volume, voxels.data(), HXTypeSigned16), HXNoError);
    // The voxels are stored values, while the tool reports rescaled ones. The expected value is
    // rescaled after interpolation, which gives the same result as before it because both steps
    // are linear.
    const Rescale rescale = m_model->rescale();
    // Trilinear, as the section is sampled; NaN where a neighbour is missing.
    const auto valueAt = [&](const QVector3D &v) {
        const int i = int(std::floor(v.x())), j = int(std::floor(v.y())), k = int(std::floor(v.z()));
        // A point needs a voxel on both sides along each axis, so one that lies exactly on the
        // last voxel plane also counts as outside. NaN marks it and the comparison leaves it out.
        if (i < 0 || j < 0 || k < 0 || i + 1 >= nx || j + 1 >= ny || k + 1 >= nz)
            return std::numeric_limits<double>::quiet_NaN();
        const double fx = v.x() - i, fy = v.y() - j, fz = v.z() - k;
        double sum = 0.0;
        // The three bits of c select the corner of the voxel cell. For c = 5 the offsets are di =
        // 1, dj = 0, dk = 1, and the weight is fx * (1 - fy) * fz. The eight weights add up to 1.
        for (int c = 0; c < 8; ++c) {
            const int di = c & 1, dj = (c >> 1) & 1, dk = (c >> 2) & 1;
            const double w = (di ? fx : 1 - fx) * (dj ? fy : 1 - fy) * (dk ? fz : 1 - fz);
            sum += w * voxels[(size_t(k + dk) * size_t(ny) + size_t(j + dj)) * size_t(nx) + size_t(i + di)];
        }
        return rescale.apply(sum);
    };

    double m[16], rx[16], ry[16], coronal[16], sagittal[16];
    m_model->orientationMatrix(m);
    hxMatrixRotation(rx, HXXAxis, -M_PI / 2.0);
    hxMatrixRotation(ry, HXYAxis, -M_PI / 2.0);
    // The coronal plane is the series' orientation turned by -90 degrees about X, and the sagittal
    // one is the coronal plane turned by -90 degrees about Y. Building it on the coronal plane
    // keeps the head upright in both.
    hxMatrixMultiply(coronal, rx, m);
    hxMatrixMultiply(sagittal, ry, coronal);
    struct Plane { const char *name; const double *matrix; };
    for (const Plane &plane : {Plane{"axial", m}, Plane{"coronal", coronal}, Plane{"sagittal", sagittal}}) {
        SCOPED_TRACE(plane.name);
        auto view = makeView(QSize(240, 220));
        view->setViewMatrix(plane.matrix);
        auto *tool = new PointValuePaintTool;
        view->addPaintTool(tool);
        // The tool expects a point before the viewport's transform is applied, while the loop
        // below counts in widget pixels. The inverse takes one to the other.
        const QTransform toWorld = view->viewportInfo().transform().inverted();
        // Across the skull, where a voxel's step changes the value by
        // hundreds of HU.
        int compared = 0, off = 0;
        // Sixty rows by six columns give 360 points. The fine step in y finds an offset of a
        // single voxel, and more than 250 points must be readable for the result to count.
        for (int y = 20; y < 200; y += 3)
            for (int x = 30; x < 210; x += 30) {
                const QPointF widget(x, y);
                const double expected = valueAt(view->pickSurfacePoint(widget));
                // The tool hands out a new record that the caller has to delete, hence the
                // unique_ptr. Its value is NaN where the tool has nothing to read.
                std::unique_ptr<PointValueRecord> record(tool->pointValue(0, toWorld.map(widget)));
                if (std::isnan(expected) || std::isnan(record->value))
                    continue;
                ++compared;
                // The slice image keeps the library's integer cut of each sample.
                off += std::fabs(double(record->value) - expected) > 2.0;
            }
        EXPECT_GT(compared, 250);
        EXPECT_EQ(off, 0) << "of " << compared;

        // The plain capture's first pixel is the slice image's first sample.
        const QPointF first = view->layerToOutput(0, 1.0).map(QPointF(0.0, 0.0));
        EXPECT_NEAR(first.x(), 0.0, 1e-6);
        EXPECT_NEAR(first.y(), 0.0, 1e-6);
    }
}

TEST_F(MPRRenderViewTest, MipAndAipSlabsEqualNumpy)
{
    auto view = makeView();
    QVector3D xAxis, yAxis;
    ASSERT_TRUE(view->sectionAxes(0, false, &xAxis, &yAxis));
    // The oracle walks the voxel grid: the series' own orientation keeps the section on it.
    ASSERT_NEAR(std::fabs(xAxis.x()), 1.0, 1e-4);
    ASSERT_NEAR(std::fabs(yAxis.y()), 1.0, 1e-4);
    ASSERT_GT(xAxis.x(), 0.0f);
    ASSERT_GT(yAxis.y(), 0.0f);
    const QVector3D origin = view->imagePointToVoxel(0, 0.0, false);
    // The oracle cuts whole voxel columns out of the volume, starting at the origin's integer x
    // and y. An origin between voxels would compare interpolated pixels with uninterpolated ones,
    // so the test stops here instead.
    ASSERT_NEAR(origin.x(), std::round(origin.x()), 1e-3);
    ASSERT_NEAR(origin.y(), std::round(origin.y()), 1e-3);
    view->setSlabThickness(10.0);
    // The thickness in voxels. The oracle uses it as a count of planes along z although it comes
    // from the x spacing, so the test needs a volume with the same spacing along both axes.
    const double t = 10.0 / m_model->voxelSpacingX();

    // Method 1 projects the largest value and method 3 the mean. Both images come from the same
    // view without a move between them, so one origin serves for both.
    view->setRenderMethod(1);
    const RasterImage mip = view->layerSliceImage(0, 1.0);
    view->setRenderMethod(3);
    const RasterImage aip = view->layerSliceImage(0, 1.0);
    ASSERT_TRUE(mip.isValid());
    ASSERT_TRUE(aip.isValid());
    ASSERT_EQ(mip.size(), aip.size());
    // The image may reach past the last voxel, where the oracle has no data. With 256 voxels and
    // an origin at 3, for example, at most 253 columns are compared.
    const int w = std::min(mip.width(), hxGetVolumeSize(m_model->volume(), HXXAxis) - int(origin.x()));
    const int h = std::min(mip.height(), hxGetVolumeSize(m_model->volume(), HXYAxis) - int(origin.y()));

    QTemporaryDir dir;
    const QString raw = dumpVoxels(dir), out = dir.filePath(QStringLiteral("slab.f32"));
    const QStringList args = QStringList() << raw << sizeArguments(m_model->volume())
                                           << QString::number(int(origin.x())) << QString::number(int(origin.y()))
                                           << QString::number(w) << QString::number(h)
                                           << QString::number(double(origin.z()), 'g', 17)
                                           << QString::number(t, 'g', 17) << out;
    bool ok = false;
    VolumeTestSupport::runPython(QString::fromLatin1(kSlabOracle), args, &ok);
    ASSERT_TRUE(ok);
    const size_t n = size_t(w) * size_t(h);
    // The output holds four images of n values one after another: the lower and upper bound of the
    // maximum, then the lower and upper bound of the mean. Pixel i of the third image is thus at 2
    // * n + i.
    const std::vector<float> bounds = readFloats(out, 4 * n);
    ASSERT_FALSE(bounds.empty());
    // Tolerance: the bounds cover how the slab's ends may count; the library
    // cuts the mean to a stored value.
    int mipOff = 0, aipOff = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const float m = mip.value(x, y, 0), a = aip.value(x, y, 0);
            mipOff += m < bounds[i] - 0.5f || m > bounds[n + i] + 0.5f;
            aipOff += a < bounds[2 * n + i] - 1.0f || a > bounds[3 * n + i] + 1.0f;
        }
    EXPECT_EQ(mipOff, 0);
    EXPECT_EQ(aipOff, 0);
}

TEST_F(MPRRenderViewTest, SlabsOfEveryPlaneAndMethodEqualScipy)
{
    double m[16], rx[16], ry[16], coronal[16], sagittal[16], tilt[16], turn[16], oblique[16], tmp[16];
    m_model->orientationMatrix(m);
    hxMatrixRotation(rx, HXXAxis, -M_PI / 2.0);
    hxMatrixRotation(ry, HXYAxis, -M_PI / 2.0);
    hxMatrixMultiply(coronal, rx, m);
    hxMatrixMultiply(sagittal, ry, coronal);
    // Angles in radians: about 29 degrees about X, then about 17 degrees about Y. The slab's
    // normal then lies along none of the voxel axes, and the samples have to be interpolated.
    hxMatrixRotation(tilt, HXXAxis, 0.5);
    hxMatrixRotation(turn, HXYAxis, 0.3);
    hxMatrixMultiply(tmp, tilt, m);
    hxMatrixMultiply(oblique, turn, tmp);
    QTemporaryDir dir;
    const QString raw = dumpVoxels(dir);
    // Joins a vector into one argument, since the script splits each of its three vectors at the
    // commas.
    const auto vector = [](const QVector3D &v) {
        return QStringLiteral("%1,%2,%3").arg(double(v.x()), 0, 'g', 17).arg(double(v.y()), 0, 'g', 17)
            .arg(double(v.z()), 0, 'g', 17);
    };
    struct Plane { const char *name; const double *matrix; };
    for (const Plane &plane : {Plane{"axial", m}, Plane{"coronal", coronal}, Plane{"sagittal", sagittal},
                               Plane{"oblique", oblique}}) {
        // 10 mm and 7.3 mm give slabs whose ends fall differently between the voxel planes, which
        // is where the ways of counting the ends differ.
        for (const double mm : {10.0, 7.3}) {
            SCOPED_TRACE(testing::Message() << plane.name << " " << mm << " mm");
            auto view = makeView(QSize(240, 220));
            view->setViewMatrix(plane.matrix);
            view->setSlabThickness(mm);
            QVector3D xAxis, yAxis;
            ASSERT_TRUE(view->sectionAxes(0, false, &xAxis, &yAxis));
            const QVector3D origin = view->widgetToVoxel(0, view->sliceRect(0, false).topLeft());
            // The slab is centred on the shown section: the point under the
            // widget centre lies in the plane of the slice image's origin.
            const QVector3D normal = QVector3D::crossProduct(xAxis, yAxis).normalized();
            const QVector3D centre = view->pickSurfacePoint(QPointF(120, 110));
            // The dot product with the unit normal is the distance in voxels between the picked
            // point and the plane of the image. It would be about half a slab if the pick or the
            // image sat at one of the slab's faces.
            EXPECT_NEAR(QVector3D::dotProduct(centre - origin, normal), 0.0, 1e-2);
            const double t = mm / m_model->voxelSpacingX();
            RasterImage images[3];
            // The methods are 1 for MIP, 2 for MinIP and 3 for AIP, and images[method - 1] follows
            // the order of the bounds the oracle writes.
            for (int method = 1; method <= 3; ++method) {
                view->setRenderMethod(method);
                images[method - 1] = view->layerSliceImage(0, 1.0);
                ASSERT_TRUE(images[method - 1].isValid());
            }
            const int w = images[0].width(), h = images[0].height();
            const QString out = dir.filePath(QStringLiteral("slab.f32"));
            bool ok = false;
            VolumeTestSupport::runPython(QString::fromLatin1(kPlaneSlabOracle),
                                         QStringList() << raw << sizeArguments(m_model->volume()) << vector(origin)
                                                       << vector(xAxis) << vector(yAxis) << QString::number(w)
                                                       << QString::number(h) << QString::number(t, 'g', 17) << out,
                                         &ok);
            ASSERT_TRUE(ok);
            const size_t n = size_t(w) * size_t(h);
            const std::vector<float> bounds = readFloats(out, 6 * n);
            ASSERT_FALSE(bounds.empty());
            int compared = 0, off[3] = {0, 0, 0};
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const size_t i = size_t(y) * size_t(w) + size_t(x);
                    // The oracle sets all six bounds of a pixel to NaN together when its slab
                    // leaves the volume, so testing the first one is enough.
                    if (std::isnan(bounds[i]))
                        continue;
                    ++compared;
                    // The bounds lie in pairs of images, lower then upper. For MinIP, k = 1, they
                    // are the images 2 and 3, at 2 * n + i and 3 * n + i. For AIP both bounds are
                    // the same weighted mean, so there the tolerance of 2 alone decides.
                    for (int k = 0; k < 3; ++k) {
                        const float value = images[k].value(x, y, 0);
                        off[k] += value < bounds[2 * k * n + i] - 2.0f || value > bounds[(2 * k + 1) * n + i] + 2.0f;
                    }
                }
            EXPECT_GT(compared, 10000);
            EXPECT_EQ(off[0], 0) << "MIP of " << compared;
            EXPECT_EQ(off[1], 0) << "MinIP of " << compared;
            EXPECT_EQ(off[2], 0) << "AIP of " << compared;
        }
    }
}

TEST_F(MPRRenderViewTest, CurvedSectionThroughAnArcEqualsScipyAndKeepsItsLength)
{
    auto view = makeView();
    // An arc across the head in one axial plane; the section stands upright on it.
    QVector<QVector3D> points;
    // Thirteen points from 27 to 153 degrees on a circle of radius 90 about (128, 150). The first
    // lies near (208, 109), the middle one at (128, 60), so the curve runs from high x to low x.
    for (int i = 0; i <= 12; ++i) {
        const double a = M_PI * (0.15 + 0.7 * i / 12.0);
        points << QVector3D(float(128 + 90 * std::cos(a)), float(150 - 90 * std::sin(a)), 60.0f);
    }
    // The rows run along the volume's z axis and the slab along its y axis, for every column
    // alike. The oracle depends on this: it is given one direction for each and looks for the
    // planes of integer y.
    const QVector3D yDir(0, 0, 1), zDir(0, 1, 0);
    const QVector<QVector3D> yAxes(points.size(), yDir), zAxes(points.size(), zDir);
    // The length is that of the polyline, the sum of its twelve chords, and not of the circle's
    // arc: about 197.6 voxels against 197.9.
    double length = 0.0;
    for (int i = 1; i < points.size(); ++i)
        length += double((points[i] - points[i - 1]).length());
    const int width = 200, height = 120;
    // In voxels from the curve: the first row lies 50 below the arc at z = 60, so at z = 10. The
    // slab reaches 3 voxels to either side along y.
    const double ymin = -50.0, thickness = 6.0;
    const RasterImage plain =
        view->curvedSliceImage(0, QSize(width, height), ymin, ymin + height, points, yAxes, zAxes, 0, 0.0);
    const RasterImage mip =
        view->curvedSliceImage(0, QSize(width, height), ymin, ymin + height, points, yAxes, zAxes, 1, thickness);
    ASSERT_TRUE(plain.isValid());
    ASSERT_TRUE(mip.isValid());

    QTemporaryDir dir;
    QStringList flat;
    for (const QVector3D &p : points)
        flat << QString::number(double(p.x()), 'g', 9) << QString::number(double(p.y()), 'g', 9)
             << QString::number(double(p.z()), 'g', 9);
    const QString out = dir.filePath(QStringLiteral("curve.f32"));
    bool ok = false;
    VolumeTestSupport::runPython(QString::fromLatin1(kCurveOracle),
                                 QStringList() << dumpVoxels(dir) << sizeArguments(m_model->volume())
                                               << flat.join(',') << QStringLiteral("0,0,1") << QStringLiteral("0,1,0")
                                               << QString::number(width) << QString::number(height)
                                               << QString::number(ymin) << QString::number(thickness) << out,
                                 &ok);
    ASSERT_TRUE(ok);
    const size_t n = size_t(width) * size_t(height);
    const std::vector<float> expected = readFloats(out, 2 * n);
    ASSERT_FALSE(expected.empty());
    int compared = 0, plainOff = 0, mipOff = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            // The plain section and the MIP have separate masks, because a slab can leave the
            // volume where its middle is still inside. The count of compared pixels is that of the
            // plain section.
            if (!std::isnan(expected[i])) {
                ++compared;
                plainOff += std::fabs(plain.value(x, y, 0) - expected[i]) > 2.0f;
            }
            if (!std::isnan(expected[n + i]))
                mipOff += std::fabs(mip.value(x, y, 0) - expected[n + i]) > 2.0f;
        }
    EXPECT_GT(compared, 15000);
    EXPECT_EQ(plainOff, 0) << "of " << compared;
    EXPECT_EQ(mipOff, 0);

    // Shown, the curve spans its length in voxels and a ruler along it reads millimetres.
    view->setCurvedMPRMode(true);
    ASSERT_TRUE(view->setCurve(points, yAxes, zAxes, 0));
    view->repaint();
    EXPECT_NEAR(view->curveLength(), length, 1e-3);
    const QTransform toImage = view->viewportInfo().transform().inverted();
    // Curved coordinates are relative to the section: x = -0.5 is the start of the curve and x =
    // 0.5 its end. Undoing the viewport's transform gives image coordinates, the ones that
    // pixelSpacing() turns into millimetres.
    const QPointF start = toImage.map(view->curvedToWidget(QPointF(-0.5, 0.0)));
    const QPointF end = toImage.map(view->curvedToWidget(QPointF(0.5, 0.0)));
    // The distance between the curve's two ends on the screen, in millimetres, must match the
    // polyline's length times the voxel spacing to within a thousandth of the length in voxels.
    EXPECT_NEAR(std::hypot(end.x() - start.x(), end.y() - start.y()) * view->pixelSpacing(),
                length * m_model->voxelSpacingX(), 1e-3 * length);
    const RasterImage shown = view->layerSliceImage(0, 1.0);
    ASSERT_TRUE(shown.isValid());
    // At this size one column of the image stands for one voxel along the curve, so its width is
    // the length rounded to whole pixels.
    EXPECT_NEAR(shown.width(), length, 1.0);
    // Its rows start where the section's rectangle does: at the first slice, 60 voxels from the arc.
    const RasterImage fromFirst = view->curvedSliceImage(0, shown.size(), -60.0, -60.0 + shown.height(), points,
                                                         yAxes, zAxes, 0, 0.0);
    ASSERT_TRUE(fromFirst.isValid());
    int rowsOff = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            rowsOff += std::fabs(shown.value(x, y, 0) - fromFirst.value(x, y, 0)) > 2.0f;
    EXPECT_EQ(rowsOff, 0) << shown.width() << "x" << shown.height();
}

TEST_F(MPRRenderViewTest, CurvedSectionAlongAStraightCurveIsThePlanarSection)
{
    auto view = makeView();
    const float z = 70.0f;
    // Three steps of 60 voxels make a length of 180, the image's width, so each pixel is one voxel
    // and both sections sample the same places.
    const QVector<QVector3D> points = {{30, 128, z}, {90, 128, z}, {150, 128, z}, {210, 128, z}};
    const QVector<QVector3D> yAxes(points.size(), QVector3D(0, 1, 0));
    const QVector<QVector3D> zAxes(points.size(), QVector3D(0, 0, 1));
    const int width = 180, height = 120;
    const double length = 180.0, ymin = -60.0;
    const RasterImage curved =
        view->curvedSliceImage(0, QSize(width, height), ymin, ymin + height, points, yAxes, zAxes, 0, 0.0);
    const double pixel = length / width;
    // The planar section starts at the curve's first point moved by ymin: x = 30, y = 128 - 60 =
    // 68, z = 70. From there its columns run along x and its rows along y, just as the curve and
    // its y axes do.
    const RasterImage planar = view->planarSliceImage(0, QSize(width, height), pixel,
                                                      QVector3D(30, float(128 + ymin), z), QVector3D(1, 0, 0),
                                                      QVector3D(0, 1, 0), 0, 0.0);
    ASSERT_TRUE(curved.isValid());
    ASSERT_TRUE(planar.isValid());
    int off = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            off += std::fabs(curved.value(x, y, 0) - planar.value(x, y, 0)) > 1.0f;
    EXPECT_EQ(off, 0);

    // Through the view: the curve is handed over and its section has an image.
    QSignalSpy changed(view.get(), &MPRRenderView::curveChanged);
    // The view takes a valid curve outside curved mode as well, and reports it once.
    ASSERT_TRUE(view->setCurve(points, yAxes, zAxes, 0));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_DOUBLE_EQ(view->curveLength(), 180.0);
    view->setCurvedMPRMode(true);
    ASSERT_TRUE(view->setCurve(points, yAxes, zAxes, 0));
    const QPointF start = view->curvedToWidget(QPointF(-0.5, 0.0)), end = view->curvedToWidget(QPointF(0.5, 0.0));
    // The curve's first point is shown on the left and its last on the right, at one height: a
    // straight curve must not be tilted on the screen.
    EXPECT_LT(start.x(), end.x());
    EXPECT_NEAR(start.y(), end.y(), 1e-6);
    EXPECT_TRUE(view->layerSliceImage(0, 1.0).isValid());
    Matrix4d matrix;
    // A curved section has no single plane, so there is no matrix to give, even though a model is
    // loaded here.
    EXPECT_FALSE(view->modelMatrix(matrix));
    // Leaving curved mode forgets the points.
    view->setCurvedMPRMode(false);
    EXPECT_TRUE(view->curvePoints().isEmpty());
}

TEST_F(MPRRenderViewTest, OverlayLocationFollowsTheSection)
{
    auto view = makeView();
    const OverlayLocation drawn = view->currentLocation();
    EXPECT_EQ(drawn.kind, 1);
    EXPECT_EQ(drawn.mode, 0);
    EXPECT_EQ(drawn.modeParameter, 0.0f);
    EXPECT_NEAR(drawn.normal.length(), 1.0, 1e-5);
    EXPECT_GT(drawn.tolerance, 0.0f);

    sendWheel(view.get(), 120);
    // One notch moves the section by one slice spacing, which has to exceed the location's own
    // tolerance. An overlay drawn on one slice would otherwise appear on its neighbour too.
    EXPECT_FALSE(view->currentLocation().isSamePlace(drawn));
    sendWheel(view.get(), -120);
    // Going back leaves small rounding errors in the matrix, so the place must be recognised
    // within the tolerance and not by exact numbers.
    EXPECT_TRUE(view->currentLocation().isSamePlace(drawn));
    EXPECT_TRUE(view->currentLocation() == drawn);

    view->setRenderMethod(1);
    const OverlayLocation mip = view->currentLocation();
    // The location carries the render method and, for a slab, its thickness, here the default of
    // 50 mm. With method 0 the parameter is 0, as checked above, so the thickness set in the
    // background does not matter.
    EXPECT_EQ(mip.mode, 1);
    EXPECT_EQ(mip.modeParameter, 50.0f);
    view->setRenderMethod(0);
    // Comparing with == takes the mode into account as well as the place, so what was drawn on the
    // MIP does not belong to the plain section at the same position.
    EXPECT_FALSE(view->currentLocation() == mip);

    // Mirrored, the shown plane is another one.
    view->flip(Qt::YAxis, true);
    EXPECT_FALSE(view->currentLocation().isSamePlace(drawn));
}

TEST_F(MPRRenderViewTest, RenderedSectionAndTransformedPaint)
{
    auto view = makeView(QSize(200, 200));
    // A deep copy, so the frame checked here stays as it is when the view paints again further
    // down.
    const QImage frame = view->embeddedParams()->image.copy();
    ASSERT_FALSE(frame.isNull());
    // Soft tissue at the centre, air in the corner.
    EXPECT_GT(qGray(frame.pixel(100, 100)), 40);
    EXPECT_LT(qGray(frame.pixel(2, 2)), 8);

    const QRectF rect = view->sliceRect(0);
    EXPECT_GT(rect.width(), 150.0);
    EXPECT_EQ(view->imageSize(0, 1.0), QSize(int(std::lround(rect.width() / view->pixelsPerUnit(0))),
                                             int(std::lround(rect.height() / view->pixelsPerUnit(0)))));
    // A point projects where the slice mapping puts it.
    const QVector3D voxel = view->imagePointToVoxel(0, 0.0, false) + QVector3D(40, 30, 0);
    const QPointF projected = view->projectPoint(voxel);
    const QPointF mapped = view->sliceToWidget(0).map(QPointF(40, 30));
    EXPECT_NEAR(projected.x(), mapped.x(), 0.5);
    EXPECT_NEAR(projected.y(), mapped.y(), 0.5);
    // Projecting a voxel and picking it again must return to the same voxel, within a twentieth of
    // one.
    const QVector3D picked = view->pickSurfacePoint(projected);
    EXPECT_NEAR((picked - voxel).length(), 0.0, 0.05);

    // Turned by 90 degrees, the painted image is the composed one, turned.
    view->setImageTransform(QTransform().rotate(90));
    QImage shown(view->size(), QImage::Format_ARGB32_Premultiplied);
    view->render(&shown);
    // projectPoint() answers with the image transform included. The expected place is therefore
    // the earlier projection, taken while the transform was the identity, mapped through
    // centreTransform().
    const QPointF turned = view->projectPoint(voxel);
    EXPECT_NEAR(turned.x(), view->centreTransform().map(projected).x(), 1e-6);
    EXPECT_GT(qGray(shown.pixel(100, 100)), 40);
    EXPECT_LT(qGray(shown.pixel(2, 2)), 8);
    EXPECT_NEAR(double(view->toNormalizedPoint(view->toWidgetPoint(QPointF(0.3, -0.2))).x()), 0.3, 1e-9);
}

// Slices taken in any plane give the same picture of the patient: the 3-D
// view's default camera looks at the face with the head up, and the MPR
// planes, which the form sets from the series' orientation, are labelled
// with the directions they face.
TEST(MPRRenderViewPlanes, SagittalAndCoronalSeriesFaceThePatientAsAxialOnesDo)
{
    // This test stands outside the fixture and sets up its own devices. Each loaded volume lives
    // inside the loop, so all of them are gone before the devices are torn down at the end.
    FakeRenderDevices *devices = setUpCpuDevices();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case { const char *name, *orientation, *step; };
    // The orientation lists the row direction and then the column direction in patient
    // coordinates. In the tilted case the columns lean by 40 degrees (0.766044 and 0.642788 are
    // its cosine and sine) while the slices still advance along z, so the step is not at right
    // angles to the slices.
    const Case cases[] = {{"axial", "1,0,0,0,1,0", "0,0,1"},
                          {"sagittal", "0,1,0,0,0,-1", "1,0,0"},
                          {"coronal", "1,0,0,0,0,-1", "0,1,0"},
                          {"tilted", "1,0,0,0,0.766044,0.642788", "0,0,1"}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.filePath(QLatin1String(c.name));
        bool ok = false;
        VolumeTestSupport::runPython(QString::fromLatin1(kPlaneSeriesScript),
                                     {folder, QStringLiteral("1.2.826.0.1.3680043.8.498.9%1").arg(++n),
                                      QLatin1String(c.orientation), QLatin1String(c.step)},
                                     &ok);
        ASSERT_TRUE(ok);
        auto loaded = loadVolume(folder);
        ASSERT_NE(loaded->model, nullptr);
        VolumeModel *model = loaded->model;

        // Patient directions in the default camera's eye space: left to the
        // right, posterior away from the viewer, the head up (as the axial
        // head CT is shown).
        VolumeRenderView volumeView(nullptr, HXPerspectiveProjection);
        volumeView.setVolumeCount(1);
        volumeView.setVolume(model, 0);
        volumeView.resize(200, 200);
        volumeView.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&volumeView));
        ASSERT_TRUE(volumeView.requestRender());
        double modelView[16], toVoxel[16];
        ASSERT_EQ(hxGetLayerModelViewMatrix(volumeView.context(), 0, modelView), HXNoError);
        model->worldToVoxelMatrix(toVoxel);
        // The patient's origin in eye space. Subtracting it from other mapped points removes the
        // camera's shift, and normalising the difference removes the scale, so that only
        // directions are left to compare.
        const QVector3D centre = mapPoint(modelView, mapPoint(toVoxel, QVector3D(0, 0, 0)));
        const auto eye = [&](const QVector3D &patient) {
            return (mapPoint(modelView, mapPoint(toVoxel, patient)) - centre).normalized();
        };
        // In patient coordinates +x is left, +y posterior and +z towards the head. They must map
        // to the eye's +x (right on the screen), +z (away from the viewer) and -y, which is up
        // because y runs down the screen.
        EXPECT_LT((eye(QVector3D(1, 0, 0)) - QVector3D(1, 0, 0)).length(), 1e-4f);
        EXPECT_LT((eye(QVector3D(0, 1, 0)) - QVector3D(0, 0, 1)).length(), 1e-4f);
        EXPECT_LT((eye(QVector3D(0, 0, 1)) - QVector3D(0, -1, 0)).length(), 1e-4f);
        EXPECT_EQ(edgeLetters(&volumeView, QSize(300, 260)), QStringLiteral("RLHF"));

        double axial[16], rx[16], ry[16], coronal[16], sagittal[16];
        // The planes start from the series' orientation matrix and not from the model's, since
        // this is the matrix the letters have to be right for.
        ASSERT_TRUE(loaded->folder.series->orientationMatrix(axial));
        hxMatrixRotation(rx, HXXAxis, -M_PI / 2.0);
        hxMatrixRotation(ry, HXYAxis, -M_PI / 2.0);
        hxMatrixMultiply(coronal, rx, axial);
        hxMatrixMultiply(sagittal, ry, coronal);
        struct Plane { const double *matrix; const char *letters; };
        // The letters stand for left, right, top and bottom. The sagittal "APHF" has the face
        // towards the left edge and the head on top, and it must come out the same whichever plane
        // the slices were taken in.
        for (const Plane &plane : {Plane{axial, "RLAP"}, Plane{coronal, "RLHF"}, Plane{sagittal, "APHF"}}) {
            // This view is never shown or rendered: the letters follow from its volume and view
            // matrix alone.
            MPRRenderView view;
            view.setVolumeCount(1);
            view.setVolume(model, 0);
            view.setViewMatrix(plane.matrix);
            view.resize(200, 200);
            EXPECT_EQ(edgeLetters(&view, QSize(300, 260)), QLatin1String(plane.letters));
        }
    }
    tearDownCpuDevices(devices);
}
