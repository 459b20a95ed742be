#include <Halvex.h>
#include <hxdevice.h>
#include <hxflags.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

TEST(HalvexDeviceTest, TheCpuIsTheOnlyDeviceWithoutGpuBackends)
{
    EXPECT_EQ(hxGetDeviceCount(), 1);
    EXPECT_EQ(hxGetDeviceType(0), HXDeviceCPU);
    EXPECT_EQ(hxGetDeviceMemorySize(0), -1);
    EXPECT_EQ(hxGetDeviceMemoryBytes(0), 0u);
    EXPECT_DOUBLE_EQ(hxGetDevicePerformance(0), 3.0);

    char id[32];
    EXPECT_EQ(hxGetDeviceId(0, id, sizeof id), 12);
    EXPECT_STREQ(id, "software.CPU");
}

TEST(HalvexDeviceTest, NamesAreTruncatedWithoutTerminatorWhenTheyDoNotFit)
{
    struct Case {
        int length;
        int expected;
        const char *bytes; // what the buffer holds afterwards
    };
    const Case cases[] = {
        { 2, 2, "CP#####" },
        { 3, 3, "CPU####" },
        { 4, 3, "CPU\0###" },
        { 16, 3, "CPU\0###" },
        { 0, 0, "#######" },
        { -4, 0, "#######" },
    };
    for (const Case &c : cases) {
        char buffer[24];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(hxGetDeviceName(0, buffer, c.length), c.expected) << c.length;
        EXPECT_EQ(std::memcmp(buffer, c.bytes, 7), 0) << c.length;
    }
    char id[5];
    std::memset(id, '#', sizeof id);
    EXPECT_EQ(hxGetDeviceId(0, id, 4), 4);
    EXPECT_EQ(std::memcmp(id, "soft#", 5), 0);
}

TEST(HalvexDeviceTest, IndicesThatNameNoDeviceGiveZero)
{
    for (int device : { -1, 1, hxGetDeviceCount(), INT_MAX, INT_MIN }) {
        SCOPED_TRACE(device);
        char buffer[8];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(hxGetDeviceType(device), 0);
        EXPECT_EQ(hxGetDeviceName(device, buffer, sizeof buffer), 0);
        EXPECT_EQ(hxGetDeviceId(device, buffer, sizeof buffer), 0);
        EXPECT_EQ(buffer[0], '#');
        EXPECT_EQ(hxGetDeviceMemorySize(device), 0);
        EXPECT_EQ(hxGetDeviceMemoryBytes(device), 0u);
        EXPECT_EQ(hxGetDevicePerformance(device), 0.0);
        EXPECT_EQ(hxGetDeviceProgramCount(device), 0);
    }
}

// The 32-bit figure of a card's memory saturates: the low 32 bits of 8 or
// 12 GiB are 0, of 4.5 GiB half a gigabyte.
TEST(HalvexDeviceTest, TheThirtyTwoBitMemoryFigureSaturates)
{
    const unsigned long long GiB = 1ull << 30;
    struct Case {
        unsigned long long bytes;
        unsigned int expected; // read as unsigned
    };
    const Case cases[] = {
        { 0, 0u },
        { 2 * GiB - 1, 0x7FFFFFFFu },
        { 2 * GiB, 0x80000000u },
        { 4 * GiB - 1, 0xFFFFFFFFu },
        { 4 * GiB, 0xFFFFFFFFu },
        { 4 * GiB + GiB / 2, 0xFFFFFFFFu },
        { 8 * GiB, 0xFFFFFFFFu },
        { 12 * GiB, 0xFFFFFFFFu },
        { ~0ull, 0xFFFFFFFFu },
    };
    for (const Case &c : cases)
        EXPECT_EQ((unsigned int)hxSaturatedMemorySize(c.bytes), c.expected) << c.bytes;
}

TEST(HalvexDeviceTest, ProgramOperationsAreNotImplementedOnTheCpu)
{
    EXPECT_EQ(hxGetDeviceProgramCount(0), 0);
    EXPECT_EQ(hxGetDeviceProgramSource(0, 0), nullptr);
    EXPECT_EQ(hxGetDeviceProgramSourceLineCount(0, 0), 0);
    EXPECT_EQ(hxBuildDeviceProgram(0, 0), HXErrorNotImplemented);
    void *data = nullptr;
    size_t size = 0;
    EXPECT_EQ(hxGetDeviceProgramBinary(0, 0, &data, &size), HXErrorNotImplemented);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(hxLoadDeviceProgramBinary(0, 0, "x", 1), HXErrorNotImplemented);
    hxFreeDeviceProgramBinary(0, nullptr);
}

TEST(HalvexDeviceTest, ConstantsOfTheWrongKindAreRefused)
{
    double m[16];
    for (int axis : { int(HXDeviceCPU), 1310, 1314, 0, -1 })
        EXPECT_EQ(hxMatrixRotation(m, static_cast<HXEnum>(axis), 0.5), HXErrorBadValue) << axis;
}

TEST(HalvexFlagsTest, FlagIdsMapToTheirBits)
{
    const struct {
        int id;
        unsigned bit;
    } cases[] = {
        { HXFlagMPRRender, 0x10 },        { HXFlagClipByScreen, 0x20 },
        { HXFlagCurvedRender, 0x40 },     { HXFlagBackgroundImage, 0x80 },
        { HXFlagMIPRender, 0x100 },       { HXFlagMinIPRender, 0x200 },
        { HXFlagAIPRender, 0x400 },       { HXFlagDisableOctree, 0x10000 },
        { 1500, 0 },                      { 1508, 0 },
        { 1600, 0 },                      { 1602, 0 },
        { HXAddOperation, 0 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(HX_FLAG_BIT(c.id), c.bit) << c.id;
    EXPECT_EQ(HX_FLAG_PROJECTIONS, 0x700u);
    static_assert(sizeof(HXCurvePoint) == 36, "curve record size");
    static_assert(sizeof(VoxelType) == 2, "stored sample size");
}

} // namespace
