/*
 * One group of a series' sorted frames becomes a stack of slices with known gaps, from which the
 * axes and bounds of a volume are derived. The constructor does the measuring: frame positions are
 * projected on one normal, neighbours are subtracted, and the signed distances decide the used
 * range, the uniformity and the gaps. Afterwards the list is just read: the slice accessors map a
 * slice number through m_frames and ask the series, which is not owned and must outlive such
 * calls. The free functions take their axes from slice 0, so they fail on an empty list.
 */
#include "SliceList.h"

#include "PixelDataHandle.h"
#include "RasterImage.h"
#include "Series.h"
#include "SeriesImageInfo.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool isFinite(const Vector3d &v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

double dotProduct(const Vector3d &a, const Vector3d &b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

} // namespace

SliceList::SliceList(Series *series, int group, int mode)
    : m_series(series), m_group(group), m_mode(mode)
{
    if (!series || !series->hasFrameSequence(SpatialSequence))
        return;
    m_first = 0;
    m_last = series->frameCount(SpatialSequence, group) - 1;
    // One frame has no gap to measure, so the list stays empty and sliceCount() is 0, even though
    // usedRange() then reads (0, 0).
    if (m_first >= m_last)
        return;

    const QVector<double> d = sliceDistances();
    double mean = 0.0;
    double fallbackGap = 0.0;
    if (d.isEmpty()) {
        // Geometry that cannot be measured: the series' own spacing serves.
        const double s = series->sliceSpacing(SpatialSequence, group);
        mean = s;
        m_minDistance = m_maxDistance = s;
        fallbackGap = std::fabs(s);
    } else {
        // Without an evenly spaced run, mode 2 leaves the list empty rather than falling back to
        // every frame.
        if (m_mode == 2 && !findLongestUniformRun(d, &m_first, &m_last))
            return;
        double sum = 0.0;
        double minimum = std::numeric_limits<double>::infinity();
        double maximum = -std::numeric_limits<double>::infinity();
        // d[i] lies between frames i - 1 and i, so d[m_first] belongs to the gap before the range
        // and is left out.
        for (int i = m_first + 1; i <= m_last; ++i) {
            sum += d[i];
            minimum = std::min(minimum, std::fabs(d[i]));
            maximum = std::max(maximum, std::fabs(d[i]));
        }
        m_minDistance = minimum;
        m_maxDistance = maximum;
        // The signs are kept until the sum is done, so a stack that turns back shows up: distances
        // 2, -2, 2 have the mean 0.67 while minimum and maximum are both 2, and the list is not
        // uniform.
        mean = std::fabs(sum / (m_last - m_first));
        const double tolerance = 0.01 * mean;
        if (std::fabs(mean - minimum) > tolerance || std::fabs(mean - maximum) > tolerance
            || std::fabs(minimum - maximum) > 0.01 * std::max(std::fabs(minimum), std::fabs(maximum))) {
            m_uniform = false;
        }
    }

    const int n = m_last - m_first + 1;
    m_frames.reserve(n);
    m_gaps.reserve(n - 1);
    // Slices run against the frame order: with a range of 0 to 3, slice 0 is frame 3 and slice 3
    // is frame 0.
    for (int k = 0; k < n; ++k)
        m_frames.append(m_last - k);
    for (int k = 0; k < n - 1; ++k) {
        // Slices k and k + 1 show frames m_last - k and m_last - k - 1, and d holds their distance
        // at the higher frame number. Reading d[k + 1] instead would assign uneven gaps to the
        // wrong slices.
        const double gap = d.isEmpty() ? fallbackGap : std::fabs(d[m_last - k]);
        m_gaps.append(gap);
        m_totalLength += gap;
    }

    int count = 0;
    const double common = commonGap(m_gaps, &count);
    // One or two agreeing gaps are too few to call common, so the mean serves instead; a list of
    // three slices therefore always gets the mean.
    m_commonDistance = count < 3 ? mean : common;
}

int SliceList::frameIndex(int k) const
{
    return k >= 0 && k < m_frames.size() ? m_frames[k] : -1;
}

ImageFrameInfo SliceList::sliceInfo(int k) const
{
    if (!m_series || k < 0 || k >= m_frames.size())
        return ImageFrameInfo();
    return m_series->frameInfo(SpatialSequence, m_frames[k], m_group, 0);
}

RasterImage SliceList::sliceImage(int k) const
{
    if (!m_series || k < 0 || k >= m_frames.size())
        return RasterImage();
    return m_series->frameImage(SpatialSequence, m_frames[k], m_group, 0);
}

QList<PixelDataHandle> SliceList::lockSlicePixelData(int k) const
{
    if (!m_series || k < 0 || k >= m_frames.size())
        return QList<PixelDataHandle>();
    return m_series->lockFramesPixelData(SpatialSequence, m_frames[k], m_group, 0);
}

DicomFrameRef SliceList::frameRef(int k) const
{
    if (!m_series || k < 0 || k >= m_frames.size())
        return DicomFrameRef();
    return m_series->frameRef(SpatialSequence, m_frames[k], m_group, 0);
}

QVector<double> SliceList::slicePositions() const
{
    if (!m_series)
        return {};
    const int n = m_series->frameCount(SpatialSequence, m_group);
    if (n < 2)
        return {};
    const DicomFrameAttributes first = m_series->frameInfo(SpatialSequence, 0, m_group, 0).attributes;
    if (!first.isValid())
        return {};
    // The first frame's normal serves for the whole group, which makes the positions comparable.
    // The orientation of later frames is not checked against it.
    const Vector3d normal = Vector3d::crossProduct(first.rowDirection, first.columnDirection);
    QVector<double> positions;
    positions.reserve(n);
    for (int i = 0; i < n; ++i) {
        // One unusable frame empties the whole result, and the constructor then falls back to the
        // series' own spacing.
        const DicomFrameAttributes a = m_series->frameInfo(SpatialSequence, i, m_group, 0).attributes;
        // A position that is not a number would spread NaN through every
        // distance and count derived from it.
        if (!a.isValid() || !isFinite(a.position))
            return {};
        positions.append(dotProduct(a.position, normal));
    }
    return positions;
}

QVector<double> SliceList::sliceDistances() const
{
    const QVector<double> p = slicePositions();
    if (p.isEmpty())
        return {};
    QVector<double> d(p.size(), 0.0);
    for (int i = 1; i < p.size(); ++i)
        d[i] = p[i] - p[i - 1];
    return d;
}

bool SliceList::findLongestUniformRun(const QVector<double> &d, int *first, int *last)
{
    const int size = d.size();
    if (size < 2)
        return false;
    bool found = false;
    // ref is the first distance of the current run and runStart the frame it begins at. For
    // distances 0, 1, 1, 3, 3, 3 the run of 1 spans frames 0 to 2 and the run of 3 spans frames 2
    // to 5, so the result is 2 and 5; frame 2 ends one run and starts the next.
    double ref = d[1];
    int runStart = 0;
    for (int i = 1; i <= size - 2; ++i) {
        const double g = d[i + 1];
        if (ref == 0.0) {
            ref = g;
            // After a zero distance the run can begin no earlier than frame i, the second of the
            // two coinciding frames.
            runStart = i;
        } else if (std::fabs(g - ref) < 0.01 * std::fabs(ref)) {
            // The comparison is with the run's first distance, not the previous one, so a slow
            // drift cannot stretch a run: after 1.00 and 1.009, 1.018 ends it.
            continue;
        } else {
            // A later run must be strictly longer to win, so the earliest of equally long runs is
            // kept.
            if (!found || i - runStart > *last - *first) {
                *first = runStart;
                *last = i;
                found = true;
            }
            ref = g;
            runStart = i;
        }
    }
    // The last distance was zero and opens no run, so an earlier find stands. If there was none,
    // first and last are left as they came.
    if (ref == 0.0)
        return found;
    // The run that reaches the last frame was not closed inside the loop and is weighed here.
    if (!found || size - 1 - runStart > *last - *first) {
        *first = runStart;
        *last = size - 1;
    }
    return true;
}

double SliceList::commonGap(QVector<double> gaps, int *count)
{
    *count = 0;
    if (gaps.isEmpty())
        return 0.0;
    // Sorting brings gaps that agree next to each other, wherever they lie in the stack. The
    // vector is a copy, so the caller's order survives.
    std::sort(gaps.begin(), gaps.end());
    double result = 0.0;
    int best = 0;
    double runFirst = gaps[0];
    double sum = gaps[0];
    int runCount = 1;
    for (int i = 1; i < gaps.size(); ++i) {
        const double g = gaps[i];
        const int nextCount = runCount + 1;
        const double nextSum = sum + g;
        const double average = nextSum / nextCount;
        // With ascending gaps, runFirst is the smallest and g the largest of the run, so testing
        // these two against the new average covers those between. For 1, 1, 1, 5 the average would
        // become 2; the run closes with mean 1 and count 3, and 5 starts a new one.
        if (std::fabs(g - average) > 0.01 * average || std::fabs(runFirst - average) > 0.01 * average) {
            if (runCount > best) {
                result = sum / runCount;
                best = runCount;
            }
            runFirst = g;
            sum = g;
            runCount = 1;
        } else {
            sum = nextSum;
            runCount = nextCount;
        }
    }
    // The last run has no successor to close it, so it is compared here; on a tie the smaller gap
    // found earlier stays.
    if (runCount > best) {
        result = sum / runCount;
        best = runCount;
    }
    *count = best;
    return result;
}

bool sliceOrientation(const SliceList &list, double out[9])
{
    if (list.sliceCount() == 0)
        return false;
    const DicomFrameAttributes a = list.sliceInfo(0).attributes;
    if (!a.isValid())
        return false;
    const Vector3d normal = Vector3d::crossProduct(a.rowDirection, a.columnDirection);
    // Stored row by row, so multiplying a position by the matrix gives its coordinates along these
    // three axes.
    const Vector3d rows[3] = {a.rowDirection, a.columnDirection, normal};
    for (int r = 0; r < 3; ++r) {
        out[3 * r] = rows[r].x;
        out[3 * r + 1] = rows[r].y;
        out[3 * r + 2] = rows[r].z;
    }
    return true;
}

bool computeVolumeBounds(const SliceList &list, double out[6])
{
    double o[9];
    if (!sliceOrientation(list, o) || list.sliceCount() < 2)
        return false;
    const auto project = [&o](const Vector3d &p, double *v) {
        for (int r = 0; r < 3; ++r)
            v[r] = o[3 * r] * p.x + o[3 * r + 1] * p.y + o[3 * r + 2] * p.z;
    };
    double minimum[3];
    double maximum[3];
    // Both extremes start from a real corner of slice 0 rather than from zero, which would pull
    // the box towards the origin.
    project(list.sliceInfo(0).attributes.position, minimum);
    std::copy(minimum, minimum + 3, maximum);
    for (int k = 0; k < list.sliceCount(); ++k) {
        const ImageFrameInfo info = list.sliceInfo(k);
        const DicomFrameAttributes &a = info.attributes;
        if (!a.isValid())
            return false;
        // The extent counts whole pixels from the position: 512 columns at 0.5 give 256, not
        // 255.5.
        const double w = info.size.width() * double(a.spacingAlongX());
        const double h = info.size.height() * double(a.pixelSpacing);
        // Bit 0 of corner adds the width and bit 1 the height, so 0 is the slice's position and 3
        // the corner opposite.
        for (int corner = 0; corner < 4; ++corner) {
            const double u = (corner & 1) ? w : 0.0;
            const double v = (corner & 2) ? h : 0.0;
            const Vector3d p(a.position.x + a.rowDirection.x * u + a.columnDirection.x * v,
                             a.position.y + a.rowDirection.y * u + a.columnDirection.y * v,
                             a.position.z + a.rowDirection.z * u + a.columnDirection.z * v);
            double q[3];
            project(p, q);
            // A position or spacing that is not a number is no usable frame.
            if (!std::isfinite(q[0]) || !std::isfinite(q[1]) || !std::isfinite(q[2]))
                return false;
            for (int i = 0; i < 3; ++i) {
                minimum[i] = std::min(minimum[i], q[i]);
                maximum[i] = std::max(maximum[i], q[i]);
            }
        }
    }
    // Nothing is written until every slice has passed, so out is untouched when the function
    // returns false.
    for (int i = 0; i < 3; ++i) {
        out[i] = minimum[i];
        out[i + 3] = maximum[i];
    }
    return true;
}

bool canBuildVolume(Series *series, bool strict)
{
    if (!series)
        return false;
    const SeriesImageInfo info = series->imageInfo();
    if (!info.isValid() || info.samplesPerPixel != 1
        || (info.bitsAllocated != 8 && info.bitsAllocated != 16)) {
        return false;
    }
    const double s = series->sliceSpacing(SliceList::SpatialSequence, 0);
    // A spacing of 0 is refused whatever strict says, while a negative one passes; strict decides
    // just the case of an infinite or NaN spacing.
    if (std::isfinite(s))
        return s != 0.0;
    return !strict;
}
