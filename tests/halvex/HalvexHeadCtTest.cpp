// The derived head CT of the test data (108 slices of 256 x 256, 0.957 x
// 0.957 x 1.5 mm, Hounsfield units) loaded slice by slice as the volume
// model does; skipped where the data were not fetched.
#include "HalvexVolumeTestUtil.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The oracle command below spells out these numbers again as text, 256 256 108 1.5 0.9570312, so a
// change here must be made there too.
const int kNx = 256, kNy = 256, kNz = 108;
const double kPixel = 0.9570312, kSlice = 1.5;

std::string cranium()
{
    return testDataFolder() + "/invesalius/cranium/matrix.dat";
}

// Reads count 16-bit values in the byte order of the host. A missing file or one shorter than
// count * 2 bytes gives false; a longer one passes with the rest left unread. The vector has count
// elements in either case.
bool readRaw(const std::string &path, std::vector<int16_t> &values, size_t count)
{
    std::ifstream in(path, std::ios::binary);
    values.resize(count);
    return bool(in.read(reinterpret_cast<char *>(values.data()), std::streamsize(count * 2)));
}

VolumePtr loadHead(const std::vector<int16_t> &slices, double outZ, HXThreads *threads)
{
    VolumePtr volume(hxCreateVolume());
    // The chain runs from left to right and stops at the first failure, so memory is allocated
    // only once size, spacing, offset, range and threads are set. An outZ of 0 skips the spacing
    // call and leaves the slices as they come.
    if (hxSetVolumeDimensions(volume.get(), kNx, kNy, kNz, kPixel, kPixel, kSlice) != HXNoError
        || (outZ > 0 && hxSetVolumeSpacing(volume.get(), HXZAxis, outZ) != HXNoError)
        || hxSetVolumeDensityOffset(volume.get(), 1) != HXNoError
        || hxSetVolumeDensityRange(volume.get(), -1024, 3071) != HXNoError
        || hxSetVolumeThreads(volume.get(), threads) != HXNoError
        || hxAllocateVolume(volume.get(), 0, 0) != HXNoError)
        return nullptr;
    for (int z = 0; z < kNz; ++z) {
        if (hxAddVolumeSlice(volume.get(), slices.data() + size_t(z) * kNx * kNy, HXTypeSigned16) != HXNoError)
            return nullptr;
    }
    return volume;
}

TEST(HalvexHeadCtTest, LoadsUnchangedAndResampledAlongZ)
{
    std::vector<int16_t> source;
    if (!readRaw(cranium(), source, size_t(kNx) * kNy * kNz))
        GTEST_SKIP() << "head CT not fetched: " << cranium();
    // Declared before both volumes, so it is destroyed after them: they are given its raw pointer.
    ThreadsPtr pool = startedPool(4);

    VolumePtr plain = loadHead(source, 0, pool.get());
    ASSERT_TRUE(plain);
    std::vector<int16_t> back(source.size());
    ASSERT_EQ(hxReadVolumeVoxels(plain.get(), back.data(), HXTypeSigned16), HXNoError);
    EXPECT_TRUE(back == source);

    VolumePtr resampled = loadHead(source, kPixel, pool.get());
    ASSERT_TRUE(resampled);
    // 108 slices of 1.5 mm span 162 mm; divided by 0.9570312 that is about 169.3, and 170 slices
    // are expected. The assertion also guards the next read, whose buffer is sized for exactly
    // 170.
    ASSERT_EQ(hxGetVolumeSize(resampled.get(), HXZAxis), 170);
    std::vector<int16_t> ours(size_t(kNx) * kNy * 170);
    ASSERT_EQ(hxReadVolumeVoxels(resampled.get(), ours.data(), HXTypeSigned16), HXNoError);

    const std::string oracle = testing::TempDir() + "halvex-head-z.raw";
    const std::string command = "/usr/bin/python3 '" HALVEX_ORACLE_DIR "/halvex_resample_oracle.py' '" + cranium()
        + "' 256 256 108 1.5 0.9570312 -1024 3071 1 '" + oracle + "' >/dev/null";
    // Any exit status but 0 ends the test as skipped; the checks above have run by then.
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "numpy oracle unavailable";
    std::vector<int16_t> expected;
    ASSERT_TRUE(readRaw(oracle, expected, ours.size()));
    std::remove(oracle.c_str());
    // A difference of one density step per voxel is tolerated: 40 against 41 raises off to 1 and
    // still passes, 40 against 42 makes worst 2 and fails. The count off only serves the message.
    int worst = 0;
    size_t off = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        const int difference = std::abs(int(ours[i]) - int(expected[i]));
        off += difference != 0;
        worst = std::max(worst, difference);
    }
    EXPECT_LE(worst, 1) << off << " voxels differ";
}

} // namespace
