// Frame comparisons of the OpenCL frame tests: contexts, views, and the
// byte statistics of two frames of the same scene.
#pragma once

#include "HalvexOpenCLTestUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include "HalvexContextPtr.h"


// Sets the camera for test frames and measures how closely two renderings of one scene agree.
// Passing the same View to setView for two contexts makes their frames comparable. After
// rendering, compareFrames gathers channel differences and coverage disagreements, reading
// coverage through coveredAt, while largestByteDifference judges a single pair of pixels. A pixel
// is a 32-bit word with alpha in its top byte.
inline int largestByteDifference(uint32_t a, uint32_t b)
{
    int largest = 0;
    for (int shift = 0; shift < 32; shift += 8)
        largest = std::max(largest, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
    return largest;
}

struct View {
    const char *name;
    double yaw, pitch;
    bool perspective;
};

inline void setView(HXContext *context, const View &view)
{
    double m[16], rotation[16], tilt[16];
    hxMatrixRotation(rotation, HXYAxis, view.yaw);
    hxMatrixRotation(tilt, HXXAxis, view.pitch);
    hxMatrixMultiply(m, tilt, rotation);
    if (view.perspective) {
        // Rotations alone leave the translation at zero; this moves the model 2.5 along z, between
        // the near and far distances 1.0 and 5.0. The parallel range of -2 to 2 already surrounds
        // the origin.
        m[11] = 2.5;
        hxSetProjection(context, HXPerspectiveProjection, -0.3, 0.3, -0.3, 0.3, 1.0, 5.0);
    } else {
        hxSetProjection(context, HXParallelProjection, -0.6, 0.6, -0.6, 0.6, -2, 2);
    }
    hxSetViewMatrix(context, m);
}

struct Comparison {
    int largest = 0;
    double mean = 0.0;
    int p99 = 0;
    int coverageMismatches = 0; // away from silhouettes
    int covered = 0;
};

inline bool coveredAt(const std::vector<uint32_t> &image, int width, int height, int x, int y)
{
    // A neighbour beyond the frame becomes the nearest pixel inside, so the border itself never
    // makes a silhouette.
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return (image[size_t(y) * width + x] >> 24) != 0;
}

// Both images must hold width * height pixels and must not be empty, since the mean, the maximum
// and the percentile need at least one difference. Coverage counts and silhouettes come from a, so
// swapping the images can change them.
inline Comparison compareFrames(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, int width, int height)
{
    Comparison result;
    std::vector<int> differences;
    differences.reserve(a.size() * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * width + x;
            for (int c = 0; c < 4; ++c)
                differences.push_back(std::abs(int((a[i] >> (8 * c)) & 0xff) - int((b[i] >> (8 * c)) & 0xff)));
            const bool ca = coveredAt(a, width, height, x, y);
            result.covered += ca;
            if (ca == coveredAt(b, width, height, x, y))
                continue;
            // A silhouette pixel has a neighbour of the other coverage.
            bool silhouette = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    silhouette = silhouette || coveredAt(a, width, height, x + dx, y + dy) != ca;
            result.coverageMismatches += !silhouette;
        }
    double sum = 0.0;
    for (int d : differences)
        sum += d;
    result.mean = sum / differences.size();
    std::sort(differences.begin(), differences.end());
    result.largest = differences.back();
    // The index is truncated: a 128 x 128 frame has 65536 channel differences, so this reads entry
    // 64880 of the sorted list.
    result.p99 = differences[size_t(differences.size() * 0.99)];
    return result;
}
