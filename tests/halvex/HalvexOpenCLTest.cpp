// The OpenCL backend on PoCL and on a stand-in library. Enumeration and the
// loaded library are process-wide and final, so every case runs in a child
// process of its own; the parent never touches OpenCL.
#include <Halvex.h>
#include <hxbackends.h>
#include <opencl_internal.h>

#include "PoclChild.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// LLVM inside PoCL gives the thread that starts it an alternate signal stack
// of its own, taken from malloc; AddressSanitizer would unmap it as its own
// when that thread ends.
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

// Runs body in a forked child with the opt-in as given; the child's exit
// status is the number of failed checks (or a signal).
int runInChild(bool cpuOptIn, const std::function<int()> &body)
{
    // The leading colons are needed: inside this namespace the plain name finds only the
    // two-argument function. The variable is changed in the child, before the body makes its first
    // OpenCL call, so the parent's environment stays as it was. Without the opt-in it is removed,
    // since a value inherited from the shell would otherwise count.
    return ::runInChild([cpuOptIn, &body] {
        if (cpuOptIn)
            setenv("HALVEX_OPENCL_CPU_DEVICES", "1", 1);
        else
            unsetenv("HALVEX_OPENCL_CPU_DEVICES");
        return body();
    });
}

// The stand-in library's controls, reached through the handle the loader
// shares once it has opened the same file.
struct Stub {
    // Null when the library could not be opened; the function pointers then stay null as well. The
    // handle is not closed, so the pointers remain valid until the child exits.
    void *module = nullptr;
    void (*reset)() = nullptr;
    int (*callCount)() = nullptr;
    void (*fail)(const char *) = nullptr;
    void (*setPlatformCount)(int) = nullptr;
    void (*setDevice)(cl_device_type, cl_uint, cl_uint, const char *) = nullptr;
    void (*lastLaunch)(cl_uint *, size_t *, int *) = nullptr;

    // Opens the stub, looks up its controls and then names the same file as the library for the
    // OpenCL loader. Create it before the first OpenCL call of the child if the calls are to reach
    // the stub, because the library is chosen once per process.
    explicit Stub(const char *path)
    {
        // RTLD_LOCAL keeps the stub's cl functions out of the global scope, where libraries loaded
        // later could bind to them.
        module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!module)
            return;
        reset = reinterpret_cast<void (*)()>(dlsym(module, "hxStubReset"));
        callCount = reinterpret_cast<int (*)()>(dlsym(module, "hxStubCallCount"));
        fail = reinterpret_cast<void (*)(const char *)>(dlsym(module, "hxStubFail"));
        setPlatformCount = reinterpret_cast<void (*)(int)>(dlsym(module, "hxStubSetPlatformCount"));
        setDevice = reinterpret_cast<void (*)(cl_device_type, cl_uint, cl_uint, const char *)>(
            dlsym(module, "hxStubSetDevice"));
        lastLaunch = reinterpret_cast<void (*)(cl_uint *, size_t *, int *)>(
            dlsym(module, "hxStubLastLaunch"));
        // Opening one file twice yields one library with one set of statics, which is why settings
        // made through these pointers affect the calls of the loader.
        hxOpenCLSetLibraryPathForTesting(path);
    }
    bool ok() const { return module && reset && callCount && fail && setDevice && lastLaunch; }
};

// The array starts zeroed, so a query that writes nothing gives an empty string.
std::string platformName(cl_platform_id platform)
{
    char name[1024] = {};
    clGetPlatformInfo(platform, CL_PLATFORM_NAME, sizeof name, name, nullptr);
    return name;
}

std::string deviceName(cl_device_id device)
{
    char name[1024] = {};
    clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof name, name, nullptr);
    return name;
}

// Device 0 is not an OpenCL device and is counted too, so a count of 1 means that no OpenCL device
// is offered, and type 0 is the answer for an index that does not exist. The exact counts here and
// in the next case assume that PoCL is the only OpenCL device on the machine.
TEST(HalvexOpenCLTest, PoclIsOfferedOnlyWithTheOptIn)
{
    EXPECT_EQ(runInChild(false, [] {
        int failures = 0;
        CHILD_CHECK(hxGetDeviceCount() == 1);
        CHILD_CHECK(hxGetDeviceType(1) == 0);
        return failures;
    }), 0);
}

TEST(HalvexOpenCLTest, PoclWithTheOptInIsDeviceOne)
{
    EXPECT_EQ(runInChild(true, [] {
        int failures = 0;
        CHILD_CHECK(hxGetDeviceCount() == 2);
        CHILD_CHECK(hxGetDeviceType(1) == HXDeviceOpenCL);
        // The two numberings differ by one: the hxOpenCL functions count OpenCL devices from 0, so
        // their device 0 is device 1 for the hxGetDevice functions.
        const OPENCL_DEVICE_RECORD *record = hxOpenCLGetDevice(0);
        CHILD_CHECK(record != nullptr);
        if (!record)
            return failures;
        // With one device, 0 is the only valid index; the values on both sides of it must be
        // refused.
        CHILD_CHECK(hxOpenCLGetDevice(1) == nullptr && hxOpenCLGetDevice(-1) == nullptr);
        CHILD_CHECK(hxOpenCLCheckDeviceIndex(0) == 0 && hxOpenCLCheckDeviceIndex(1) == -1);
        CHILD_CHECK(record->context && record->linearSampler && record->nearestSampler);
        CHILD_CHECK(record->volumeImageFormat.image_channel_data_type == CL_UNORM_INT16);
        // Either order will do: both store one channel, which a kernel reads in the first
        // component.
        CHILD_CHECK(record->volumeImageFormat.image_channel_order == CL_INTENSITY
                    || record->volumeImageFormat.image_channel_order == CL_R);

        // The expected id is put together from the names the driver reports, so the case does not
        // depend on a particular PoCL release or processor.
        const std::string expectedId
            = "opencl." + platformName(record->platform) + "." + deviceName(record->device);
        char id[512];
        // The returned length leaves out the terminating zero, unlike that of hxGetDeviceName
        // below, which is one more than the name's size.
        const int idLength = hxGetDeviceId(1, id, sizeof id);
        CHILD_CHECK(id == expectedId);
        CHILD_CHECK(idLength == (int)expectedId.size());
        std::fprintf(stderr, "device 1: %s\n", id);

        // Truncated ids keep to the buffer.
        for (int length : { 3, 7, 9, (int)expectedId.size() - 2, (int)expectedId.size() }) {
            // The lengths cut the id at different places: 3 inside the prefix "opencl.", 7 right
            // after its dot, 9 two characters into the platform name, then two characters short of
            // the end and exactly its size. The buffer has 8 extra bytes, so an overrun by a
            // terminator lands on a marker and not outside the allocation.
            std::vector<char> buffer(length + 8, '#');
            const int written = hxGetDeviceId(1, buffer.data(), length);
            CHILD_CHECK(written <= length);
            CHILD_CHECK(std::memcmp(buffer.data(), expectedId.data(), written) == 0);
            CHILD_CHECK(buffer[length] == '#');
        }

        char name[256];
        CHILD_CHECK(hxGetDeviceName(1, name, sizeof name)
                    == (int)deviceName(record->device).size() + 1);

        // The rating is recomputed from fresh queries and compared for exact equality, so changing
        // the order of the multiplications could break the check by a rounding difference. The
        // clock is in MHz, hence the 1e6.
        cl_uint units = 0, clock = 0;
        cl_ulong memory = 0;
        clGetDeviceInfo(record->device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof units, &units, nullptr);
        clGetDeviceInfo(record->device, CL_DEVICE_MAX_CLOCK_FREQUENCY, sizeof clock, &clock,
                        nullptr);
        clGetDeviceInfo(record->device, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof memory, &memory, nullptr);
        // A CPU-type device gets factor 1.
        CHILD_CHECK(hxGetDevicePerformance(1) == units * 1.0 * clock * 1e6 * 0.3 / 1e9);
        // The 32-bit figure stops at its maximum instead of wrapping: a device with 8 GiB gives
        // 4294967295 here, while hxGetDeviceMemoryBytes gives 8589934592.
        const unsigned expectedMemory = memory > 0xFFFFFFFFull ? 0xFFFFFFFFu : (unsigned)memory;
        CHILD_CHECK((unsigned)hxGetDeviceMemorySize(1) == expectedMemory);
        CHILD_CHECK(hxGetDeviceMemoryBytes(1) == memory);
        std::fprintf(stderr, "rating %.3f, memory %llu bytes\n", hxGetDevicePerformance(1),
                     (unsigned long long)memory);

        // Starts as an error, so the check passes only if the call itself writes CL_SUCCESS.
        cl_int error = CL_INVALID_VALUE;
        cl_command_queue queue = hxOpenCLCreateQueue(hxOpenCLGetDevice(0), &error);
        CHILD_CHECK(queue && error == CL_SUCCESS);
        cl_mem buffer = hxOpenCLAllocBuffer(hxOpenCLGetDevice(0), 64);
        cl_mem copy = hxOpenCLAllocBuffer(hxOpenCLGetDevice(0), 64);
        CHILD_CHECK(buffer && copy);
        unsigned char in[64], out[64] = {};
        // The 64 values all differ, even after wrapping at 256 (index 37 gives 259, stored as 3),
        // so data read from a wrong offset does not match.
        for (int i = 0; i < 64; ++i)
            in[i] = (unsigned char)(i * 7);
        CHILD_CHECK(hxOpenCLWriteBufferWhole(queue, buffer, in, 64) == 0);
        // Destination and its offset come before source and its offset. The 56 bytes go to offset
        // 8 and so end exactly at the buffer's 64, the largest range that fits.
        CHILD_CHECK(hxOpenCLCopyBuffer(queue, copy, 8, buffer, 0, 56) == 0);
        CHILD_CHECK(hxOpenCLReadBufferRange(queue, out, copy, 8, 56) == 0);
        CHILD_CHECK(std::memcmp(out, in, 56) == 0);
        // Bytes 60 to 67 pass the end of the 64-byte buffer, so the read has to be refused with 1.
        CHILD_CHECK(hxOpenCLReadBufferRange(queue, out, copy, 60, 8) == 1);
        hxOpenCLFreeBuffer(buffer);
        hxOpenCLFreeBuffer(copy);
        hxOpenCLReleaseQueue(hxOpenCLGetDevice(0), queue);
        return failures;
    }), 0);
}

TEST(HalvexOpenCLTest, RatingsFollowTheDeviceTypeAndName)
{
    EXPECT_EQ(runInChild(true, [] {
        int failures = 0;
        Stub stub(HALVEX_OPENCL_STUB);
        CHILD_CHECK(stub.ok());
        if (!stub.ok())
            return failures;
        // The list is fixed here with the real PoCL device, before any figures are faked. The
        // ratings below change afterwards, which shows that each one is worked out from a new
        // query and not stored with the list.
        CHILD_CHECK(hxGetDeviceCount() == 2);
        struct Case {
            cl_device_type type;
            const char *name;
            double rating;
        };
        // With 20 units at 1000 MHz the base rating is 20 * 1000 * 1e6 * 0.3 / 1e9 = 6, so 24
        // means factor 4 and 192 means factor 32. The CPU keeps factor 1 although its name
        // contains Intel, so the type decides first. The last row adds a second type bit to a GPU
        // and drops to 6, so the type is compared as a whole and not bit by bit.
        const Case cases[] = {
            { CL_DEVICE_TYPE_GPU, "Intel(R) UHD Graphics", 24.0 },
            { CL_DEVICE_TYPE_GPU, "Radeon Pro", 192.0 },
            { CL_DEVICE_TYPE_GPU, "NVIDIA GeForce GT 330M", 24.0 },
            { CL_DEVICE_TYPE_ACCELERATOR, "Intel accelerator", 24.0 },
            { CL_DEVICE_TYPE_ACCELERATOR, "Card", 192.0 },
            { CL_DEVICE_TYPE_CPU, "Intel CPU", 6.0 },
            { CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT, "Radeon Pro", 6.0 },
        };
        for (const Case &c : cases) {
            stub.setDevice(c.type, 20, 1000, c.name);
            if (hxGetDevicePerformance(1) != c.rating) {
                std::fprintf(stderr, "%s: rating %f\n", c.name, hxGetDevicePerformance(1));
                ++failures;
            }
        }
        return failures;
    }), 0);
}

TEST(HalvexOpenCLTest, AMissingLibraryOffersNoDeviceAndIsNotCalledAgain)
{
    EXPECT_EQ(runInChild(true, [] {
        int failures = 0;
        hxOpenCLSetLibraryPathForTesting("/nonexistent/libOpenCL.so.1");
        // The odd starting values here and in error below show that a call without a library
        // returns its failure and leaves the output arguments untouched.
        cl_uint count = 7;
        CHILD_CHECK(clGetPlatformIDs(0, nullptr, &count) == -59 && count == 7);
        cl_int error = 1234;
        CHILD_CHECK(clCreateContext(nullptr, 0, nullptr, nullptr, nullptr, &error) == nullptr);
        CHILD_CHECK(clCreateSampler(nullptr, CL_TRUE, CL_ADDRESS_CLAMP, CL_FILTER_LINEAR, &error)
                    == nullptr);
        CHILD_CHECK(clEnqueueMapImage(nullptr, nullptr, CL_TRUE, 0, nullptr, nullptr, nullptr,
                                      nullptr, 0, nullptr, nullptr, &error) == nullptr);
        CHILD_CHECK(error == 1234);
        // Null handles are harmless here because no driver is reached.
        CHILD_CHECK(clFinish(nullptr) == -59 && clReleaseContext(nullptr) == -59);
        CHILD_CHECK(hxGetDeviceCount() == 1);
        CHILD_CHECK(hxOpenCLGetDeviceCount() == 0);

        // Once the list is fixed the library asks OpenCL nothing more, even
        // when a library appears.
        Stub stub(HALVEX_OPENCL_STUB);
        CHILD_CHECK(stub.ok());
        if (!stub.ok())
            return failures;
        // Sets the count to zero, so that whatever callCount reports at the end was caused by the
        // queries in between.
        stub.reset();
        char buffer[64];
        void *binary = nullptr;
        size_t size = 0;
        // Device 1 does not exist, and each query has its own answer for that: zero for the
        // figures and HXErrorNotImplemented for the program functions.
        CHILD_CHECK(hxGetDeviceCount() == 1 && hxGetDeviceType(1) == 0);
        CHILD_CHECK(hxGetDeviceName(1, buffer, sizeof buffer) == 0);
        CHILD_CHECK(hxGetDevicePerformance(1) == 0.0 && hxGetDeviceMemorySize(1) == 0
                    && hxGetDeviceMemoryBytes(1) == 0);
        CHILD_CHECK(hxGetDeviceProgramCount(1) == 0);
        CHILD_CHECK(hxBuildDeviceProgram(1, 0) == HXErrorNotImplemented);
        CHILD_CHECK(hxGetDeviceProgramBinary(1, 0, &binary, &size) == HXErrorNotImplemented);
        CHILD_CHECK(stub.callCount() == 0);
        return failures;
    }), 0);
}

TEST(HalvexOpenCLTest, EmptyOrFailingPlatformListsOfferNoDevice)
{
    // No ICD at all: the loader reports no platform.
    EXPECT_EQ(runInChild(true, [] {
        int failures = 0;
        // This must be a writable array, since mkdtemp replaces the six X characters in place.
        char folder[] = "/tmp/halvex-no-icd-XXXXXX";
        CHILD_CHECK(mkdtemp(folder) != nullptr);
        // Points the system's ICD loader at an empty folder. It has to be set before the first
        // OpenCL call, because the loader reads its vendor list once.
        setenv("OCL_ICD_VENDORS", folder, 1);
        CHILD_CHECK(hxGetDeviceCount() == 1);
        CHILD_CHECK(hxOpenCLGetDeviceCount() == 0);
        rmdir(folder);
        return failures;
    }), 0);

    struct Case {
        int platformCount; // -1: the real list
        const char *failing;
    };
    // The rows follow the steps of enumeration: an empty platform list, then a failure of the
    // platform list, the device list, the context and the image formats. In each the device is
    // left out.
    const Case cases[] = {
        { 0, "" },
        { -1, "clGetPlatformIDs" },
        { -1, "clGetDeviceIDs" },
        { -1, "clCreateContext" }, // no image formats can be listed
        { -1, "clGetSupportedImageFormats" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failing);
        // A fresh child for each row is needed because a list that was once settled would carry
        // over to the next one.
        EXPECT_EQ(runInChild(true, [&c] {
            int failures = 0;
            Stub stub(HALVEX_OPENCL_STUB);
            CHILD_CHECK(stub.ok());
            if (!stub.ok())
                return failures;
            stub.setPlatformCount(c.platformCount);
            stub.fail(c.failing);
            CHILD_CHECK(hxOpenCLGetDeviceCount() == 0);
            CHILD_CHECK(hxOpenCLGetDevice(0) == nullptr);
            return failures;
        }), 0);
    }
}

// A platform query that fails does not settle the list, so the next count enumerates again; once
// it has succeeded, the count is kept.
TEST(HalvexOpenCLTest, AFailedPlatformListIsAskedAgain)
{
    EXPECT_EQ(runInChild(true, [] {
        int failures = 0;
        Stub stub(HALVEX_OPENCL_STUB);
        CHILD_CHECK(stub.ok());
        if (!stub.ok())
            return failures;
        stub.fail("clGetPlatformIDs");
        CHILD_CHECK(hxOpenCLGetDeviceCount() == 0);
        // An empty list lifts the forced failure, so the same process now finds the PoCL device.
        stub.fail("");
        CHILD_CHECK(hxOpenCLGetDeviceCount() == 1);
        // A later failure no longer matters: the count is fixed.
        stub.fail("clGetPlatformIDs");
        CHILD_CHECK(hxOpenCLGetDeviceCount() == 1);
        return failures;
    }), 0);
}

TEST(HalvexOpenCLTest, AMissingEntryPointFailsOnlyTheOperationsThatUseIt)
{
    EXPECT_EQ(runInChild(true, [] {
        int failures = 0;
        // This library lacks clCreateSampler and clGetProgramInfo.
        hxOpenCLSetLibraryPathForTesting(HALVEX_OPENCL_STUB_LACKING);
        cl_int error = 1234;
        CHILD_CHECK(clCreateSampler(nullptr, CL_TRUE, CL_ADDRESS_CLAMP, CL_FILTER_LINEAR, &error)
                    == nullptr);
        CHILD_CHECK(error == 1234);
        CHILD_CHECK(clGetProgramInfo(nullptr, CL_PROGRAM_BINARY_SIZES, 0, nullptr, nullptr)
                    == -59);
        CHILD_CHECK(hxGetDeviceCount() == 2);
        // The checks below test the pointer themselves, so a missing record counts as failures and
        // does not crash the child.
        const OPENCL_DEVICE_RECORD *record = hxOpenCLGetDevice(0);
        CHILD_CHECK(record && record->context);
        CHILD_CHECK(record && !record->linearSampler && !record->nearestSampler);
        // Building does not need clGetProgramInfo, but fetching the binary does, even when only
        // its size is wanted; so the first succeeds and the second reports HXErrorDevice.
        CHILD_CHECK(hxBuildDeviceProgram(1, HX_OPENCL_EDIT_PROGRAM) == HXNoError);
        size_t size = 0;
        CHILD_CHECK(hxGetDeviceProgramBinary(1, HX_OPENCL_EDIT_PROGRAM, nullptr, &size)
                    == HXErrorDevice);
        return failures;
    }), 0);
}

// Needs neither the opt-in nor a device: the queue and kernel are null, and the stub records the
// sizes before it forwards the call. What the launch returns is not looked at.
TEST(HalvexOpenCLTest, LaunchesRoundTheGridUpToWholeBlocks)
{
    EXPECT_EQ(runInChild(false, [] {
        int failures = 0;
        Stub stub(HALVEX_OPENCL_STUB);
        CHILD_CHECK(stub.ok());
        if (!stub.ok())
            return failures;
        struct Case {
            int dimensions;
            size_t global[3];
            size_t block[3];
            size_t launched[3];
        };
        // Each size is raised to the next multiple of its block: 100 with blocks of 16 becomes 7 *
        // 16 = 112, 17 becomes 32, and 16 stays 16. In the two-dimensional row the third size of 9
        // must be ignored, so the record holds 0 there.
        const Case cases[] = {
            { 1, { 100, 0, 0 }, { 16, 0, 0 }, { 112, 0, 0 } },
            { 1, { 16, 0, 0 }, { 16, 0, 0 }, { 16, 0, 0 } },
            { 1, { 1, 0, 0 }, { 256, 0, 0 }, { 256, 0, 0 } },
            { 2, { 100, 17, 9 }, { 16, 16, 4 }, { 112, 32, 0 } },
            { 3, { 5, 6, 7 }, { 4, 4, 4 }, { 8, 8, 8 } },
        };
        for (const Case &c : cases) {
            hxOpenCLEnqueueKernel(nullptr, nullptr, c.dimensions, c.global[0], c.global[1],
                                  c.global[2], c.block[0], c.block[1], c.block[2]);
            cl_uint dimensions = 0;
            size_t launched[3] = {};
            int localWasNull = 0;
            stub.lastLaunch(&dimensions, launched, &localWasNull);
            // The local size must be passed as null, leaving the work-group size to the driver;
            // the block only affects the rounding.
            CHILD_CHECK(dimensions == (cl_uint)c.dimensions && localWasNull);
            CHILD_CHECK(std::memcmp(launched, c.launched, sizeof launched) == 0);
        }
        return failures;
    }), 0);
}

TEST(HalvexOpenCLTest, EightThreadsEnumerateAndCallAtOnce)
{
    EXPECT_EQ(runInChild(true, [] {
        int failures = 0;
        struct Result {
            int count = -1;
            int devices = -1;
            cl_uint platforms = 0;
            char id[256] = {};
        };
        // Each thread writes only its own element, and the elements are read after all threads
        // have been joined, so they need no lock.
        Result results[8];
        pthread_t threads[8];
        for (Result &result : results)
            pthread_create(&threads[&result - results], nullptr, [](void *arg) -> void * {
                Result *result = static_cast<Result *>(arg);
                // No thread enumerates beforehand, so the first enumeration itself is contended.
                // The direct platform call that follows goes through the same loader while others
                // may still be enumerating.
                result->count = hxOpenCLGetDeviceCount();
                clGetPlatformIDs(0, nullptr, &result->platforms);
                result->devices = hxGetDeviceCount();
                hxGetDeviceId(1, result->id, sizeof result->id);
                return nullptr;
            }, &result);
        for (pthread_t thread : threads)
            pthread_join(thread, nullptr);
        for (const Result &result : results) {
            CHILD_CHECK(result.count == 1 && result.devices == 2 && result.platforms >= 1);
            // Equal ids alone would also hold if all were empty, so the first letter of "opencl."
            // is checked too.
            CHILD_CHECK(std::strcmp(result.id, results[0].id) == 0 && result.id[0] == 'o');
        }
        return failures;
    }), 0);
}

} // namespace
