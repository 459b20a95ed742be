#pragma once

#include "DicomFrameRef.h"
#include "ImageFrameInfo.h"

#include <QList>
#include <QPair>
#include <QVector>

class PixelDataHandle;
class RasterImage;
class Series;

// The slices of one phase (group) of a series' spatially sorted frame
// sequence that make one volume: which frames, in which order, how far
// apart. Slice 0 is the frame lowest along the normal of the first frame,
// so the slices climb along it. A plain value, copied whole by the loader.
class SliceList
{
public:
    // The spatially sorted frame sequence of a series.
    static constexpr int SpatialSequence = 1;

    // Mode 2 keeps only the longest evenly spaced run; any other value keeps
    // every frame, as mode 1 does.
    SliceList(Series *series, int group, int mode);

    Series *series() const { return m_series; }
    int group() const { return m_group; }
    int mode() const { return m_mode; }

    int sliceCount() const { return m_frames.size(); }
    // The frame of the group that slice k shows.
    int frameIndex(int k) const;
    QPair<int, int> usedRange() const { return qMakePair(m_first, m_last); }
    bool isUniform() const { return m_uniform; }
    double commonDistance() const { return m_commonDistance; }
    double minDistance() const { return m_minDistance; }
    double maxDistance() const { return m_maxDistance; }
    double totalLength() const { return m_totalLength; }
    // sliceCount() - 1 absolute distances, slice k to slice k + 1.
    const QVector<double> &gaps() const { return m_gaps; }
    const double *gapData() const { return m_gaps.constData(); }

    // Empty values for a slice out of range or without a series.
    ImageFrameInfo sliceInfo(int k) const;
    RasterImage sliceImage(int k) const;
    QList<PixelDataHandle> lockSlicePixelData(int k) const;
    DicomFrameRef frameRef(int k) const;

    // Positions of every frame of the group along the first frame's normal;
    // empty when a frame's geometry is unusable.
    QVector<double> slicePositions() const;
    // Signed distance of frame i from frame i - 1 (entry 0 is 0).
    QVector<double> sliceDistances() const;
    // The longest run of equal signed distances (within 1 %), as the frames
    // it spans; zero distances never start or extend a run.
    static bool findLongestUniformRun(const QVector<double> &distances, int *first, int *last);
    // The mean of the largest set of gaps within 1 % of each other, walking
    // the gaps sorted ascending; 0 with the count 0 for no gaps.
    static double commonGap(QVector<double> sortedGaps, int *count);

private:
    Series *m_series = nullptr;
    int m_group = 0;
    int m_mode = 1;
    QVector<int> m_frames;
    QVector<double> m_gaps;
    bool m_uniform = true;
    int m_first = 0;
    int m_last = 0;
    double m_totalLength = 0.0;
    double m_commonDistance = 0.0;
    double m_minDistance = 0.0;
    double m_maxDistance = 0.0;
};

// Rows: row direction, column direction, their cross product of slice 0.
bool sliceOrientation(const SliceList &list, double out[9]);
// min x, y, z, max x, y, z of every slice corner in the axes of
// sliceOrientation; false when a slice's geometry is unusable.
bool computeVolumeBounds(const SliceList &list, double out[6]);
// Whether the series' pixel format and the spacing of its first two frames
// allow a volume; strict refuses a spacing that cannot be computed.
bool canBuildVolume(Series *series, bool strict);
