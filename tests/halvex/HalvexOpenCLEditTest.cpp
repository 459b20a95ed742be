// Contour masks of volumes on PoCL against each voxel centre projected and
// tested in double, and against the CUDA kernel's words run on the host.
#include "HalvexCudaEmulation.h"
#include "HalvexOpenCLTestUtil.h"

#include <hxcontext.h>
#include <hxcut.h>
#include <hxopencl.h>

#include <gtest/gtest.h>

#include <cmath>
#include "HalvexContextPtr.h"

namespace {


// Even-odd test of a closed polygon; a point on an edge counts as inside.
bool insidePolygon(const std::vector<double> &ndc, double x, double y)
{
    // The contour is a flat list of x, y pairs, so n counts points, not doubles.
    const size_t n = ndc.size() / 2;
    bool inside = false;
    // Starting j at the last point makes the closing edge the first one tested. An empty contour
    // skips the loop and gives false.
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const double xi = ndc[2 * i], yi = ndc[2 * i + 1], xj = ndc[2 * j], yj = ndc[2 * j + 1];
        // An edge counts only when its ends lie on different sides of y, so horizontal edges drop
        // out and the division never meets yj == yi. For a square from 0 to 1 and the point (0.5,
        // 0.5), only the edge at x = 1 crosses to the right: one flip, inside.
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
            inside = !inside;
    }
    return inside;
}

// Members are destroyed in reverse order, so the context goes before the volume set on its layer.
// Keep volume declared ahead of context.
struct Scene {
    VolumePtr volume;
    ContextPtr context;
    std::vector<uint32_t> image;
};

// Builds a volume on PoCL and a context that shows it in layer 0. The context is handed the raw
// pointer of image, so image must not be resized afterwards.
Scene sceneOf(const VolumeShape &shape, int width, int height)
{
    Scene scene;
    scene.volume = buildVolume(shape, kPocl, randomSlices<uint16_t>(shape, 1, 4000, 2), HXTypeUnsigned16);
    scene.context.reset(hxCreateContext());
    scene.image.resize(size_t(width) * height);
    // A failure in any of these steps is reported by an empty volume, which callers have to test
    // before they use the scene. The last argument is the row length in bytes, at four bytes a
    // pixel.
    if (!scene.volume || hxSetLayerVolume(scene.context.get(), 0, scene.volume.get()) != HXNoError
        || hxSetOutputImage(scene.context.get(), scene.image.data(), (unsigned short)width, (unsigned short)height,
                            4 * width) != HXNoError)
        scene.volume.reset();
    return scene;
}

// Voxels whose centre projects inside the contour and that the planes keep
// (a p >= d for the centre of a kept voxel).
std::vector<uint32_t> expectedMask(HXContext *context, const HXVolume *volume, const std::vector<double> &contour,
                                   const std::vector<float> &planes)
{
    double m[16];
    // The matrix is read row by row below: m[12] to m[15] give w, and voxel indices go in directly
    // as coordinates.
    hxGetLayerModelViewProjectionMatrix(context, 0, m);
    std::vector<double> ndc;
    for (size_t i = 0; i < contour.size(); i += 2) {
        // Pixels become the -1 to 1 range of the projected centres: in an output 100 wide, 30
        // becomes -0.4 and 70 becomes 0.4. Rows are not flipped, so pixel row 0 is -1.
        ndc.push_back(2.0 * contour[i] / context->outputWidth - 1.0);
        ndc.push_back(2.0 * contour[i + 1] / context->outputHeight - 1.0);
    }
    // Each row starts on a new word: 32 voxels take one word, 33 or 45 take two.
    const int rowWords = (volume->nx - 1) / 32 + 1;
    std::vector<uint32_t> mask(size_t(rowWords) * volume->ny * volume->nz, 0);
    for (int z = 0; z < volume->nz; ++z)
        for (int y = 0; y < volume->ny; ++y)
            for (int x = 0; x < volume->nx; ++x) {
                bool kept = true;
                // Without planes every voxel is kept; with several, a voxel has to pass them all.
                for (size_t p = 0; p < planes.size(); p += 4)
                    kept = kept && planes[p] * x + planes[p + 1] * y + planes[p + 2] * z >= planes[p + 3];
                const double w = m[12] * x + m[13] * y + m[14] * z + m[15];
                const double sx = (m[0] * x + m[1] * y + m[2] * z + m[3]) / w;
                const double sy = (m[4] * x + m[5] * y + m[6] * z + m[7]) / w;
                // Centres with w of zero or less are dropped here, before their quotients are
                // used. A marked voxel at x = 40 sets bit 8 of its row's word 1.
                if (kept && w > 0.0 && insidePolygon(ndc, sx, sy))
                    mask[(size_t(z) * volume->ny + y) * rowWords + x / 32] |= 1u << (x % 32);
            }
    return mask;
}

// Masks of different length get a million added, far above the 51,300 voxels of the cut scenes, so
// a wrong size cannot pass as a small difference.
int differingBits(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b)
{
    int count = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        count += __builtin_popcount(a[i] ^ b[i]);
    return count + int(a.size() != b.size()) * 1000000;
}

struct CutCase {
    const char *name;
    double rotation; // degrees about y, then a third about x
    // Pairs of output pixels, x then y.
    std::vector<double> contour;
    // Four values a plane, a then d, in voxel coordinates.
    std::vector<float> planes;
};

// The contours fit the 100 x 100 output of the scenes. The last case's planes keep x >= 16 and y
// <= 15.
const CutCase kCutCases[] = {
    { "square", 0.0, { 30, 30, 70, 30, 70, 70, 30, 70 }, {} },
    { "concave, turned", 35.0, { 20, 20, 80, 25, 50, 45, 78, 80, 22, 70 }, {} },
    { "triangle, clipped", -20.0, { 10, 90, 50, 5, 90, 90 }, { 1, 0, 0, 16, 0, -1, 0, -15 } },
};

// The case's view and planes set on the scene's context.
void setUpCut(HXContext *context, const CutCase &c)
{
    hxRotateView(context, 0, 0, 0, HXYAxis, c.rotation);
    hxRotateView(context, 0, 0, 0, HXXAxis, c.rotation / 3);
    for (size_t p = 0; p < c.planes.size(); p += 4)
        hxAddClipPlane(context, c.planes[p], c.planes[p + 1], c.planes[p + 2], c.planes[p + 3]);
}

// The case's cut on the scene's context by the OpenCL kernel, into mask;
// false when the scene has no volume. Failed checks count into failures.
bool cutOnOpenCL(Scene &scene, const CutCase &c, std::vector<uint32_t> *mask, int &failures)
{
    CHILD_CHECK(scene.volume != nullptr);
    if (!scene.volume)
        return false;
    HXContext *context = scene.context.get();
    setUpCut(context, c);
    CHILD_CHECK(hxPrepareClipPlanes(context) == HXNoError);
    const HXVolume *volume = scene.volume.get();
    // Two words a row fit only volumes 33 to 64 voxels wide, such as the 45 used here. The
    // non-zero fill makes words the kernel leaves unwritten show up as differing bits.
    mask->assign(size_t(2) * volume->ny * volume->nz, 0xdeadbeef);
    CHILD_CHECK(hxOpenCLCutByContour(context, 0, mask->data(), c.contour.data(), int(c.contour.size() / 2))
                == HXNoError);
    return true;
}

TEST(HalvexOpenCLEditTest, ContourMasksMatchTheProjectedVoxelCentres)
{
    using Case = CutCase;
    for (const Case &c : kCutCases) {
        SCOPED_TRACE(c.name);
        // The lambda runs in a child, so checks are counted and the count is returned for the
        // parent to compare with 0.
        EXPECT_EQ(runOnPocl([&c] {
            int failures = 0;
            Scene scene = sceneOf(VolumeShape(45, 38, 30), 100, 100);
            std::vector<uint32_t> mask;
            if (!cutOnOpenCL(scene, c, &mask, failures))
                return failures;
            HXContext *context = scene.context.get();
            const HXVolume *volume = scene.volume.get();
            // The context still holds the view and planes set by cutOnOpenCL, so the reference
            // describes the same cut.
            const std::vector<uint32_t> expected = expectedMask(context, volume, c.contour, c.planes);
            const int differing = differingBits(mask, expected);
            int marked = 0;
            for (uint32_t word : expected)
                marked += __builtin_popcount(word);
            const double share = 100.0 * differing / (double(volume->nx) * volume->ny * volume->nz);
            std::fprintf(stderr, "%s: %d of %d marked voxels, %d differ (%.4f %% of the volume)\n", c.name, marked,
                         volume->nx * volume->ny * volume->nz, differing, share);
            // Two nearly empty masks would also agree, so the case must mark a real part of the
            // volume.
            CHILD_CHECK(marked > 1000);
            // Of 51,300 voxels, 51 may differ (0.0994 %) and 52 may not, which leaves room for
            // centres that rounding puts on the other side of an edge.
            CHILD_CHECK(share <= 0.1);
            return failures;
        }), 0);
    }
}

// The CUDA cut kernel's words, run on the host, mark the voxels OpenCL
// marks: the same voxel coordinates, runs and plane tests.
TEST(HalvexOpenCLEditTest, CudaCutWordsMatchOpenCL)
{
    for (const CutCase &c : kCutCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runOnPocl([&c] {
            int failures = 0;
            Scene scene = sceneOf(VolumeShape(45, 38, 30), 100, 100);
            std::vector<uint32_t> mask;
            if (!cutOnOpenCL(scene, c, &mask, failures))
                return failures;
            HXContext *context = scene.context.get();
            std::vector<uint32_t> cuda;
            CHILD_CHECK(emulateCudaCut(context, c.contour, &cuda));
            const int differing = differingBits(mask, cuda);
            std::fprintf(stderr, "%s: %d voxels differ\n", c.name, differing);
            // Unlike the comparison with the double reference, this one allows no differing voxel.
            CHILD_CHECK(differing == 0);
            return failures;
        }), 0);
    }
}

TEST(HalvexOpenCLEditTest, RowsEndInTheirLastWordsValidBits)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        // The whole volume lies inside the contour.
        const std::vector<double> everything = { -10, -10, 110, -10, 110, 110, -10, 110 };
        // A width of 33 leaves one valid bit in each row's second word; 32 fills its only word and
        // must not spill into another.
        for (int width : { 33, 32 }) {
            Scene scene = sceneOf(VolumeShape(width, 6, 5), 100, 100);
            CHILD_CHECK(scene.volume != nullptr);
            if (!scene.volume)
                return failures;
            const int rowWords = width == 33 ? 2 : 1;
            std::vector<uint32_t> mask(size_t(rowWords) * 6 * 5, 0);
            CHILD_CHECK(hxOpenCLCutByContour(scene.context.get(), 0, mask.data(), everything.data(), 4)
                        == HXNoError);
            // At width 33 the odd words are the rows' second ones and hold just voxel 32, hence 1;
            // bits past the row's end must stay clear.
            for (size_t i = 0; i < mask.size(); ++i)
                CHILD_CHECK(mask[i] == (width == 33 && i % 2 == 1 ? 1u : 0xffffffffu));
        }
        return failures;
    }), 0);
}

// The marking and the run walk of a cut alone, on PoCL: the work mask is the
// kernel's mask, and the runs save the device's values and zero them.
TEST(HalvexOpenCLEditTest, MarkingAndRunWalkAloneOnTheDevice)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape(45, 38, 30);
        const std::vector<uint16_t> source = randomSlices<uint16_t>(shape, 1, 4000, 2);
        Scene scene = sceneOf(shape, 100, 100);
        std::vector<uint32_t> kernelMask;
        // The case with clip planes, so the marking has to apply them as well as the contour.
        const CutCase &c = kCutCases[2];
        if (!cutOnOpenCL(scene, c, &kernelMask, failures))
            return failures;
        HXContext *context = scene.context.get();
        HXVolume *volume = scene.volume.get();
        CHILD_CHECK(hxMarkContourOnDevice(context, 0, c.contour.data(), int(c.contour.size() / 2)) == HXNoError);
        // A copy, so that the records and checks below do not depend on what later calls do to the
        // volume's work mask.
        const std::vector<uint32_t> work(volume->workMask, volume->workMask + volume->maskWords);
        CHILD_CHECK(work == kernelMask);

        // Two records of the marked voxels: the first saves the loaded values,
        // the second, cut after it, the zeros the first left.
        HXError error = HXNoError;
        // Both records are built from the same mask before anything is cut, so they cover the same
        // voxels in the same order.
        HXRLEData *first = hxBuildRLEData(volume, work.data(), nullptr, 1, &error);
        HXRLEData *second = hxBuildRLEData(volume, work.data(), nullptr, 1, &error);
        CHILD_CHECK(first && second && first->voxelCount > 1000);
        if (!first || !second)
            return failures;
        // The values expected in the records, collected with x fastest, then y, then z. The device
        // holds each source density plus one, while a cut voxel holds 0.
        std::vector<uint16_t> loaded;
        for (int z = 0; z < shape.nz; ++z)
            for (int y = 0; y < shape.ny; ++y)
                for (int x = 0; x < shape.nx; ++x)
                    if ((work[(size_t(z) * shape.ny + y) * volume->maskRowWords + x / 32] >> (x % 32)) & 1)
                        loaded.push_back(uint16_t(source[(size_t(z) * shape.ny + y) * shape.nx + x] + 1));
        const auto saved = [](const HXRLEData *r) {
            return std::vector<uint16_t>(r->savedValues, r->savedValues + r->voxelCount);
        };
        CHILD_CHECK(hxCutVolumeRuns(volume, first, HXRunsCut) == HXNoError);
        CHILD_CHECK(saved(first) == loaded);
        CHILD_CHECK(hxCutVolumeRuns(volume, second, HXRunsCut) == HXNoError);
        CHILD_CHECK(saved(second) == std::vector<uint16_t>(loaded.size(), 0));
        // Restoring the first record puts the loaded values back, which the second record proves
        // by saving them in its next cut.
        CHILD_CHECK(hxCutVolumeRuns(volume, first, HXRunsRestore) == HXNoError);
        CHILD_CHECK(hxCutVolumeRuns(volume, second, HXRunsCut) == HXNoError);
        CHILD_CHECK(saved(second) == loaded);
        // The run walk alone leaves the volume's removed mask empty, although voxels were cut.
        CHILD_CHECK(std::all_of(volume->removedMask, volume->removedMask + volume->maskWords,
                                [](uint32_t w) { return w == 0; }));
        std::free(first);
        std::free(second);
        return failures;
    }), 0);
}

TEST(HalvexOpenCLEditTest, BadContoursAndVolumesAreRefused)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        Scene scene = sceneOf(VolumeShape(20, 10, 8), 64, 64);
        CHILD_CHECK(scene.volume != nullptr);
        if (!scene.volume)
            return failures;
        const std::vector<double> line = { 1, 1, 50, 50 };
        // Rows of 20 voxels take one word each, so 10 x 8 words cover the volume. The pattern
        // shows whether a refused call wrote anything.
        std::vector<uint32_t> mask(10 * 8, 0x5a5a5a5a);
        CHILD_CHECK(hxOpenCLCutByContour(scene.context.get(), 0, mask.data(), line.data(), 2) == HXErrorBadValue);
        CHILD_CHECK(hxOpenCLCutByContour(scene.context.get(), 0, mask.data(), nullptr, 5) == HXErrorBadValue);
        CHILD_CHECK(std::all_of(mask.begin(), mask.end(), [](uint32_t w) { return w == 0x5a5a5a5a; }));
        // A volume on the CPU has no storage on this backend.
        const VolumeShape shape(20, 10, 8);
        VolumePtr cpu = buildVolume(shape, 0, randomSlices<uint16_t>(shape, 0, 10, 1), HXTypeUnsigned16);
        CHILD_CHECK(hxSetLayerVolume(scene.context.get(), 0, cpu.get()) == HXNoError);
        // A valid contour, so the error can only come from the volume's device.
        const std::vector<double> triangle = { 1, 1, 50, 1, 20, 40 };
        CHILD_CHECK(hxOpenCLCutByContour(scene.context.get(), 0, mask.data(), triangle.data(), 3)
                    == HXErrorInvalidContextState);
        return failures;
    }), 0);
}

} // namespace
