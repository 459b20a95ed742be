// Volumes on PoCL against the same volumes on the CPU path: placement and its
// fallback, slice conversion and resampling, the whole-volume read and the
// octree leaves.
#include "HalvexOpenCLTestUtil.h"

#include <hxoctree.h>
#include <hxopencl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

// AddressSanitizer looks this function up by its plain C name at start-up and takes the returned
// text as default options; this one stops it from setting up its alternate signal stack. A build
// without the sanitizer has no caller for it.
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

// The largest difference between two read-backs, or -1 when they cannot be
// compared.
int largestDifference(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b)
{
    // Two empty read-backs also count as not comparable. Otherwise a read that delivered nothing
    // on both sides would report a difference of 0 and pass.
    if (a.size() != b.size() || a.empty())
        return -1;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}

// Loads the same slices into a CPU volume and a PoCL volume and compares sizes and densities. The
// CPU result is the reference, so an error common to both paths would not show here.
TEST(HalvexOpenCLVolumeTest, SlicesLoadedOnBothDevicesReadBackAlike)
{
    struct Case {
        const char *name;
        VolumeShape shape;
        // Also selects the input: 0 takes random noise, which must match exactly, while 1 takes
        // the smooth slices, whose resampled values may differ by one rounding step.
        int tolerance;
    };
    // The two exact cases draw values up to 5000, beyond both upper limits (4095 and 3071), so
    // out-of-range input is part of the comparison. The others change the spacing of one or more
    // axes or use uneven slice gaps.
    const Case cases[] = {
        { "as given", VolumeShape(37, 41, 29), 0 },
        { "range clamps", VolumeShape(33, 20, 9, -1024, 3071, 1), 0 },
        { "finer x and y", VolumeShape(30, 26, 12).output(0.7, 0.6, 0.0), 1 },
        { "coarser x only", VolumeShape(40, 20, 8).output(1.6, 0.0, 0.0), 1 },
        { "finer z", VolumeShape(20, 18, 14).source(1.0, 1.0, 2.0).output(0.0, 0.0, 0.8), 1 },
        { "all axes, coarser z", VolumeShape(24, 22, 30).source(0.8, 0.8, 0.5).output(1.1, 0.5, 1.3), 1 },
        { "slice gaps", VolumeShape(16, 16, 12).sliceGaps({ 1, 1, 1, 3, 1, 1, 1, 1, 1, 2, 1 }).output(0.0, 0.0, 1.0), 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda hands back its failure count, and the test expects 0 from runOnPocl.
        // Capturing c by reference works because the case outlives the call.
        EXPECT_EQ(runOnPocl([&c] {
            int failures = 0;
            const std::vector<uint16_t> slices = c.tolerance == 0
                ? randomSlices<uint16_t>(c.shape, 0, 5000, 7)
                : smoothSlices(c.shape, 7);
            VolumePtr cpu = buildVolume(c.shape, 0, slices, HXTypeUnsigned16);
            VolumePtr gpu = buildVolume(c.shape, kPocl, slices, HXTypeUnsigned16);
            CHILD_CHECK(cpu && gpu);
            // The checks above record a failure and carry on, so a null volume needs this early
            // return before it is dereferenced below.
            if (!cpu || !gpu)
                return failures;
            CHILD_CHECK(hxGetVolumeDevice(gpu.get()) == kPocl);
            for (HXEnum axis : { HXXAxis, HXYAxis, HXZAxis })
                CHILD_CHECK(hxGetVolumeSize(gpu.get(), axis) == hxGetVolumeSize(cpu.get(), axis));
            // Starts as an error, so the check below can pass only through the result that the
            // read itself writes.
            HXError error = HXErrorDevice;
            const std::vector<uint16_t> expected = readDensities(cpu.get());
            const std::vector<uint16_t> actual = readDensities(gpu.get(), &error);
            CHILD_CHECK(error == HXNoError);
            // The -1 for read-backs of different length is caught by the lower bound of the check
            // below; testing the tolerance alone would let it through.
            const int difference = largestDifference(expected, actual);
            std::fprintf(stderr, "%s: largest difference %d\n", c.name, difference);
            CHILD_CHECK(difference >= 0 && difference <= c.tolerance);
            // A complete volume takes no further slice.
            CHILD_CHECK(hxAddVolumeSlice(gpu.get(), slices.data(), HXTypeUnsigned16)
                        == HXErrorInvalidContextState);
            return failures;
        }), 0);
    }
}

// Feeds four pixel types through one signed density range on both devices, then checks the stored
// values of a byte ramp directly on the device side.
TEST(HalvexOpenCLVolumeTest, EveryPixelTypeIsConvertedLikeTheCpu)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        // The range -200..300 is narrower than the 16-bit inputs: the signed ones leave it at both
        // ends, the unsigned ones at the top. The 8-bit inputs, -128..127 and 0..255, stay inside
        // it.
        const VolumeShape shape(19, 7, 3, -200, 300, 1000);
        const auto signed8 = randomSlices<int8_t>(shape, -128, 127, 1);
        const auto unsigned8 = randomSlices<uint8_t>(shape, 0, 255, 2);
        const auto signed16 = randomSlices<int16_t>(shape, -1000, 1000, 3);
        const auto unsigned16 = randomSlices<uint16_t>(shape, 0, 1000, 4);
        // The auto parameter lets one lambda serve all four vector types, and buildVolume deduces
        // its pixel type from it. The HXEnum has to name the same type as the vector, as nothing
        // here ties the two together.
        const auto compare = [&](auto &slices, HXEnum type) {
            VolumePtr cpu = buildVolume(shape, 0, slices, type);
            VolumePtr gpu = buildVolume(shape, kPocl, slices, type);
            CHILD_CHECK(cpu && gpu);
            if (cpu && gpu)
                CHILD_CHECK(readDensities(cpu.get()) == readDensities(gpu.get()));
        };
        compare(signed8, HXTypeSigned8);
        compare(unsigned8, HXTypeUnsigned8);
        compare(signed16, HXTypeSigned16);
        compare(unsigned16, HXTypeUnsigned16);

        // Unsigned 8-bit pixels 0..255 with range 0..255 and offset 1000 are
        // stored as 1000..1255.
        const VolumeShape bytes(16, 16, 2, 0, 255, 1000);
        std::vector<uint8_t> ramp(16 * 16 * 2);
        // The cast wraps after 255, so the 512 pixels hold the ramp 0..255 twice, once in each 16
        // x 16 slice.
        for (size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = (uint8_t)i;
        VolumePtr gpu = buildVolume(bytes, kPocl, ramp, HXTypeUnsigned8);
        CHILD_CHECK(gpu != nullptr);
        if (!gpu)
            return failures;
        std::vector<VoxelType> stored(ramp.size());
        // Fetches the stored values, with the offset still in them, whereas readDensities delivers
        // densities. This pins the stored form itself: pixel 255 must come back as 1255.
        CHILD_CHECK(hxOpenCLReadVolume(gpu.get(), stored.data()) == HXNoError);
        for (size_t i = 0; i < ramp.size(); ++i)
            CHILD_CHECK(stored[i] == 1000 + ramp[i]);
        return failures;
    }), 0);
}

// Leaf minima and maxima over 4 x 4 x 4 voxels without padding, from the
// densities read back from the CPU volume.
std::vector<OctreeNode> expectedLeaves(const HXVolume *volume, const std::vector<uint16_t> &densities,
                                       const Octree *octree)
{
    const int *count = octree->cntNodes[0];
    // Each leaf starts with its minimum at 65535 and its maximum at 0, so the first voxel that
    // falls into it replaces both.
    std::vector<OctreeNode> leaves(size_t(count[0]) * count[1] * count[2], OctreeNode { 65535, 0 });
    for (int z = 0; z < volume->nz; ++z)
        for (int y = 0; y < volume->ny; ++y)
            for (int x = 0; x < volume->nx; ++x) {
                // Turns a density back into the stored value that the octree holds. With a minimum
                // of 0 and an offset of 1, density 4095 becomes 4096.
                const VoxelType v = (VoxelType)(densities[(size_t(z) * volume->ny + y) * volume->nx + x]
                                                - volume->densityMin + volume->densityOffset);
                // Integer division finds the leaf: voxel (36, 40, 28) belongs to leaf (9, 10, 7).
                // The index runs x first, then y, then z, and must follow the order of layers[0],
                // since the test compares the two byte by byte.
                OctreeNode &leaf = leaves[(size_t(z / 4) * count[1] + y / 4) * count[0] + x / 4];
                leaf.minValue = std::min(leaf.minValue, v);
                leaf.maxValue = std::max(leaf.maxValue, v);
            }
    return leaves;
}

// Builds the octree of a device volume and compares its leaves with ones worked out on the host
// from the CPU volume.
TEST(HalvexOpenCLVolumeTest, OctreeLeavesAreFilledOnTheDevice)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        // 37, 41 and 29 each leave one voxel over after whole blocks of 4, so the last leaves are
        // only partly filled. 64 divides evenly, and the third shape has a single layer of leaves
        // in z.
        for (const VolumeShape &shape : { VolumeShape(37, 41, 29), VolumeShape(64, 64, 64), VolumeShape(5, 9, 4) }) {
            const auto slices = randomSlices<uint16_t>(shape, 0, 4095, 11);
            VolumePtr cpu = buildVolume(shape, 0, slices, HXTypeUnsigned16);
            VolumePtr gpu = buildVolume(shape, kPocl, slices, HXTypeUnsigned16);
            CHILD_CHECK(cpu && gpu);
            if (!cpu || !gpu)
                return failures;
            // Loading alone leaves the pointer null, so the octree examined below comes from the
            // explicit build.
            CHILD_CHECK(gpu->octree == nullptr);
            CHILD_CHECK(hxBuildVolumeOctree(gpu.get()) == HXNoError);
            const Octree *octree = gpu->octree;
            CHILD_CHECK(octree && octree->leafPaddingVoxels == 0);
            if (!octree)
                return failures;
            const std::vector<OctreeNode> expected = expectedLeaves(cpu.get(), readDensities(cpu.get()), octree);
            CHILD_CHECK(std::memcmp(expected.data(), octree->layers[0], expected.size() * sizeof(OctreeNode)) == 0);
            // The upper levels follow from the leaves: the root spans everything.
            const OctreeNode *root = octree->layers[octree->depth - 1];
            // The source slices can stand in for the volume here because these shapes keep the
            // source spacing and the values stay within 0..4095. The + 1 below is the default
            // density offset.
            const auto range = std::minmax_element(slices.begin(), slices.end());
            CHILD_CHECK(root->minValue == *range.first + 1 && root->maxValue == *range.second + 1);
            // An octree that exists is kept.
            CHILD_CHECK(hxBuildVolumeOctree(gpu.get()) == HXNoError && gpu->octree == octree);
        }
        return failures;
    }), 0);
}

// Places a volume one voxel wider than the device's 3D images allow, first with the CPU as
// fallback and then without any other device to turn to.
TEST(HalvexOpenCLVolumeTest, AVolumeWiderThanTheDeviceImagesFallsBackOrFails)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        cl_ulong widest = 0;
        clGetDeviceInfo(hxOpenCLGetDevice(0)->device, CL_DEVICE_IMAGE3D_MAX_WIDTH, sizeof widest,
                        &widest, nullptr);
        // Only x goes past the limit; y and z stay at 4, so the CPU fallback needs little memory
        // even for a very large width.
        const VolumeShape shape(int(widest) + 1, 4, 4);
        VolumePtr volume(hxCreateVolume());
        CHILD_CHECK(placeVolume(volume.get(), shape, kPocl, 0) == HXNoError);
        CHILD_CHECK(hxGetVolumeDevice(volume.get()) == 0 && volume->cpuBricks != nullptr);
        CHILD_CHECK(volume->openclStorage == nullptr);

        // The volume still holds the CPU storage of the placement above. The refused second
        // placement must drop that as well, hence device -1 and the null pointers checked next.
        CHILD_CHECK(placeVolume(volume.get(), shape, kPocl, kPocl) == HXErrorOutOfMemory);
        CHILD_CHECK(hxGetVolumeDevice(volume.get()) == -1);
        CHILD_CHECK(!volume->openclStorage && !volume->cpuBricks && !volume->removedMask
                    && !volume->tableX);
        const uint16_t pixels[16] = {};
        CHILD_CHECK(hxAddVolumeSlice(volume.get(), pixels, HXTypeUnsigned16) == HXErrorInvalidContextState);
        return failures;
    }), 0);
}

// Calls three voxel operations on a device volume, expects each to be refused, and then reads the
// voxels to show that the refusals changed nothing.
TEST(HalvexOpenCLVolumeTest, DeviceOnlyVoxelOperationsAreNotImplemented)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape(8, 8, 8);
        const auto slices = randomSlices<uint16_t>(shape, 0, 4095, 5);
        VolumePtr gpu = buildVolume(shape, kPocl, slices, HXTypeUnsigned16);
        CHILD_CHECK(gpu != nullptr);
        if (!gpu)
            return failures;
        uint16_t records[8] = { 1, 1, 1, 7 };
        CHILD_CHECK(hxWriteVolumeVoxels(gpu.get(), records, 1) == HXErrorNotImplemented);
        CHILD_CHECK(hxReadVolumeVoxelList(gpu.get(), records, 1) == HXErrorNotImplemented);
        CHILD_CHECK(hxClearVolume(gpu.get()) == HXErrorNotImplemented);
        CHILD_CHECK(readDensities(gpu.get()) == slices);
        return failures;
    }), 0);
}

// Failures of the device, through the stand-in library: each either falls
// back or fails with the device's code and keeps nothing.
TEST(HalvexOpenCLVolumeTest, DeviceFailuresWhilePlacing)
{
    struct Case {
        const char *failing;
        HXError error;
    };
    // A failed program build or command queue is reported as a device error, and a failed image or
    // buffer as lack of memory, so callers can tell the two kinds apart.
    const Case cases[] = {
        { "clBuildProgram", HXErrorDevice },
        { "clCreateCommandQueue", HXErrorDevice },
        { "clCreateImage3D", HXErrorOutOfMemory },
        { "clCreateBuffer", HXErrorOutOfMemory },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failing);
        EXPECT_EQ(runOnPocl([&c] {
            int failures = 0;
            // Set inside the child, before the first placement, so the chosen entry point fails
            // from the start and the setting ends with that process.
            failEntryPoints(HALVEX_OPENCL_STUB, c.failing);
            const VolumeShape shape(8, 8, 8);
            VolumePtr volume(hxCreateVolume());
            CHILD_CHECK(placeVolume(volume.get(), shape, kPocl, kPocl) == c.error);
            CHILD_CHECK(hxGetVolumeDevice(volume.get()) == -1 && !volume->openclStorage);
            // The entry point still fails here, so success shows that fallback 0 gets by without
            // the device and that the volume can be placed again after a failure.
            CHILD_CHECK(placeVolume(volume.get(), shape, kPocl, 0) == HXNoError);
            CHILD_CHECK(hxGetVolumeDevice(volume.get()) == 0);
            return failures;
        }, HALVEX_OPENCL_STUB), 0);
    }
}

// Injects failures one after another into a single volume that is already placed, to show that
// each leaves it usable: the refused slice can be sent again and the final read still equals the
// source.
TEST(HalvexOpenCLVolumeTest, DeviceFailuresWhileLoadingAndReading)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape(12, 10, 4);
        const auto slices = randomSlices<uint16_t>(shape, 0, 4095, 9);
        VolumePtr volume(hxCreateVolume());
        CHILD_CHECK(placeVolume(volume.get(), shape, kPocl, kPocl) == HXNoError);
        const size_t slice = size_t(shape.nx) * shape.ny;
        CHILD_CHECK(hxAddVolumeSlice(volume.get(), slices.data(), HXTypeUnsigned16) == HXNoError);

        failEntryPoints(HALVEX_OPENCL_STUB, "clEnqueueNDRangeKernel");
        CHILD_CHECK(hxAddVolumeSlice(volume.get(), slices.data() + slice, HXTypeUnsigned16) == HXErrorDevice);
        // Both counters must stay at 1. Had the failed slice been counted, sending it again would
        // land one slice too far and the volume would be complete too early.
        CHILD_CHECK(volume->slicesReceived == 1 && volume->slicesWritten == 1);
        failEntryPoints(HALVEX_OPENCL_STUB, "clCreateBuffer");
        CHILD_CHECK(hxAddVolumeSlice(volume.get(), slices.data() + slice, HXTypeUnsigned16)
                    == HXErrorOutOfMemory);
        failEntryPoints(HALVEX_OPENCL_STUB, "");
        // Resumes at slice 1, the one refused twice above, and fills the volume up to its last
        // slice.
        for (int z = 1; z < shape.nz; ++z)
            CHILD_CHECK(hxAddVolumeSlice(volume.get(), slices.data() + z * slice, HXTypeUnsigned16) == HXNoError);

        failEntryPoints(HALVEX_OPENCL_STUB, "clEnqueueReadImage");
        HXError error = HXNoError;
        readDensities(volume.get(), &error);
        CHILD_CHECK(error == HXErrorDevice);
        failEntryPoints(HALVEX_OPENCL_STUB, "clEnqueueNDRangeKernel");
        CHILD_CHECK(hxBuildVolumeOctree(volume.get()) == HXErrorDevice && !volume->octree);
        failEntryPoints(HALVEX_OPENCL_STUB, "");
        // One volume has now been through failed loads, a failed read and a failed octree build;
        // equality with the source shows that no voxel was lost or shifted.
        CHILD_CHECK(readDensities(volume.get(), &error) == slices && error == HXNoError);
        return failures;
    }, HALVEX_OPENCL_STUB), 0);
}

} // namespace
