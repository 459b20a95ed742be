// Cuts by mask and by screen contour, their run-length records, undo and
// redo.
#include "HalvexRenderTestUtil.h"

#include <hxcut.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// The counts differ, so swapped axes show up. None is a multiple of 4 or 32: a row of 37 bits ends
// inside its second mask word, and the octree leaves at the far faces are only partly filled.
const int kCutNx = 37, kCutNy = 41, kCutNz = 29;

// x runs fastest, then y, then z: (1, 2, 3) gives (3 * 41 + 2) * 37 + 1 = 4626. Volumes of other
// counts must pass their own nx and ny.
size_t indexOf(int x, int y, int z, int nx = kCutNx, int ny = kCutNy)
{
    return (size_t(z) * ny + y) * nx + x;
}

// A volume of stored values 1..4000 (densities 0..3999 with offset 1).
VolumePtr randomVolume(Densities<uint16_t> &d, unsigned seed, int nx = kCutNx, int ny = kCutNy, int nz = kCutNz)
{
    // A fixed seed gives the same volume on each run, so a failure can be repeated.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, 3999);
    d = { nx, ny, nz, std::vector<uint16_t>(size_t(nx) * ny * nz) };
    for (auto &v : d.values)
        v = uint16_t(value(random));
    return loadVolume(d, HXTypeUnsigned16, 0, 3999, 1);
}

// Unpacks a bit mask to one byte per voxel in the order of indexOf. Each row starts at a whole
// word, so x = 35 is bit 3 of the row's second word.
std::vector<uint8_t> maskFromBits(const HXVolume *volume, const std::vector<hx_uint32> &words)
{
    std::vector<uint8_t> bits(size_t(volume->nx) * volume->ny * volume->nz);
    for (int z = 0; z < volume->nz; ++z)
        for (int y = 0; y < volume->ny; ++y)
            for (int x = 0; x < volume->nx; ++x) {
                const size_t row = (size_t(z) * volume->ny + y) * volume->maskRowWords;
                bits[indexOf(x, y, z, volume->nx, volume->ny)] = (words[row + x / 32] >> (x % 32)) & 1;
            }
    return bits;
}

// The inverse of maskFromBits. Words start at zero and only voxels inside the row set bits, so the
// bits past nx stay clear.
std::vector<hx_uint32> bitsToMask(const HXVolume *volume, const std::vector<uint8_t> &bits)
{
    std::vector<hx_uint32> words(size_t(volume->maskWords), 0);
    for (int z = 0; z < volume->nz; ++z)
        for (int y = 0; y < volume->ny; ++y)
            for (int x = 0; x < volume->nx; ++x)
                if (bits[indexOf(x, y, z, volume->nx, volume->ny)])
                    words[(size_t(z) * volume->ny + y) * volume->maskRowWords + x / 32] |= 1u << (x % 32);
    return words;
}

// Reads a record as its layout says, independently of the library's walk.
struct DecodedRecord {
    // One byte per voxel of the whole volume, not just of the record's region.
    std::vector<uint8_t> cut;
    std::vector<uint16_t> saved;
    int64_t runs = 0;
    bool firstStatesRight = true;
    bool blockHeadersRight = true;
};

// Walks the blocks one after the other, each a 32-byte header followed by its rows, and rebuilds
// the cut voxels from the run lengths. Whatever the headers claim is counted again from the runs
// and compared.
DecodedRecord decode(const HXRLEData *record)
{
    DecodedRecord out;
    const int nx = record->nx, ny = record->ny, nz = record->nz;
    out.cut.assign(size_t(nx) * ny * nz, 0);
    const uint8_t *p = record->blocks;
    // The blocks lie in the same allocation, directly behind the header struct.
    EXPECT_EQ(p, reinterpret_cast<const uint8_t *>(record) + sizeof(HXRLEData));
    // The runs of a row cover only x0..x1 of the region, both ends included; voxels outside stay 0
    // in out.cut.
    const int x0 = record->region.first[0], x1 = record->region.last[0];
    int64_t bytes = 0;
    for (int b = 0; b < record->blockCount; ++b) {
        uint32_t z, rows;
        uint16_t box[4];
        int64_t rowBytes, voxels;
        // Copied bytewise because a row takes 4 bytes plus 2 per run, so a later block can start
        // at an address not aligned for its 8-byte fields.
        std::memcpy(&z, p, 4);
        std::memcpy(&rows, p + 4, 4);
        std::memcpy(box, p + 8, 8);
        std::memcpy(&rowBytes, p + 16, 8);
        std::memcpy(&voxels, p + 24, 8);
        const uint8_t *row = p + 32;
        int64_t counted = 0;
        // Start values no real box can match: a block without a cut voxel keeps maxX at -1, which
        // differs from any 16-bit header field, and so fails the check.
        int minX = 65535, maxX = -1, minY = 65535, maxY = -1;
        for (uint32_t r = 0; r < rows; ++r) {
            uint16_t y, state;
            std::memcpy(&y, row, 2);
            std::memcpy(&state, row + 2, 2);
            row += 4;
            const int first = state;
            int x = x0;
            // Runs alternate between kept and cut. With x0 = 0, first state 0 and lengths 4, 4, 29
            // the voxels 4..7 are cut and x stops at 37. The lengths must add up to the region's
            // width.
            while (x <= x1) {
                uint16_t length;
                std::memcpy(&length, row, 2);
                row += 2;
                if (state) {
                    ++out.runs;
                    for (int i = x; i < x + length; ++i) {
                        out.cut[indexOf(i, y, int(z), nx, ny)] = 1;
                        minX = std::min(minX, i);
                        maxX = std::max(maxX, i);
                    }
                    counted += length;
                }
                x += length;
                state ^= 1;
            }
            // The first state must be that of the voxel at x0. A row that opened with a run of
            // length 0 would fail here, since the voxel then has the opposite state.
            out.firstStatesRight &= first == int(out.cut[indexOf(x0, y, int(z), nx, ny)]);
            minY = std::min<int>(minY, y);
            maxY = std::max<int>(maxY, y);
        }
        // Row bytes exclude the header, and the box holds the smallest x and y, then the largest,
        // all inclusive.
        out.blockHeadersRight &= row - (p + 32) == rowBytes && counted == voxels && box[0] == minX
            && box[1] == minY && box[2] == maxX && box[3] == maxY;
        bytes += 32 + rowBytes;
        // The next block starts where the last row ended, so a miscounted row would upset all that
        // follows.
        p = row;
    }
    EXPECT_EQ(bytes, record->dataSize);
    // A record may carry no saved values; out.saved then stays empty.
    if (record->savedValues)
        out.saved.assign(record->savedValues, record->savedValues + record->voxelCount);
    return out;
}

// Lists values in the order of indexOf, so they compare directly with masks and saved values by
// position. A removed voxel reads 0, which no density of randomVolume is stored as.
std::vector<uint16_t> storedValues(HXVolume *volume)
{
    std::vector<uint16_t> stored(size_t(volume->nx) * volume->ny * volume->nz);
    for (int z = 0; z < volume->nz; ++z)
        for (int y = 0; y < volume->ny; ++y)
            for (int x = 0; x < volume->nx; ++x)
                stored[indexOf(x, y, z, volume->nx, volume->ny)] = hxVoxel(volume, x, y, z);
    return stored;
}

// Every octree node equals its recomputation from the stored values.
bool octreeIsCurrent(const HXVolume *volume)
{
    const Octree *octree = volume->octree;
    // A leaf covers 4 voxels per axis and p more on each side, cut off at the volume's faces. With
    // p = 1, leaf 1 spans voxels 3..8, so one changed voxel can alter several leaves.
    const int p = octree->leafPaddingVoxels;
    const int *c = octree->cntNodes[0];
    for (int k = 0; k < c[2]; ++k)
        for (int j = 0; j < c[1]; ++j)
            for (int i = 0; i < c[0]; ++i) {
                int low = 65535, high = 0;
                for (int z = std::max(0, 4 * k - p); z < std::min(volume->nz, 4 * k + 4 + p); ++z)
                    for (int y = std::max(0, 4 * j - p); y < std::min(volume->ny, 4 * j + 4 + p); ++y)
                        for (int x = std::max(0, 4 * i - p); x < std::min(volume->nx, 4 * i + 4 + p); ++x) {
                            low = std::min<int>(low, hxVoxel(volume, x, y, z));
                            high = std::max<int>(high, hxVoxel(volume, x, y, z));
                        }
                const OctreeNode *node = hxOctreeNode(octree, 0, i, j, k);
                if (node->minValue != low || node->maxValue != high)
                    return false;
            }
    // Above the leaves, the root on level depth - 1 is compared, with the extremes of the whole
    // volume.
    const OctreeNode *root = hxOctreeNode(octree, octree->depth - 1, 0, 0, 0);
    int low = 65535, high = 0;
    for (int z = 0; z < volume->nz; ++z)
        for (int y = 0; y < volume->ny; ++y)
            for (int x = 0; x < volume->nx; ++x) {
                low = std::min<int>(low, hxVoxel(volume, x, y, z));
                high = std::max<int>(high, hxVoxel(volume, x, y, z));
            }
    return root->minValue == low && root->maxValue == high;
}

// Records are released with free, so a RecordPtr may take over the raw pointer a cut hands out,
// but must be its only owner.
struct RecordDeleter {
    void operator()(HXRLEData *record) const { std::free(record); }
};
using RecordPtr = std::unique_ptr<HXRLEData, RecordDeleter>;

TEST(HalvexVolumeCutTest, MaskCutRevertAndApply)
{
    Densities<uint16_t> d;
    VolumePtr volume = randomVolume(d, 57);
    ASSERT_TRUE(volume);
    ContextPtr context(hxCreateContext());
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    const std::vector<uint16_t> original = storedValues(volume.get());

    // A ball, a slab touching x = 0 and some scattered voxels.
    std::mt19937 random(3);
    // Scattered voxels break rows into many short runs, which the ball and the slab alone would
    // not.
    std::bernoulli_distribution scatter(0.02);
    std::vector<uint8_t> bits(original.size());
    for (int z = 0; z < kCutNz; ++z)
        for (int y = 0; y < kCutNy; ++y)
            for (int x = 0; x < kCutNx; ++x) {
                const double r = std::hypot(x - 20.0, y - 18.0, z - 14.0);
                // scatter draws a number only for voxels outside the ball and the slab, so
                // changing either shape also changes the scattered pattern. The slab makes rows
                // begin with a cut run.
                bits[indexOf(x, y, z)] = r < 9 || (x < 5 && y > 30) || scatter(random);
            }
    const std::vector<hx_uint32> mask = bitsToMask(volume.get(), bits);
    // Later checks count from here, as loading the volume may already have changed the counter.
    const int count0 = volume->modificationCount;

    HXRLEData *raw = nullptr;
    ASSERT_EQ(hxCutVolumeByMask(context.get(), volume.get(), mask.data(), &raw, 0), HXNoError);
    RecordPtr record(raw);
    ASSERT_TRUE(record);
    EXPECT_EQ(volume->modificationCount, count0 + 1);
    // The layer's classification was made from the old values and must be rebuilt after a cut.
    EXPECT_EQ(context->layers[0].classificationValid, 0);
    EXPECT_EQ(record->nx, kCutNx);
    EXPECT_EQ(record->valueSize, 2);
    EXPECT_EQ(record->flags, 0);
    int box[6];
    EXPECT_EQ(hxGetRLEDataBox(record.get(), box), HXErrorNoResult);

    // The record re-creates the mask; its saved values are the old ones.
    const DecodedRecord decoded = decode(record.get());
    EXPECT_EQ(decoded.cut, bits);
    EXPECT_TRUE(decoded.firstStatesRight);
    EXPECT_TRUE(decoded.blockHeadersRight);
    EXPECT_EQ(decoded.runs, record->runCount);
    std::vector<uint16_t> expectedSaved;
    // Saved values follow the order of indexOf, so one pass over the bits yields the expected
    // list.
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i])
            expectedSaved.push_back(original[i]);
    EXPECT_EQ(decoded.saved, expectedSaved);
    EXPECT_EQ(record->voxelCount, int64_t(expectedSaved.size()));

    std::vector<uint16_t> cut = original;
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i])
            cut[i] = 0;
    EXPECT_EQ(storedValues(volume.get()), cut);
    EXPECT_TRUE(octreeIsCurrent(volume.get()));
    // The volume's own removed mask must agree with the zeroed voxels.
    EXPECT_EQ(maskFromBits(volume.get(), std::vector<hx_uint32>(volume->removedMask,
                                                                 volume->removedMask + volume->maskWords)),
              bits);

    // Cutting the same voxels again cuts nothing.
    HXRLEData *again = reinterpret_cast<HXRLEData *>(1);
    ASSERT_EQ(hxCutVolumeByMask(context.get(), volume.get(), mask.data(), &again, 0), HXNoError);
    EXPECT_EQ(again, nullptr);
    // A cut without effect must not raise the count, or whatever depends on it would be rebuilt
    // for nothing.
    EXPECT_EQ(volume->modificationCount, count0 + 1);

    // Undo, then redo.
    ASSERT_EQ(hxRevertVolumeCut(volume.get(), record.get()), HXNoError);
    EXPECT_EQ(volume->modificationCount, count0 + 2);
    EXPECT_EQ(storedValues(volume.get()), original);
    EXPECT_TRUE(octreeIsCurrent(volume.get()));
    // Whole words are compared, so bits past nx must be clear as well.
    for (int64_t i = 0; i < volume->maskWords; ++i)
        ASSERT_EQ(volume->removedMask[i], 0u);
    ASSERT_EQ(hxApplyVolumeCut(volume.get(), record.get()), HXNoError);
    EXPECT_EQ(volume->modificationCount, count0 + 3);
    EXPECT_EQ(storedValues(volume.get()), cut);
    EXPECT_TRUE(octreeIsCurrent(volume.get()));
    // Redo must leave the old values in the record, not replace them by zeros; otherwise a second
    // undo could not restore the volume.
    EXPECT_EQ(decode(record.get()).saved, expectedSaved);

    // A record fits only a volume of its counts.
    Densities<uint16_t> other;
    // One slice fewer is enough for both directions to be refused.
    VolumePtr smaller = randomVolume(other, 1, kCutNx, kCutNy, kCutNz - 1);
    EXPECT_EQ(hxApplyVolumeCut(smaller.get(), record.get()), HXErrorBadValue);
    EXPECT_EQ(hxRevertVolumeCut(smaller.get(), record.get()), HXErrorBadValue);
    EXPECT_EQ(hxRevertVolumeCut(volume.get(), nullptr), HXErrorBadValue);
    // A volume no layer shows.
    EXPECT_EQ(hxCutVolumeByMask(context.get(), smaller.get(), mask.data(), &raw, 0), HXErrorBadValue);
}

TEST(HalvexVolumeCutTest, EmptyAndInverseCuts)
{
    Densities<uint16_t> d;
    VolumePtr volume = randomVolume(d, 8);
    ContextPtr context(hxCreateContext());
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    std::vector<hx_uint32> empty(size_t(volume->maskWords), 0);
    const int count0 = volume->modificationCount;
    // Starts non-null, so the check below shows that an empty cut sets it to null.
    HXRLEData *raw = reinterpret_cast<HXRLEData *>(1);
    ASSERT_EQ(hxCutVolumeByMask(context.get(), volume.get(), empty.data(), &raw, 0), HXNoError);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(volume->modificationCount, count0);

    // One row first, then the inverse of nothing: everything else, and no
    // bit past nx in any row.
    std::vector<hx_uint32> row(empty);
    // Bits 4..7 of the first word of row y = 4 in slice z = 3: four voxels, x = 4..7.
    row[(size_t(3) * kCutNy + 4) * volume->maskRowWords] = 0xf0u;
    // The caller may pass null for the record when no undo is wanted.
    ASSERT_EQ(hxCutVolumeByMask(context.get(), volume.get(), row.data(), nullptr, 0), HXNoError);
    // The inverse of an empty mask selects every voxel, but the four removed above are not cut
    // twice: 37 * 41 * 29 - 4 = 43989.
    ASSERT_EQ(hxCutVolumeByMask(context.get(), volume.get(), empty.data(), &raw, HXCutInverse), HXNoError);
    RecordPtr record(raw);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->voxelCount, int64_t(kCutNx) * kCutNy * kCutNz - 4);
    EXPECT_EQ(storedValues(volume.get()), std::vector<uint16_t>(d.values.size(), 0));
    EXPECT_EQ(hxOctreeNode(volume->octree, volume->octree->depth - 1, 0, 0, 0)->maxValue, 0);
    EXPECT_EQ(volume->modificationCount, count0 + 2);
    const DecodedRecord decoded = decode(record.get());
    // The decoded voxels all lie inside the rows, so unused bits counted as voxels would make
    // voxelCount too large.
    EXPECT_EQ(std::count(decoded.cut.begin(), decoded.cut.end(), 1), record->voxelCount);
}

// The contour mask beside a brute force: every voxel centre projected with
// the MVP matrix and tested against the polygon and the clip plane.
struct Polygon {
    std::vector<double> pixels; // x, y pairs

    // Even-odd rule: counts the edges crossed by a ray from the point towards larger x; an odd
    // number means inside.
    bool inside(double x, double y) const
    {
        bool in = false;
        const size_t n = pixels.size() / 2;
        // j trails i by one and starts at the last point, which closes the polygon.
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            const double xi = pixels[2 * i], yi = pixels[2 * i + 1], xj = pixels[2 * j], yj = pixels[2 * j + 1];
            // Comparing both ends with the same strict test counts a corner at the ray's height
            // once and skips horizontal edges, so yj - yi is never 0 in the division.
            if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
                in = !in;
        }
        return in;
    }

    double edgeDistance(double x, double y) const
    {
        double best = INFINITY;
        const size_t n = pixels.size() / 2;
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            const double ax = pixels[2 * j], ay = pixels[2 * j + 1], bx = pixels[2 * i], by = pixels[2 * i + 1];
            const double dx = bx - ax, dy = by - ay;
            // t is the foot of the perpendicular as a fraction of the edge, clamped to its ends.
            // Successive points must differ, or the length divided by is 0.
            const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
            best = std::min(best, std::hypot(x - ax - t * dx, y - ay - t * dy));
        }
        return best;
    }
};

TEST(HalvexVolumeCutTest, ContourMasksEqualABruteForce)
{
    // Pixel coordinates in the 100 x 80 image. The polygon is concave, with a dent at (55.5,
    // 30.3), so a test that holds only for convex shapes would fail.
    const Polygon polygon { { 20.3, 15.7, 80.2, 10.4, 71.9, 44.1, 55.5, 30.3, 47.1, 70.6, 18.8, 61.2 } };
    struct View {
        const char *name;
        bool perspective;
        double turn;
    };
    for (const View &v : { View { "parallel", false, 0.4 }, View { "perspective", true, -0.7 } }) {
        SCOPED_TRACE(v.name);
        Densities<uint16_t> d;
        VolumePtr volume = randomVolume(d, 11, 40, 36, 30);
        ContextPtr context(hxCreateContext());
        std::vector<uint32_t> image(100 * 80);
        ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
        ASSERT_EQ(hxSetOutputImage(context.get(), image.data(), 100, 80, 400), HXNoError);
        double view[16];
        hxMatrixRotation(view, HXYAxis, v.turn);
        if (v.perspective) {
            // Moves the volume 2 units along eye z, away from the eye point.
            view[11] = 2.0;
            // The half width grows by 0.35 per unit of distance, so at distance 2 it is 0.7, the
            // same as in the parallel view.
            const double n = 1.2, half = 0.35 * n;
            ASSERT_EQ(hxSetProjection(context.get(), HXPerspectiveProjection, -half, half, -half, half, n, 4),
                      HXNoError);
        } else {
            ASSERT_EQ(hxSetProjection(context.get(), HXParallelProjection, -0.7, 0.7, -0.6, 0.6, -2, 2), HXNoError);
        }
        ASSERT_EQ(hxSetViewMatrix(context.get(), view), HXNoError);
        ASSERT_GE(hxAddClipPlane(context.get(), 0.3f, 0.9f, -0.2f, 12.5f), 0);

        HXRLEData *raw = nullptr;
        ASSERT_EQ(hxCutVolumeByContour(context.get(), volume.get(), polygon.pixels.data(), 6, &raw, 0), HXNoError);
        RecordPtr record(raw);
        ASSERT_TRUE(record);
        const std::vector<uint8_t> cut = decode(record.get()).cut;

        double mvp[16];
        ASSERT_EQ(hxGetLayerModelViewProjectionMatrix(context.get(), 0, mvp), HXNoError);
        // Read back from the layer, so the brute force tests with the very numbers the layer
        // holds.
        const float *plane = context->layers[0].clipPlanes;
        int inside = 0, excepted = 0;
        for (int z = 0; z < 30; ++z)
            for (int y = 0; y < 36; ++y)
                for (int x = 0; x < 40; ++x) {
                    const double p[4] = { double(x), double(y), double(z), 1.0 };
                    double c[4];
                    hxMatrixTransformVector(c, mvp, p);
                    // Divides by w, then maps -1..1 to the image size: 0.5 in x becomes pixel 75.
                    // y is not flipped.
                    const double px = (c[0] / c[3] + 1) / 2 * 100, py = (c[1] / c[3] + 1) / 2 * 80;
                    int clippedFaces = 0;
                    for (int f = 0; f < 6; ++f) {
                        double q[3] = { double(x), double(y), double(z) };
                        // f >> 1 picks the axis and the low bit the side: f = 5 moves half a voxel
                        // towards larger z.
                        q[f >> 1] += (f & 1) ? 0.5 : -0.5;
                        clippedFaces += plane[0] * q[0] + plane[1] * q[1] + plane[2] * q[2] < plane[3];
                    }
                    // So close to an edge rounding may decide either way. Such voxels are skipped,
                    // and the limit on their number below keeps the exception from hiding real
                    // differences.
                    if (polygon.edgeDistance(px, py) < 1e-6) {
                        ++excepted;
                        continue;
                    }
                    // The plane spares a voxel only when all six of its face centres are clipped;
                    // one that the plane passes through can still be cut.
                    const bool expected = clippedFaces < 6 && polygon.inside(px, py);
                    inside += expected;
                    ASSERT_EQ(cut[indexOf(x, y, z, 40, 36)], expected ? 1 : 0) << x << "," << y << "," << z;
                }
        // Of 43200 voxels a fair share must lie on each side, or masks that are all empty or all
        // full could pass.
        EXPECT_GT(inside, 2000);
        EXPECT_LT(inside, 40 * 36 * 30 - 2000);
        EXPECT_LT(excepted, 10);
    }
}

// The two halves of a cut on their own: the contour marking fills the work
// mask a contour cut then cuts, and the run walk cuts and restores a record
// without touching the masks, the octree or the modification count.
TEST(HalvexVolumeCutTest, MarkingAndRunWalkAlone)
{
    const Polygon polygon { { 20.3, 15.7, 80.2, 10.4, 71.9, 44.1, 55.5, 30.3, 47.1, 70.6, 18.8, 61.2 } };
    Densities<uint16_t> d;
    VolumePtr volume = randomVolume(d, 23, 30, 28, 26);
    ContextPtr context(hxCreateContext());
    std::vector<uint32_t> image(100 * 80);
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    ASSERT_EQ(hxSetOutputImage(context.get(), image.data(), 100, 80, 400), HXNoError);
    double view[16];
    hxMatrixRotation(view, HXYAxis, 0.4);
    ASSERT_EQ(hxSetViewMatrix(context.get(), view), HXNoError);
    ASSERT_EQ(hxSetProjection(context.get(), HXParallelProjection, -0.7, 0.7, -0.6, 0.6, -2, 2), HXNoError);
    ASSERT_GE(hxAddClipPlane(context.get(), 0.3f, 0.9f, -0.2f, 12.5f), 0);
    const std::vector<uint16_t> original = storedValues(volume.get());
    const int count0 = volume->modificationCount;

    ASSERT_EQ(hxMarkContourOnDevice(context.get(), 0, polygon.pixels.data(), 6), HXNoError);
    // Copied out, because the cut below works on the same work mask.
    const std::vector<hx_uint32> marked(volume->workMask, volume->workMask + volume->maskWords);
    EXPECT_EQ(storedValues(volume.get()), original);
    EXPECT_EQ(volume->modificationCount, count0);
    HXRLEData *raw = nullptr;
    ASSERT_EQ(hxCutVolumeByContour(context.get(), volume.get(), polygon.pixels.data(), 6, &raw, 0), HXNoError);
    RecordPtr cut(raw);
    ASSERT_TRUE(cut);
    // The marks, taken alone, must be exactly the voxels the full contour cut then records.
    EXPECT_EQ(maskFromBits(volume.get(), marked), decode(cut.get()).cut);
    const std::vector<uint16_t> afterCut = storedValues(volume.get());
    const std::vector<hx_uint32> removed(volume->removedMask, volume->removedMask + volume->maskWords);

    // Restore and cut again by the runs alone.
    const int count1 = volume->modificationCount;
    // Only the values come back here. The removed mask still marks these voxels until the next
    // call zeroes them again, which brings both into step.
    ASSERT_EQ(hxCutVolumeRuns(volume.get(), cut.get(), HXRunsRestore), HXNoError);
    EXPECT_EQ(storedValues(volume.get()), original);
    ASSERT_EQ(hxCutVolumeRuns(volume.get(), cut.get(), HXRunsCut), HXNoError);
    EXPECT_EQ(storedValues(volume.get()), afterCut);
    EXPECT_EQ(volume->modificationCount, count1);
    EXPECT_EQ(std::vector<hx_uint32>(volume->removedMask, volume->removedMask + volume->maskWords), removed);

    // Errors: another operation, a record of other counts, nothing saved to
    // restore, and a marking without a layer, points or output image.
    EXPECT_EQ(hxCutVolumeRuns(volume.get(), cut.get(), 7), HXErrorBadValue);
    EXPECT_EQ(hxCutVolumeRuns(volume.get(), nullptr, HXRunsCut), HXErrorBadValue);
    EXPECT_EQ(hxCutVolumeRuns(nullptr, cut.get(), HXRunsCut), HXErrorBadValue);
    Densities<uint16_t> other;
    VolumePtr otherVolume = randomVolume(other, 5, 30, 28, 25);
    EXPECT_EQ(hxCutVolumeRuns(otherVolume.get(), cut.get(), HXRunsCut), HXErrorBadValue);
    HXError error = HXNoError;
    // Built from the marks alone, without saved values: enough to cut by, but with nothing to
    // restore from.
    RecordPtr unsaved(hxBuildRLEData(volume.get(), marked.data(), nullptr, 0, &error));
    ASSERT_TRUE(unsaved);
    EXPECT_EQ(hxCutVolumeRuns(volume.get(), unsaved.get(), HXRunsRestore), HXErrorBadValue);
    // None of the refused calls above may have changed a voxel.
    EXPECT_EQ(storedValues(volume.get()), afterCut);
    // Only layer 0 has a volume, and two points enclose no area.
    EXPECT_EQ(hxMarkContourOnDevice(context.get(), 1, polygon.pixels.data(), 6), HXErrorBadValue);
    EXPECT_EQ(hxMarkContourOnDevice(context.get(), 0, polygon.pixels.data(), 2), HXErrorBadValue);
    EXPECT_EQ(hxMarkContourOnDevice(context.get(), 0, nullptr, 6), HXErrorBadValue);
    EXPECT_EQ(hxMarkContourOnDevice(nullptr, 0, polygon.pixels.data(), 6), HXErrorBadValue);
    // Contour points are pixels, so without an output image they cannot be related to the volume.
    // That is an error of the context's state, not of an argument.
    ContextPtr noImage(hxCreateContext());
    ASSERT_EQ(hxSetLayerVolume(noImage.get(), 0, volume.get()), HXNoError);
    EXPECT_EQ(hxMarkContourOnDevice(noImage.get(), 0, polygon.pixels.data(), 6), HXErrorInvalidContextState);
}

TEST(HalvexVolumeCutTest, BadContours)
{
    Densities<uint16_t> d;
    VolumePtr volume = randomVolume(d, 2, 20, 20, 20);
    ContextPtr context(hxCreateContext());
    std::vector<uint32_t> image(50 * 50);
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    ASSERT_EQ(hxSetOutputImage(context.get(), image.data(), 50, 50, 200), HXNoError);
    ASSERT_EQ(hxSetProjection(context.get(), HXParallelProjection, -1, 1, -1, 1, -2, 2), HXNoError);
    const double two[4] = { 1, 1, 30, 30 };
    HXRLEData *raw = nullptr;
    EXPECT_EQ(hxCutVolumeByContour(context.get(), volume.get(), two, 2, &raw, 0), HXErrorBadValue);
    EXPECT_EQ(hxCutVolumeByContour(context.get(), volume.get(), nullptr, 5, &raw, 0), HXErrorBadValue);
    // NaN points and points far outside the image cut nothing and stop.
    const double nan = std::nan("");
    // Two of the three points hold a NaN, which leaves no usable polygon; the call still succeeds,
    // with no record.
    const double broken[6] = { nan, 3, 40, nan, 20, 40 };
    ASSERT_EQ(hxCutVolumeByContour(context.get(), volume.get(), broken, 3, &raw, 0), HXNoError);
    EXPECT_EQ(raw, nullptr);
    // This triangle encloses the whole image, so every one of the 8000 voxels is cut. Its
    // coordinates exceed the range of a 32-bit int and would overflow if converted without a
    // limit.
    const double far[6] = { -1e12, -1e12, 1e12, -1e12, 0, 1e12 };
    ASSERT_EQ(hxCutVolumeByContour(context.get(), volume.get(), far, 3, &raw, 0), HXNoError);
    RecordPtr record(raw);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->voxelCount, 20 * 20 * 20);
}

} // namespace

// Where query images hold no data follows the removed mask, never the values:
// densities at the bottom of the range are data. A plane pixel lacks data
// where its sample weighs a removed voxel or leaves the box; a MIP slab where
// every plane it walks is removed, an AIP slab where any is.
TEST(HalvexVolumeCutTest, QueryGapsFollowTheRemovedMask)
{
    Densities<uint16_t> d;
    VolumePtr volume = randomVolume(d, 21);
    ContextPtr context(hxCreateContext());
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    // The volume must hold some lowest densities, or the test could not show that they count as
    // data.
    ASSERT_NE(std::count(d.values.begin(), d.values.end(), uint16_t(0)), 0);
    std::vector<uint8_t> bits(d.values.size());
    for (int z = 0; z < kCutNz; ++z)
        for (int y = 0; y < kCutNy; ++y)
            for (int x = 0; x < kCutNx; ++x)
                bits[indexOf(x, y, z)] = std::hypot(x - 20.0, y - 18.0, z - 14.0) < 9;
    ASSERT_EQ(hxCutVolumeByMask(context.get(), volume.get(), bitsToMask(volume.get(), bits).data(), nullptr, 0),
              HXNoError);
    const auto removed = [&](int x, int y, int z) { return bits[indexOf(x, y, z)] != 0; };

    std::vector<int> pixels;
    for (int y = 0; y < kCutNy; ++y)
        for (int x = 0; x < kCutNx; ++x)
            pixels.insert(pixels.end(), {x, y});
    const int count = int(pixels.size() / 2);
    // 2 is neither answer, so an entry the query leaves unwritten fails its comparison.
    std::vector<hx_uint8> gaps(size_t(count), 2);
    // One pixel is one voxel: columns step along x, rows along y.
    const double axes[6] = {1, 0, 0, 0, 1, 0};

    // On the grid each sample weighs its own voxel; half a voxel along x its
    // two neighbours, and the last column leaves the box.
    const int z0 = 14;
    const double onGrid[3] = {0, 0, z0};
    ASSERT_EQ(hxGetVolumeSlabGaps(volume.get(), onGrid, axes, kCutNx, kCutNy, HXTraceMPR, 0.0f, pixels.data(), count,
                                  gaps.data()),
              HXNoError);
    // Each sample now lies midway between x and x + 1 and weighs both; in the last column x + 1 is
    // already outside.
    const double halfway[3] = {0.5, 0, z0};
    std::vector<hx_uint8> shifted(size_t(count), 2);
    ASSERT_EQ(hxGetVolumeSlabGaps(volume.get(), halfway, axes, kCutNx, kCutNy, HXTraceMPR, 0.0f, pixels.data(), count,
                                  shifted.data()),
              HXNoError);
    // A straight curve along x, its rows along y: the plane on the grid.
    HXCurvePoint curve[2] = {};
    // The two points lie at x = 0 and x = 36, so the curve is 36 voxels long. The slice is asked
    // for with 36 columns, which is why the comparison below leaves out x = 36.
    for (int i = 0; i < 2; ++i) {
        curve[i].position[0] = float(i * (kCutNx - 1));
        curve[i].position[2] = float(z0);
        curve[i].rowDirection[1] = 1.0f;
        curve[i].depthDirection[2] = 1.0f;
    }
    std::vector<hx_uint8> curved(size_t(count), 2);
    ASSERT_EQ(hxGetVolumeCurvedSliceGaps(volume.get(), curve, 2, 0.0f, kCutNx - 1, kCutNy, HXTraceMPR, 0.0f,
                                         pixels.data(), count, curved.data()),
              HXNoError);
    // Slabs 4 voxels thick about the same plane: the MIP walks planes
    // z0 - 2 .. z0 + 2, the AIP z0 - 2 .. z0 + 1.
    std::vector<hx_uint8> mip(size_t(count), 2), aip(size_t(count), 2);
    ASSERT_EQ(hxGetVolumeSlabGaps(volume.get(), onGrid, axes, kCutNx, kCutNy, HXTraceMIP, 4.0f, pixels.data(), count,
                                  mip.data()),
              HXNoError);
    ASSERT_EQ(hxGetVolumeSlabGaps(volume.get(), onGrid, axes, kCutNx, kCutNy, HXTraceAIP, 4.0f, pixels.data(), count,
                                  aip.data()),
              HXNoError);
    int removedPixels = 0, mipGaps = 0;
    for (int i = 0; i < count; ++i) {
        const int x = pixels[size_t(2 * i)], y = pixels[size_t(2 * i + 1)];
        SCOPED_TRACE(testing::Message() << x << ", " << y);
        removedPixels += removed(x, y, z0);
        EXPECT_EQ(gaps[size_t(i)], removed(x, y, z0) ? 1 : 0);
        const bool leaves = x + 1 >= kCutNx;
        EXPECT_EQ(shifted[size_t(i)], leaves || removed(x, y, z0) || removed(x + 1, y, z0) ? 1 : 0);
        if (x < kCutNx - 1) {
            EXPECT_EQ(curved[size_t(i)], removed(x, y, z0) ? 1 : 0);
        }
        // Pixel (28, 22) tells the two apart: in plane 14 it is 8.94 from the ball's centre and
        // removed, in plane 12 it is 9.17 away and kept. The MIP thus has data there and the AIP
        // does not.
        bool all = true, any = false;
        for (int z = z0 - 2; z <= z0 + 2; ++z) {
            all = all && removed(x, y, z);
            any = any || (z <= z0 + 1 && removed(x, y, z));
        }
        mipGaps += all;
        EXPECT_EQ(mip[size_t(i)], all ? 1 : 0);
        EXPECT_EQ(aip[size_t(i)], any ? 1 : 0);
    }
    // Ensures that the ball gave enough gaps of both kinds for the comparisons to mean something.
    EXPECT_GT(removedPixels, 100);
    EXPECT_GT(mipGaps, 50);

    // Pixels outside the image lack data; bad arguments are refused.
    const int outside[4] = {-1, 0, 0, kCutNy};
    hx_uint8 two[2] = {0, 0};
    ASSERT_EQ(hxGetVolumeSlabGaps(volume.get(), onGrid, axes, kCutNx, kCutNy, HXTraceMPR, 0.0f, outside, 2, two),
              HXNoError);
    EXPECT_EQ(two[0], 1);
    EXPECT_EQ(two[1], 1);
    EXPECT_EQ(hxGetVolumeSlabGaps(volume.get(), onGrid, axes, 0, kCutNy, HXTraceMPR, 0.0f, outside, 2, two),
              HXErrorBadValue);
    EXPECT_EQ(hxGetVolumeSlabGaps(volume.get(), onGrid, axes, kCutNx, kCutNy, HXTraceMPR, 0.0f, nullptr, 2, two),
              HXErrorBadValue);
    // An origin this far off is an error, whereas samples that merely leave the box count as gaps.
    const double farAway[3] = {1e12, 0, 0};
    EXPECT_EQ(hxGetVolumeSlabGaps(volume.get(), farAway, axes, kCutNx, kCutNy, HXTraceMPR, 0.0f, outside, 2, two),
              HXErrorBadValue);
    // A curve of one point has no direction to follow.
    EXPECT_EQ(hxGetVolumeCurvedSliceGaps(volume.get(), curve, 1, 0.0f, kCutNx, kCutNy, HXTraceMPR, 0.0f, outside, 2,
                                         two),
              HXErrorBadValue);
    EXPECT_EQ(hxGetVolumeSlabGaps(nullptr, onGrid, axes, kCutNx, kCutNy, HXTraceMPR, 0.0f, outside, 2, two),
              HXErrorBadValue);
}
