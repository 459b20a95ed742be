/*
 * Measures how far two rendered images lie apart, channel by channel, as a mean, a 99th percentile
 * and a maximum.
 */
#pragma once

// Channel differences of two frames over the pixels either covers (alpha
// above 0): background pixels would dilute the differences over the object.
#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <vector>

struct FrameDifference
{
    int covered = 0;
    double mean = 0.0;
    int p99 = 0;
    int largest = 0;
};

inline FrameDifference compareCovered(const QImage &a, const QImage &b)
{
    FrameDifference result;
    std::vector<int> differences;
    // Only the area common to both is compared; a difference in size goes unreported.
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (qAlpha(p) == 0 && qAlpha(q) == 0)
                continue;
            ++result.covered;
            // Alpha counts as a channel too: each covered pixel adds four differences.
            for (int shift = 0; shift < 32; shift += 8)
                differences.push_back(std::abs(int((p >> shift) & 0xff) - int((q >> shift) & 0xff)));
        }
    // With nothing covered all results stay 0, as for equal frames; covered tells the two apart.
    if (differences.empty())
        return result;
    double sum = 0.0;
    for (int d : differences)
        sum += d;
    result.mean = sum / double(differences.size());
    std::sort(differences.begin(), differences.end());
    result.largest = differences.back();
    // 40 differences give 39.6, so index 39, the largest; below 100 entries p99 equals largest.
    result.p99 = differences[size_t(double(differences.size()) * 0.99)];
    return result;
}
