#include "VolumeModel.h"

#include "Halvex.h"
#include "Matrix4d.h"
#include "Series.h"
#include "SeriesImageInfo.h"
#include "SliceList.h"

#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace {

int bytesPerVoxel(int voxelType)
{
    return voxelType == HXTypeSigned8 || voxelType == HXTypeUnsigned8 ? 1 : 2;
}

// ceil(extent / p - 0.01); -1 when it is not a number, above the largest
// int when it is more than a grid can have.
qint64 gridCount(double extent, double p)
{
    const double count = std::ceil(extent / p - 0.01);
    if (std::isnan(count))
        return -1;
    if (count > double(std::numeric_limits<int>::max()))
        return qint64(std::numeric_limits<int>::max()) + 1;
    return qint64(count);
}

// Written so that a value that is not a number lands on the minimum.
int clampToRange(double value, int minimum, int maximum)
{
    return value >= double(minimum) ? (value <= double(maximum) ? int(value) : maximum) : minimum;
}

// Two bytes a voxel; exact up to 2^53, saturated beyond 64 bits.
quint64 voxelBytes(double width, double height, double depth)
{
    const double bytes = width * height * depth * 2.0;
    return bytes < std::ldexp(1.0, 64) ? quint64(bytes) : std::numeric_limits<quint64>::max();
}

template <typename Sample>
void convertValues(const void *source, void *target, qint64 count, const Rescale &r, int minimum,
                   int maximum)
{
    const Sample *in = static_cast<const Sample *>(source);
    Sample *out = static_cast<Sample *>(target);
    const double slope = r.slope();
    const double intercept = r.intercept();
    for (qint64 i = 0; i < count; ++i) {
        out[i] = Sample(clampToRange(std::floor(slope * double(in[i]) + intercept + 0.5), minimum, maximum));
    }
}

} // namespace

bool voxelTypeRange(int voxelType, int *minimum, int *maximum)
{
    switch (voxelType) {
    case HXTypeSigned8:
        *minimum = -128;
        *maximum = 127;
        return true;
    case HXTypeUnsigned8:
        *minimum = 0;
        *maximum = 255;
        return true;
    case HXTypeSigned16:
        *minimum = -32768;
        *maximum = 32767;
        return true;
    case HXTypeUnsigned16:
        *minimum = 0;
        *maximum = 65535;
        return true;
    default:
        return false;
    }
}

QString volumeCacheKeySuffix(int slicesMode)
{
    return slicesMode == 1 ? QString() : QStringLiteral("#mode=%1").arg(slicesMode);
}

VolumeModel::VolumeModel(Series *series, int group, int slicesMode)
    : m_markers(nullptr), m_slicesMode(slicesMode)
{
    if (series && !build(series, group))
        destroyVolume();
    else if (m_volume)
        m_refusal = Built;
}

bool VolumeModel::refuse(Refusal refusal)
{
    m_refusal = refusal;
    return false;
}

VolumeModel::~VolumeModel()
{
    destroyVolume();
    if (m_threads)
        hxDestroyThreads(m_threads);
    for (HXRLEData *record : m_cuts)
        free(record);
}

void VolumeModel::destroyVolume()
{
    if (m_volume)
        hxDestroyVolume(m_volume);
    m_volume = nullptr;
}

bool VolumeModel::build(Series *series, int group)
{
    const SeriesImageInfo info = series->imageInfo();
    if (!info.isValid() || info.samplesPerPixel != 1
        || (info.bitsAllocated != 8 && info.bitsAllocated != 16)) {
        return false;
    }
    const bool isSigned = info.pixelRepresentation != 0;
    if (info.bitsAllocated == 8)
        m_voxelType = isSigned ? HXTypeSigned8 : HXTypeUnsigned8;
    else
        m_voxelType = isSigned ? HXTypeSigned16 : HXTypeUnsigned16;

    m_rescale = computeRescale(series);
    m_seriesSliceSize = QSize(info.columns, info.rows);
    // The grid is measured in pixels of this size: one that is not a
    // positive number would give infinite or negative counts.
    const double rowSpacing = info.pixelSpacing;
    if (!std::isfinite(rowSpacing) || !(rowSpacing > 0.0))
        return refuse(NoPixelSpacing);

    const SliceList list(series, group, m_slicesMode);
    if (list.sliceCount() < 2)
        return false;
    // Non-square pixels go on a grid of the finer of their two spacings, so
    // that neither axis loses detail.
    const double along = list.sliceInfo(0).attributes.spacingAlongX();
    const double p = along > 0.0 && along < rowSpacing ? along : rowSpacing;
    m_gridSpacing = p;

    qint64 width = m_seriesSliceSize.width();
    qint64 height = m_seriesSliceSize.height();
    if (sliceOrientation(list, m_orientation) && computeVolumeBounds(list, m_bounds)) {
        for (int i = 0; i < 3; ++i) {
            m_origin[i] = m_orientation[i] * m_bounds[0] + m_orientation[3 + i] * m_bounds[1]
                + m_orientation[6 + i] * m_bounds[2];
        }
        width = gridCount(m_bounds[3] - m_bounds[0], p);
        height = gridCount(m_bounds[4] - m_bounds[1], p);
    } else {
        const double identity[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
        std::copy(identity, identity + 9, m_orientation);
        std::fill(m_origin, m_origin + 3, 0.0);
    }
    // The slices' corners span no measurable area.
    if (width < 0 || height < 0)
        return refuse(NoGridExtent);
    if (width > std::numeric_limits<int>::max() || height > std::numeric_limits<int>::max()) {
        m_gridBytes = voxelBytes(double(width), double(height), double(list.sliceCount()));
        return refuse(TooLarge);
    }
    if (width < 1 || height < 1)
        return refuse(SlicesTooSmall);
    m_sliceSize = QSize(int(width), int(height));

    const double s = list.commonDistance();
    if (!std::isfinite(s) || s == 0.0)
        return refuse(NoSliceSpacing);
    m_sliceSpacing = std::fabs(s);
    m_sliceThickness = info.sliceThickness >= 0.0f ? double(info.sliceThickness) : m_sliceSpacing;

    m_volume = hxCreateVolume();
    if (!m_volume)
        return false;
    hxSetVolumeDensityOffset(m_volume, 1);
    m_threads = hxCreateThreads(QThreadPool::globalInstance()->maxThreadCount());
    if (m_threads)
        hxStartThreads(m_threads);
    hxSetVolumeThreads(m_volume, m_threads);

    // Any mode but 2 keeps every slice, so it keeps their actual distances too.
    const HXError dimensions = !list.isUniform() && m_slicesMode != 2
        ? hxSetVolumeDimensionsWithSliceGaps(m_volume, m_sliceSize.width(), m_sliceSize.height(),
                                             list.sliceCount(), p, p, list.gapData())
        : hxSetVolumeDimensions(m_volume, m_sliceSize.width(), m_sliceSize.height(),
                                list.sliceCount(), p, p, m_sliceSpacing);
    // The counts and the spacings but the gaps between slices are checked.
    if (dimensions == HXErrorBadValue)
        return refuse(NoSliceSpacing);
    if (dimensions != HXNoError)
        return false;

    // p is sound: only a z count beyond 32 bits is refused.
    if (hxSetVolumeSpacing(m_volume, HXZAxis, p) != HXNoError) {
        m_gridBytes = voxelBytes(double(width), double(height), list.totalLength() / p);
        return refuse(TooLarge);
    }
    const int n = hxGetVolumeSize(m_volume, HXZAxis);
    const double d = (list.totalLength() - (n - 1) * p) / 2.0;
    for (int i = 0; i < 3; ++i)
        m_origin[i] += d * m_orientation[6 + i];

    // What the cache is asked to reserve must fit its 32-bit figure. Three
    // counts of up to 2^31 overflow even 64 bits; a double is exact up to
    // 2^53, far above the limit.
    m_gridBytes = voxelBytes(double(width), double(height), double(n));
    if (m_gridBytes > LargestByteSize)
        return refuse(TooLarge);

    int minimum = 0;
    int maximum = 0;
    series->valueRange(minimum, maximum);
    hxSetVolumeDensityRange(m_volume, minimum, maximum);

    if (series->modality() == QLatin1String("CT"))
        m_unit = tr("HU");
    return true;
}

int VolumeModel::storedValue(double real) const
{
    int minimum = 0;
    int maximum = 0;
    if (!voxelTypeRange(m_voxelType, &minimum, &maximum))
        return 0;
    return clampToRange(std::floor(m_rescale.applyInverse(real) + 0.5), minimum, maximum);
}

Rescale VolumeModel::computeRescale(Series *series) const
{
    int tmin = 0;
    int tmax = 0;
    if (!voxelTypeRange(m_voxelType, &tmin, &tmax))
        return Rescale();
    // The union of every frame's range of real values. A negative slope
    // reverses a frame's range; the model keeps a negative slope only when
    // every frame has one, so that such a series is stored unconverted.
    bool empty = true;
    bool allNegative = true;
    float lo = 0.0f;
    float hi = 0.0f;
    const int groups = series->groupCount(SliceList::SpatialSequence);
    for (int g = 0; g < groups; ++g) {
        // Each phase is read to its own length: a shorter one would
        // otherwise be read past its end.
        const int frames = series->frameCount(SliceList::SpatialSequence, g);
        for (int f = 0; f < frames; ++f) {
            const DicomFrameAttributes a = series->frameInfo(SliceList::SpatialSequence, f, g, 0).attributes;
            const float slope = a.rescaleSlope();
            const float intercept = a.rescaleIntercept();
            const float first = slope * float(tmin) + intercept;
            const float last = slope * float(tmax) + intercept;
            if (!std::isfinite(first) || !std::isfinite(last))
                continue;
            allNegative = allNegative && slope < 0.0f;
            const float low = std::min(first, last);
            const float high = std::max(first, last);
            if (empty || low < lo)
                lo = low;
            if (empty || high > hi)
                hi = high;
            empty = false;
        }
    }
    if (empty || !(lo < hi))
        return Rescale();
    const double span = double(tmax) - double(tmin);
    if (allNegative) {
        const double slope = (double(lo) - double(hi)) / span;
        return Rescale(slope, double(hi) - tmin * slope);
    }
    const double slope = (double(hi) - double(lo)) / span;
    return Rescale(slope, double(lo) - tmin * slope);
}

quint32 VolumeModel::byteSize() const
{
    if (!m_volume)
        return 0;
    return quint32(hxGetVolumeSize(m_volume, HXXAxis)) * quint32(hxGetVolumeSize(m_volume, HXYAxis))
        * quint32(hxGetVolumeSize(m_volume, HXZAxis)) * 2u;
}

void VolumeModel::bounds(double out[6]) const
{
    std::copy(m_bounds, m_bounds + 6, out);
}

void VolumeModel::origin(double out[3]) const
{
    std::copy(m_origin, m_origin + 3, out);
}

void VolumeModel::orientationTransposed(double out[9]) const
{
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = m_orientation[3 * c + r];
    }
}

void VolumeModel::orientationMatrix(double out[16]) const
{
    Matrix4d(m_orientation).copyTo(out);
}

void VolumeModel::orientationTransposedMatrix(double out[16]) const
{
    double transposed[9];
    orientationTransposed(transposed);
    Matrix4d(transposed).copyTo(out);
}

double VolumeModel::extent() const
{
    return m_volume ? hxGetVolumeExtent(m_volume) : 0.0;
}

bool VolumeModel::voxelBounds(int out[6]) const
{
    out[0] = out[1] = out[2] = 0;
    out[3] = m_volume ? hxGetVolumeSize(m_volume, HXXAxis) - 1 : -1;
    out[4] = m_volume ? hxGetVolumeSize(m_volume, HXYAxis) - 1 : -1;
    out[5] = m_volume ? hxGetVolumeSize(m_volume, HXZAxis) - 1 : -1;
    return true;
}

float VolumeModel::voxelSpacingX() const
{
    return m_volume ? float(hxGetVolumeSpacing(m_volume, HXXAxis)) : 0.0f;
}

QVector3D VolumeModel::voxelSpacing() const
{
    if (!m_volume)
        return QVector3D();
    return QVector3D(float(hxGetVolumeSpacing(m_volume, HXXAxis)),
                     float(hxGetVolumeSpacing(m_volume, HXYAxis)),
                     float(hxGetVolumeSpacing(m_volume, HXZAxis)));
}

void VolumeModel::voxelToWorldMatrix(double out[16]) const
{
    const double s = voxelSpacingX();
    double scaled[9];
    orientationTransposed(scaled);
    for (double &v : scaled)
        v *= s;
    (Matrix4d::translation(m_origin[0], m_origin[1], m_origin[2]) * Matrix4d(scaled)).copyTo(out);
}

void VolumeModel::worldToVoxelMatrix(double out[16]) const
{
    voxelToWorldMatrix(out);
    hxMatrixInvert(out);
}

bool VolumeModel::checkSliceSize(const QSize &size, QString *error) const
{
    if (size == m_seriesSliceSize)
        return true;
    if (error)
        *error = tr("different slice size");
    return false;
}

const void *VolumeModel::convertSlice(const SliceList &list, int k, const void *pixels,
                                      QVector<uchar> *buffer) const
{
    const DicomFrameAttributes a = list.sliceInfo(k).attributes;
    const double modelSlope = m_rescale.slope();
    const Rescale r(a.rescaleSlope() / modelSlope,
                    (a.rescaleIntercept() - m_rescale.intercept()) / modelSlope);
    if (r.isIdentity())
        return pixels;
    const qint64 count = qint64(m_seriesSliceSize.width()) * m_seriesSliceSize.height();
    const qint64 bytes = count * bytesPerVoxel(m_voxelType);
    if (bytes > std::numeric_limits<int>::max())
        return nullptr;
    if (buffer->size() < bytes)
        buffer->resize(int(bytes));
    int minimum = 0;
    int maximum = 0;
    if (!pixels || !voxelTypeRange(m_voxelType, &minimum, &maximum))
        return buffer->constData();
    switch (m_voxelType) {
    case HXTypeSigned8:
        convertValues<qint8>(pixels, buffer->data(), count, r, minimum, maximum);
        break;
    case HXTypeUnsigned8:
        convertValues<quint8>(pixels, buffer->data(), count, r, minimum, maximum);
        break;
    case HXTypeSigned16:
        convertValues<qint16>(pixels, buffer->data(), count, r, minimum, maximum);
        break;
    default:
        convertValues<quint16>(pixels, buffer->data(), count, r, minimum, maximum);
        break;
    }
    return buffer->constData();
}

QTransform VolumeModel::sliceTransform(const SliceList &list, int k) const
{
    const DicomFrameAttributes a = list.sliceInfo(k).attributes;
    const double q = a.pixelSpacing;
    const double qx = a.spacingAlongX();
    // A model built without a grid measures it in the slice's own pixels.
    const double grid = m_gridSpacing > 0.0 ? m_gridSpacing : q;
    const double p[3] = {a.position.x - m_origin[0], a.position.y - m_origin[1],
                         a.position.z - m_origin[2]};
    const double dx = (p[0] * m_orientation[0] + p[1] * m_orientation[1] + p[2] * m_orientation[2]) / grid;
    const double dy = (p[0] * m_orientation[3] + p[1] * m_orientation[4] + p[2] * m_orientation[5]) / grid;
    // Spacings that differ only in their last digits between files keep
    // the slice's pixels as they are: the drift stays far below a pixel.
    const auto scale = [grid](double spacing) {
        const double s = spacing / grid;
        return std::fabs(s - 1.0) < 1e-5 ? 1.0 : s;
    };
    const double sx = scale(qx);
    const double sy = scale(q);
    // A slice without a usable spacing or position is drawn where it is.
    if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(sx) || !std::isfinite(sy) || !(sx > 0.0)
        || !(sy > 0.0))
        return QTransform();
    return QTransform(sx, 0.0, 0.0, sy, dx, dy);
}

bool VolumeModel::clearOutsideSlices(const SliceList &list)
{
    if (!m_volume)
        return false;
    const int count = list.sliceCount();
    const int nx = hxGetVolumeSize(m_volume, HXXAxis);
    const int ny = hxGetVolumeSize(m_volume, HXYAxis);
    const int nz = hxGetVolumeSize(m_volume, HXZAxis);
    const double p = hxGetVolumeSpacing(m_volume, HXZAxis);
    if (count < 2 || nx < 1 || ny < 1 || nz < 1 || !(p > 0.0))
        return true;

    // Each slice's footprint on the grid in grid pixels, from the first
    // pixel's centre less half a pixel to the last one's plus half, and
    // its place along the normal.
    struct Footprint { double along, x0, x1, y0, y1; };
    std::vector<Footprint> footprints(static_cast<size_t>(count));
    const double *normal = m_orientation + 6;
    for (int k = 0; k < count; ++k) {
        const ImageFrameInfo info = list.sliceInfo(k);
        const auto &position = info.attributes.position;
        const QTransform t = sliceTransform(list, k);
        Footprint &f = footprints[size_t(k)];
        f.along = position.x * normal[0] + position.y * normal[1] + position.z * normal[2];
        f.x0 = t.dx() - 0.5 * t.m11();
        f.x1 = t.dx() + (info.size.width() - 0.5) * t.m11();
        f.y0 = t.dy() - 0.5 * t.m22();
        f.y1 = t.dy() + (info.size.height() - 0.5) * t.m22();
        // A slice without a place of its own was drawn where it is: there is
        // no stack to tell inside from outside.
        if (!std::isfinite(f.along) || (k > 0 && !(f.along > footprints[size_t(k) - 1].along)))
            return true;
    }

    // Between two slices the faces run straight from one to the other. The
    // first and last planes of the grid may lie a little beyond the end
    // slices: they take the end slice's faces. Each plane keeps the columns
    // and rows inside its faces; an untilted stack keeps them all, and needs
    // no mask at all.
    struct Inside { int x0, x1, y0, y1; };
    std::vector<Inside> planes(static_cast<size_t>(nz));
    const double first = m_origin[0] * normal[0] + m_origin[1] * normal[1] + m_origin[2] * normal[2];
    const double tolerance = 1e-3;
    bool any = false;
    int s = 0;
    for (int z = 0; z < nz; ++z) {
        const double along = first + z * p;
        while (s < count - 2 && footprints[size_t(s) + 1].along <= along)
            ++s;
        const Footprint &a = footprints[size_t(s)];
        const Footprint &b = footprints[size_t(s) + 1];
        const double f = std::min(1.0, std::max(0.0, (along - a.along) / (b.along - a.along)));
        const auto lowest = [](double v, int n) { return int(std::min(double(n), std::max(0.0, std::ceil(v)))); };
        const auto highest = [](double v, int n) { return int(std::min(double(n) - 1.0, std::max(-1.0, std::floor(v)))); };
        Inside &inside = planes[size_t(z)];
        inside.x0 = lowest(a.x0 + f * (b.x0 - a.x0) - tolerance, nx);
        inside.x1 = highest(a.x1 + f * (b.x1 - a.x1) + tolerance, nx);
        inside.y0 = lowest(a.y0 + f * (b.y0 - a.y0) - tolerance, ny);
        inside.y1 = highest(a.y1 + f * (b.y1 - a.y1) + tolerance, ny);
        if (inside.x0 > inside.x1 || inside.y0 > inside.y1)
            inside = Inside{0, -1, 0, -1};
        any = any || inside.x0 > 0 || inside.x1 < nx - 1 || inside.y0 > 0 || inside.y1 < ny - 1;
    }
    if (!any)
        return true;

    const qint64 rowWords = (qint64(nx) + 31) / 32;
    std::vector<quint32> mask(static_cast<size_t>(rowWords * ny * nz), 0u);
    // Bits [from, to) of a row, a word at a time where whole words are set.
    const auto mark = [](quint32 *row, int from, int to) {
        while (from < to && (from & 31) != 0) {
            row[from >> 5] |= 1u << (from & 31);
            ++from;
        }
        for (; from + 32 <= to; from += 32)
            row[from >> 5] = ~0u;
        for (; from < to; ++from)
            row[from >> 5] |= 1u << (from & 31);
    };
    for (int z = 0; z < nz; ++z) {
        const Inside &inside = planes[size_t(z)];
        for (int y = 0; y < ny; ++y) {
            quint32 *row = mask.data() + (qint64(z) * ny + y) * rowWords;
            if (y < inside.y0 || y > inside.y1 || inside.x0 > inside.x1) {
                mark(row, 0, nx);
            } else {
                mark(row, 0, inside.x0);
                mark(row, inside.x1 + 1, nx);
            }
        }
    }

    HXContext *context = hxCreateContext();
    if (!context)
        return false;
    std::unique_lock<std::shared_mutex> lock(m_voxelLock);
    bool cleared = hxSetLayerCount(context, 1) == HXNoError && hxSetLayerVolume(context, 0, m_volume) == HXNoError
        && hxCutVolumeByMask(context, m_volume, mask.data(), nullptr, 0) == HXNoError;
    lock.unlock();
    hxDestroyContext(context);
    return cleared;
}
