// The volume form's capture interface: pictures of the 3-D view, the
// geometry of a layer's volume, and slices of the imported surface drawn as
// a CT image.
#include "VolumeViewerForm.h"

#include "GeometryHelpers.h"
#include "Halvex.h"
#include "Matrix4d.h"
#include "RasterImage.h"
#include "Rescale.h"
#include "Series.h"
#include "SliceList.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"
#include "WindowLevel.h"
#include "octree.h"
#include "primitives.h"
#include "surface.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

const double kAirHu = -1000.0;
const double kInsideHu = 100.0;
// The window spans -450 - 550 = -1000 to -450 + 550 = 100, so the air value lies at its lower end
// and the inside value at its upper end, giving full contrast between them.
const float kSliceWindowCenter = -450.0f;
const float kSliceWindowWidth = 1100.0f;
// Crossings closer than this along the row are one hit on a shared edge.
const double kSharedEdge = 1e-12;

// One hit of a pixel row on the surface. t is the fraction of the way from the segment's start (0)
// to its end (1), and a negative facing means the row enters the surface there, a positive one
// that it leaves.
struct Crossing
{
    double t;
    int triangle;
    double facing; // the normal's dot product with the row's direction
};

// Reads either vertex layout, packed float or double triples, and widens to double so the
// intersection code needs one version only.
void vertex(const IndexedSurface *surface, int index, double out[3])
{
    for (int k = 0; k < 3; ++k)
        out[k] = surface->doublePrecision ? static_cast<const double *>(surface->vertices)[3 * index + k]
                                          : double(static_cast<const float *>(surface->vertices)[3 * index + k]);
}

// The vertices' order in the triangle decides which way the normal points, and so whether a hit
// counts as entering or leaving.
void triangleNormal(const IndexedSurface *surface, int triangle, float normal[3])
{
    float p[3][3];
    for (int v = 0; v < 3; ++v) {
        double d[3];
        vertex(surface, surface->triangles[3 * triangle + v], d);
        for (int k = 0; k < 3; ++k)
            p[v][k] = float(d[k]);
    }
    triangleNormalFloat(p[0], p[1], p[2], normal);
}

// The crossings of the segment with the surface, each triangle tested once,
// in order along the segment.
std::vector<Crossing> crossings(const IndexedSurface *surface, TriangleOctree *octree, const double start[3],
                                const double end[3], std::vector<char> &tested)
{
    // Expects tested to hold one flag per triangle, all zero, and leaves it that way for the next
    // row.
    std::vector<Crossing> result;
    std::vector<int> seen;
    const double direction[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    OctreeFrame stack[OCTREE_STACK_FRAMES];
    int top = startOctreeTraversal(octree, stack);
    // The traversal stops at a leaf the segment may touch and returns its place on the stack, or a
    // negative number at the end. The leaf's elements are spread over a linked chain of blocks,
    // hence the inner loop.
    while ((top = traverseOctreeBySegment(stack, top, start, end, 2)) >= 0) {
        for (const OctreeLeaf *leaf = static_cast<const OctreeLeaf *>((*stack[top].node)->link); leaf;
             leaf = leaf->next) {
            for (int j = 0; j < leaf->count; ++j) {
                const int triangle = leaf->elements[j];
                // A triangle that reaches into several leaves is listed in each; without the flag
                // its hit would be counted again and upset the pairing of entries and exits.
                // Indices outside the surface are skipped before they reach the arrays.
                if (triangle < 0 || triangle >= surface->triangleCount || tested[size_t(triangle)])
                    continue;
                tested[size_t(triangle)] = 1;
                seen.push_back(triangle);
                double p[3][3];
                for (int v = 0; v < 3; ++v)
                    vertex(surface, surface->triangles[3 * triangle + v], p[v]);
                double t = 0.0;
                if (!intersectSegmentTriangle(p[0], p[1], p[2], start, end, &t) || t < 0.0 || t > 1.0)
                    continue;
                float normal[3];
                triangleNormal(surface, triangle, normal);
                // The direction is not normalised, so only the sign of this product has a meaning.
                const double facing = normal[0] * direction[0] + normal[1] * direction[1] + normal[2] * direction[2];
                result.push_back({t, triangle, facing});
            }
        }
        // Takes the finished leaf off the stack; otherwise the traversal would resume from the
        // same node.
        --top;
    }
    // Clears just the flags set in this call, which is far cheaper per row than wiping the array
    // for a large surface.
    for (int triangle : seen)
        tested[size_t(triangle)] = 0;
    // Leaves are not visited strictly in order of t, and both the merging and the pairing later
    // look at neighbours.
    std::sort(result.begin(), result.end(), [](const Crossing &a, const Crossing &b) { return a.t < b.t; });
    return result;
}

// Drops the doubles of shared-edge hits; a pair facing opposite ways grazes
// the surface and goes altogether.
std::vector<Crossing> mergeSharedEdges(const std::vector<Crossing> &sorted)
{
    std::vector<Crossing> result;
    for (size_t i = 0; i < sorted.size(); ++i) {
        // Needs sorted input, since only the next hit is compared. Two entering hits at t = 0.25
        // become one; an entering and a leaving hit both at 0.25 vanish together. A facing of
        // exactly 0 counts as leaving.
        if (i + 1 < sorted.size() && sorted[i + 1].t - sorted[i].t < kSharedEdge) {
            const double signs = (sorted[i].facing < 0 ? -1.0 : 1.0) * (sorted[i + 1].facing < 0 ? -1.0 : 1.0);
            if (signs > 0)
                result.push_back(sorted[i]);
            // Steps over the partner, which has been dealt with along with this hit.
            ++i;
            continue;
        }
        result.push_back(sorted[i]);
    }
    return result;
}

RasterImage emptyRaster()
{
    return RasterImage();
}

} // namespace

VolumeModel *VolumeViewerForm::captureModel(int layer) const
{
    const QSharedPointer<Series> series = this->series();
    // The layer comes from capture callers, so it is checked before the series is asked for a
    // frame.
    if (!series || layer < 0 || layer >= series->layerCount())
        return nullptr;
    return layerModel(layer, series->layerFrameIndex(layer, 1, currentPhase()));
}

// Frees the targets that callers have not given back. They go through the view that created them,
// so it has to run while that view exists.
void VolumeViewerForm::releaseCaptureParams()
{
    for (RenderParams *block : qAsConst(m_captureParams))
        if (m_mainRenderView)
            m_mainRenderView->destroyRenderParams(block);
    m_captureParams.clear();
}

QImage VolumeViewerForm::grabViewImage()
{
    if (!m_mainRenderView)
        return QImage();
    QImage image(m_mainRenderView->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; cleared first, the places the widget does not paint
    // stay transparent.
    image.fill(Qt::transparent);
    m_mainRenderView->render(&image, QPoint(), QRegion(),
                             QWidget::DrawWindowBackground | QWidget::DrawChildren);
    const double scale = captureScale();
    // The sizes are cut to whole pixels: 801 wide at a scale of 0.5 gives 400.
    if (scale != 1.0)
        image = image.scaled(int(image.width() * scale), int(image.height() * scale), Qt::IgnoreAspectRatio,
                             Qt::FastTransformation);
    return image;
}

QPointF VolumeViewerForm::capturePixelSpacing(int layer)
{
    const QSharedPointer<Series> series = this->series();
    // A spacing is given in capture mode 0 only; in other cases the result is a null point, which
    // callers have to tell from a real spacing.
    if (captureMode() != 0 || !series || !m_mainRenderView || layer < 0 || layer >= series->layerCount())
        return QPointF();
    Series *layerSeries = series->layer(layer);
    if (!layerSeries)
        return QPointF();
    const SeriesImageInfo info = layerSeries->imageInfo();
    if (!info.isValid())
        return QPointF();
    return QPointF(info.pixelSpacing, info.pixelSpacing);
}

QVector3D VolumeViewerForm::mapToPatient(int)
{
    // No layer has a patient position in this view, so callers must be ready for the invalid
    // vector.
    return invalidVector3D();
}

QPair<QVector3D, QVector3D> VolumeViewerForm::viewPlaneAxes(int layer)
{
    VolumeModel *model = captureModel(layer);
    if (captureMode() != 0 || !model)
        return {invalidVector3D(), invalidVector3D()};
    double a[9];
    model->orientationTransposed(a);
    // The matrix is stored by rows, so elements 0, 3, 6 are its first column and 1, 4, 7 its
    // second: the volume's x and y axes in patient directions. grabSliceRasterImage uses the same
    // two as its row and column directions.
    return {QVector3D(float(a[0]), float(a[3]), float(a[6])), QVector3D(float(a[1]), float(a[4]), float(a[7]))};
}

RasterImage VolumeViewerForm::grabViewRasterImage(int)
{
    // Mode 1 takes the widget as it looks on screen, at its scale; the other modes draw an
    // unrotated frame at captureSize() into a target that lives for this call only.
    if (captureMode() == 1)
        return RasterImage(grabViewImage());
    if (!m_mainRenderView)
        return emptyRaster();
    RenderParams *block = m_mainRenderView->createRenderParams(captureSize());
    QImage image;
    m_mainRenderView->grabRotatedFrame(&image, block, HXXAxis, 0.0, false);
    m_mainRenderView->destroyRenderParams(block);
    return RasterImage(image.convertToFormat(QImage::Format_ARGB32));
}

QVector<double> VolumeViewerForm::sliceOffsets(int layer, double, int)
{
    const QSharedPointer<Series> series = this->series();
    VolumeModel *model = captureModel(layer);
    if (!m_mainRenderView || !series || !model)
        return {};
    Series *layerSeries = series->layer(layer);
    if (!layerSeries)
        return {};
    // Built for the frame of the current phase and in the model's own slices mode, so the offsets
    // match the volume that captureModel() finds.
    const SliceList list(layerSeries, series->layerFrameIndex(layer, 1, currentPhase()), model->slicesMode());
    return list.slicePositions();
}

QVector3D VolumeViewerForm::slicePosition(int layer, double offset, int)
{
    VolumeModel *model = captureModel(layer);
    if (!model)
        return QVector3D(0, 0, 0);
    double bounds[6];
    model->bounds(bounds);
    // The bounds are along the volume's axes; the orientation's transpose
    // takes them back to the patient's.
    double toPatient[9];
    model->orientationTransposed(toPatient);
    // The slice's corner is made of the first two bounds and the offset along the third axis. With
    // an unrotated volume, bounds starting 10, 20 and an offset of 50 give (10, 20, 50).
    const double corner[3] = {bounds[0], bounds[1], offset};
    double patient[3];
    for (int r = 0; r < 3; ++r)
        patient[r] = toPatient[3 * r] * corner[0] + toPatient[3 * r + 1] * corner[1] + toPatient[3 * r + 2] * corner[2];
    return QVector3D(float(patient[0]), float(patient[1]), float(patient[2]));
}

// Draws the imported surface as one slice. The layer's model supplies pixel type, size, rescale
// and position, but its voxels are not read. Each pixel row becomes a segment in the surface's own
// coordinates; its crossings are sorted, merged and paired into entry and exit, and the pixels
// between each pair get the inside value.
RasterImage VolumeViewerForm::grabSliceRasterImage(int layer, double offset, int)
{
    VolumeModel *model = captureModel(layer);
    if (!model)
        return emptyRaster();
    int format = 0;
    switch (model->voxelType()) {
    case 101: format = RasterImage::Signed8; break;
    case 102: format = RasterImage::Unsigned8; break;
    case 103: format = RasterImage::Signed16; break;
    case 104: format = RasterImage::Unsigned16; break;
    // Voxel types without a matching raster format give an empty image.
    default: return emptyRaster();
    }
    const Rescale rescale = model->rescale();
    const QSize size = model->sliceSize();
    // The image carries the volume's rescale, so its stored values turn back into the same units
    // as the volume's.
    RasterImage image(size, format, float(rescale.slope()), float(rescale.intercept()));
    image.setWindowLevel(WindowLevel(kSliceWindowCenter, kSliceWindowWidth, 0.0f));
    // Held to the pixel type: air on an unsigned volume without rescale is
    // 0, not a wrapped bright value.
    const int outside = model->storedValue(kAirHu);
    const int inside = model->storedValue(kInsideHu);
    const int width = size.width();
    // Has to precede the row buffer, whose length would be huge if a negative width were converted
    // to size_t.
    if (width <= 0 || size.height() <= 0)
        return image;

    const QVector3D origin = slicePosition(layer, offset, 0);
    double a[9];
    model->orientationTransposed(a);
    const double r[3] = {a[0], a[3], a[6]};
    const double c[3] = {a[1], a[4], a[7]};
    const double d = model->voxelSpacingX();
    double worldToVoxel[16];
    model->worldToVoxelMatrix(worldToVoxel);
    const FormSurface &imported = m_surfaces[1];
    const IndexedSurface *surface = imported.surface.data();
    TriangleOctree *octree = imported.octree.data();
    bool invertible = true;
    // The octree and vertices are in the surface's own coordinates, so the row is moved there
    // instead of transforming each triangle. If the surface's matrix has no inverse, the rows stay
    // air.
    const Matrix4d toSurface = Matrix4d(imported.matrix).inverted(&invertible) * Matrix4d(worldToVoxel);
    // Shared by all rows to avoid an allocation per row; crossings() returns it cleared.
    std::vector<char> tested(surface ? size_t(std::max(surface->triangleCount, 0)) : 0, 0);

    std::vector<int> row(static_cast<size_t>(width));
    const int bytes = RasterImage::bytesPerPixel(format);
    for (int y = 0; y < size.height(); ++y) {
        // Each row starts as air, so without an imported surface the slice is still complete, just
        // empty.
        std::fill(row.begin(), row.end(), outside);
        if (surface && octree && invertible) {
            double start[3], end[3];
            for (int k = 0; k < 3; ++k) {
                const double rowStart = origin[k] + y * d * c[k];
                // Both ends are moved in by a thousandth of a pixel along the row, and the row is
                // shifted as much down the column, so it is less likely to run exactly along edges
                // or through vertices lying on the pixel grid. At a spacing of 0.5 that is 0.0005.
                start[k] = rowStart + 0.001 * d * (r[k] + c[k]);
                end[k] = rowStart + width * d * r[k] - 0.001 * d * r[k] + 0.001 * d * c[k];
            }
            double s0[3], s1[3];
            toSurface.mapPoint(start, s0);
            toSurface.mapPoint(end, s1);
            const std::vector<Crossing> hits = mergeSharedEdges(crossings(surface, octree, s0, s1, tested));
            // Points into hits, which must not change while the loop runs.
            const Crossing *opening = nullptr;
            for (const Crossing &hit : hits) {
                // Of several entries in a row the last one counts, and an exit with no entry
                // before it paints nothing.
                if (hit.facing < 0) {
                    opening = &hit;
                    continue;
                }
                if (!opening)
                    continue;
                if (hit.t > 0.0 && opening->t < 1.0) {
                    // Fractions become columns: at a width of 512, an entry at 0.25 and an exit at
                    // 0.5 fill columns 128 to 256, both included. The limits keep the columns
                    // within the row.
                    const int from = std::max(int(std::floor(opening->t * width)), 0);
                    const int to = std::min(int(std::floor(hit.t * width)), width - 1);
                    for (int x = from; x <= to; ++x)
                        row[size_t(x)] = inside;
                }
                // The pair is used up; the next span needs an entry of its own.
                opening = nullptr;
            }
        }
        // Rows lie directly one after another without padding. The 64-bit product keeps a large
        // image from overflowing int.
        uchar *line = image.bits() + qint64(y) * width * bytes;
        for (int x = 0; x < width; ++x) {
            if (bytes == 1) {
                line[x] = uchar(row[size_t(x)]);
            } else {
                // The cast keeps the bit pattern of a negative value: -1000 is stored as 64536,
                // which a signed 16-bit format reads as -1000 again. memcpy puts no demand on the
                // line's alignment.
                const quint16 v = quint16(row[size_t(x)]);
                std::memcpy(line + 2 * x, &v, 2);
            }
        }
    }
    return image;
}

int VolumeViewerForm::createCaptureParams(const QSize &size)
{
    if (!m_mainRenderView)
        return 0;
    RenderParams *block = m_mainRenderView->createRenderParams(size);
    if (!block)
        return 0;
    // Handles count up from 1 and are not reused, so 0 can mean failure and an old handle does not
    // reach a newer target.
    const int handle = m_nextCaptureParams++;
    m_captureParams.insert(handle, block);
    return handle;
}

void VolumeViewerForm::destroyCaptureParams(int target)
{
    // take() also removes the entry, so an unknown handle or a second call with the same one does
    // nothing.
    RenderParams *block = m_captureParams.take(target);
    if (block && m_mainRenderView)
        m_mainRenderView->destroyRenderParams(block);
}

RasterImage VolumeViewerForm::renderRasterImage(int target, int axis, double angle, bool flag, int)
{
    // The target stays with its caller after the frame, so a whole turn can be drawn into one
    // block by calling this with changing angles.
    RenderParams *block = m_captureParams.value(target, nullptr);
    if (!block || !m_mainRenderView)
        return emptyRaster();
    int hxAxis = 0;
    switch (axis) {
    case 0: hxAxis = HXXAxis; break;
    case 1: hxAxis = HXYAxis; break;
    case 2: hxAxis = HXZAxis; break;
    default: break;
    }
    QImage image;
    m_mainRenderView->grabRotatedFrame(&image, block, hxAxis, angle, flag);
    return RasterImage(image.convertToFormat(QImage::Format_ARGB32));
}
