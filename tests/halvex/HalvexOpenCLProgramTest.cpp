// The five device programs on PoCL: texts, builds, binaries and kernels. Each
// case runs in a child process (runOnPocl); the parent never touches OpenCL.
#include <Halvex.h>
#include <hxbackends.h>
#include <opencl_internal.h>

#include "PoclChild.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The test reads kernel names straight from the ICD loader: the library has
// no wrapper for it.
std::string kernelName(cl_kernel kernel)
{
    // The static handle is opened at the first call and reused by later calls in the same child.
    static void *module = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
    using GetKernelInfo = cl_int (*)(cl_kernel, cl_kernel_info, size_t, void *, size_t *);
    auto getKernelInfo = reinterpret_cast<GetKernelInfo>(dlsym(module, "clGetKernelInfo"));
    char name[256] = {};
    // The written name includes its terminator, so a name of 256 characters or more makes the call
    // fail. The result is then an empty string, which matches no real kernel name.
    if (!getKernelInfo || getKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, sizeof name, name, nullptr))
        return {};
    return name;
}

// Indexed by program number, 0 to 4. The order must follow the library's numbering, because the
// first test derives each program's expected source name from it.
const char *const kProgramNames[] = { "opencl_volume", "opencl_resample", "opencl_edit",
                                      "opencl_render", "opencl_trace" };

TEST(HalvexOpenCLProgramTest, TextsAreLineTablesThatNameTheirSources)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        CHILD_CHECK(hxGetDeviceProgramCount(1) == 5);
        for (int program = 0; program < 5; ++program) {
            const char *const *lines = hxGetDeviceProgramSource(1, program);
            const int count = hxGetDeviceProgramSourceLineCount(1, program);
            // A failed check does not leave the lambda, so a null table has to be skipped before
            // its lines are read.
            CHILD_CHECK(lines && count > 100);
            if (!lines)
                continue;
            std::string text;
            for (int i = 0; i < count; ++i) {
                const size_t length = std::strlen(lines[i]);
                // The length is tested first: for an empty string, length - 1 would wrap around to
                // the largest size_t.
                CHILD_CHECK(length > 0 && lines[i][length - 1] == '\n');
                // strchr finds the first newline. If that is also the last character, the entry
                // holds exactly one line.
                CHILD_CHECK(std::strchr(lines[i], '\n') == lines[i] + length - 1);
                text += lines[i];
            }
            const std::string first = std::string("#line 1 \"opencl/cl/") + kProgramNames[program]
                + ".cl\"\n";
            CHILD_CHECK(first == lines[0]);
            for (const char *header : { "Halvex.h", "hxflags.h", "bitops.h",
                                        "opencl/opencl_internal.h" })
                CHILD_CHECK(text.find(std::string("#line 1 \"") + header + "\"\n")
                            != std::string::npos);
            // Comparing two truth values demands both directions: the trace program must contain
            // this header, and the other four must not.
            CHILD_CHECK((text.find("opencl/cl/opencl_trace_device.h") != std::string::npos)
                        == (program == HX_OPENCL_TRACE_PROGRAM));
            // The headers are in the text; nothing is left to include.
            CHILD_CHECK(text.find("#include \"") == std::string::npos);
        }
        // The nearest numbers on either side of the valid range 0 to 4.
        for (int program : { -1, 5 }) {
            CHILD_CHECK(hxGetDeviceProgramSource(1, program) == nullptr);
            CHILD_CHECK(hxGetDeviceProgramSourceLineCount(1, program) == 0);
        }
        return failures;
    }), 0);
}

TEST(HalvexOpenCLProgramTest, AllProgramsBuildWithTheirKernelsInTableOrder)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        // Record 0 is the device that the public calls address as 1, so builds made through
        // hxBuildDeviceProgram(1, ...) show up here.
        OPENCL_DEVICE_RECORD *record = hxOpenCLGetDevice(0);
        for (int program = 0; program < 5; ++program) {
            CHILD_CHECK(record->programs[program] == nullptr);
            CHILD_CHECK(hxBuildDeviceProgram(1, program) == HXNoError);
            CHILD_CHECK(record->programs[program] != nullptr);
            // Goes through all slots, not just the used ones: where the table has no name for k,
            // the slot must have stayed null.
            for (int k = 0; k < HX_OPENCL_MAX_KERNELS; ++k) {
                const char *expected = hxOpenCLProgramKernelName(program, k);
                if (!expected) {
                    CHILD_CHECK(record->kernels[program][k] == nullptr);
                    continue;
                }
                CHILD_CHECK(record->kernels[program][k] != nullptr);
                // Names must match by position because kernels are picked by number, as
                // runZeroImageMask does with kernels[5].
                if (kernelName(record->kernels[program][k]) != expected) {
                    std::fprintf(stderr, "program %d kernel %d: %s, not %s\n", program, k,
                                 kernelName(record->kernels[program][k]).c_str(), expected);
                    ++failures;
                }
            }
        }
        CHILD_CHECK(hxOpenCLProgramKernelCount(0) == 10 && hxOpenCLProgramKernelCount(4) == 7);

        // A second build replaces the handles.
        const cl_program before = record->programs[HX_OPENCL_RESAMPLE_PROGRAM];
        // The old handles serve only for comparison; no OpenCL call is made on them after the
        // second build.
        const cl_kernel kernelBefore = record->kernels[HX_OPENCL_RESAMPLE_PROGRAM][0];
        CHILD_CHECK(hxBuildDeviceProgram(1, HX_OPENCL_RESAMPLE_PROGRAM) == HXNoError);
        CHILD_CHECK(record->programs[HX_OPENCL_RESAMPLE_PROGRAM] != before);
        CHILD_CHECK(record->kernels[HX_OPENCL_RESAMPLE_PROGRAM][0] != kernelBefore);
        return failures;
    }), 0);
}

TEST(HalvexOpenCLProgramTest, BadArgumentsAreRefused)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        // The last check relies on these start values: after the refused calls binary must be null
        // and size 0.
        void *binary = nullptr;
        size_t size = 0;
        for (int program : { -1, 5 }) {
            CHILD_CHECK(hxBuildDeviceProgram(1, program) == HXErrorBadValue);
            CHILD_CHECK(hxGetDeviceProgramBinary(1, program, &binary, &size) == HXErrorBadValue);
            CHILD_CHECK(hxLoadDeviceProgramBinary(1, program, "x", 1) == HXErrorBadValue);
        }
        // Program 0 exists, so these three calls are refused for their data alone: no pointer, a
        // size of zero, a negative size.
        CHILD_CHECK(hxLoadDeviceProgramBinary(1, 0, nullptr, 16) == HXErrorBadValue);
        CHILD_CHECK(hxLoadDeviceProgramBinary(1, 0, "x", 0) == HXErrorBadValue);
        CHILD_CHECK(hxLoadDeviceProgramBinary(1, 0, "x", -3) == HXErrorBadValue);
        // Never built: no binary.
        CHILD_CHECK(hxGetDeviceProgramBinary(1, 0, &binary, &size) == HXErrorInvalidContextState);
        CHILD_CHECK(binary == nullptr && size == 0);
        return failures;
    }), 0);
}

// Writes the render program's binary to path; 0 on success.
int saveRenderBinary(const char *path)
{
    // Has to run inside a child, since it uses OpenCL. CHILD_CHECK counts into this local
    // variable, which becomes the child's result.
    int failures = 0;
    CHILD_CHECK(hxBuildDeviceProgram(1, HX_OPENCL_RENDER_PROGRAM) == HXNoError);
    size_t size = 0;
    // With a null binary pointer the call gives just the size. The second call must report the
    // same size along with the data.
    CHILD_CHECK(hxGetDeviceProgramBinary(1, HX_OPENCL_RENDER_PROGRAM, nullptr, &size) == HXNoError);
    CHILD_CHECK(size > 0);
    void *binary = nullptr;
    size_t size2 = 0;
    CHILD_CHECK(hxGetDeviceProgramBinary(1, HX_OPENCL_RENDER_PROGRAM, &binary, &size2)
                == HXNoError);
    CHILD_CHECK(binary && size2 == size);
    FILE *file = std::fopen(path, "wb");
    CHILD_CHECK(file && std::fwrite(binary, 1, size2, file) == size2);
    if (file)
        std::fclose(file);
    // The library handed out the buffer, so it goes back through the library's own call, and not
    // before the file has been written.
    hxFreeDeviceProgramBinary(1, binary);
    return failures;
}

std::vector<unsigned char> readFile(const char *path)
{
    // Stays empty if the file cannot be opened; both callers check for that.
    std::vector<unsigned char> data;
    if (FILE *file = std::fopen(path, "rb")) {
        // An int, because EOF lies outside the range of a byte. In a char, the byte 0xFF could be
        // taken for the end of the file.
        int c;
        while ((c = std::fgetc(file)) != EOF)
            data.push_back((unsigned char)c);
        std::fclose(file);
    }
    return data;
}

// Clears a mask with the render program's zeroImageMask kernel.
int runZeroImageMask(OPENCL_DEVICE_RECORD *record)
{
    int failures = 0;
    // In the garbage case no program is loaded at this point and the caller expects one
    // afterwards, so using the kernels here has to set off the build.
    cl_kernel *kernels = hxOpenCLProgramKernels(record, HX_OPENCL_RENDER_PROGRAM);
    CHILD_CHECK(kernels != nullptr);
    if (!kernels)
        return failures;
    cl_int error = CL_SUCCESS;
    cl_command_queue queue = hxOpenCLCreateQueue(record, &error);
    cl_mem mask = hxOpenCLAllocBuffer(record, 64 * sizeof(cl_uint));
    const cl_int words = 64;
    CHILD_CHECK(clSetKernelArg(kernels[5], 0, sizeof mask, &mask) == CL_SUCCESS);
    CHILD_CHECK(clSetKernelArg(kernels[5], 1, sizeof words, &words) == CL_SUCCESS);
    CHILD_CHECK(hxOpenCLEnqueueKernel(queue, kernels[5], 1, 64, 1, 1, 16, 1, 1) == CL_SUCCESS);
    // Waits for the kernel before its buffer and queue are released. The mask is not read back:
    // what counts is that each call succeeds.
    CHILD_CHECK(clFinish(queue) == CL_SUCCESS);
    hxOpenCLFreeBuffer(mask);
    hxOpenCLReleaseQueue(record, queue);
    return failures;
}

TEST(HalvexOpenCLProgramTest, ABinaryLoadsInAnotherProcessAndRuns)
{
    // A writable array, because mkstemp replaces the six X in place. The children reopen the file
    // by name, so the descriptor can be closed at once.
    char path[] = "/tmp/halvex-binary-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // ASSERT ends the test here if no binary was saved, since both later children read this file.
    ASSERT_EQ(runOnPocl([&path] { return saveRenderBinary(path); }), 0);

    EXPECT_EQ(runOnPocl([&path] {
        int failures = 0;
        const std::vector<unsigned char> binary = readFile(path);
        CHILD_CHECK(!binary.empty());
        OPENCL_DEVICE_RECORD *record = hxOpenCLGetDevice(0);
        CHILD_CHECK(hxLoadDeviceProgramBinary(1, HX_OPENCL_RENDER_PROGRAM, binary.data(),
                                              (int)binary.size()) == HXNoError);
        const cl_program loaded = record->programs[HX_OPENCL_RENDER_PROGRAM];
        CHILD_CHECK(loaded != nullptr);
        for (int k = 0; k < 6; ++k)
            CHILD_CHECK(kernelName(record->kernels[HX_OPENCL_RENDER_PROGRAM][k])
                        == hxOpenCLProgramKernelName(HX_OPENCL_RENDER_PROGRAM, k));
        // A second load is refused and keeps the loaded program.
        CHILD_CHECK(hxLoadDeviceProgramBinary(1, HX_OPENCL_RENDER_PROGRAM, binary.data(),
                                              (int)binary.size()) == HXErrorInvalidContextState);
        CHILD_CHECK(record->programs[HX_OPENCL_RENDER_PROGRAM] == loaded);
        failures += runZeroImageMask(record);
        return failures;
    }), 0);

    // Garbage of the same size is refused; the next use builds from source.
    EXPECT_EQ(runOnPocl([&path] {
        int failures = 0;
        std::vector<unsigned char> garbage = readFile(path);
        CHILD_CHECK(!garbage.empty());
        // The pattern starts with 0xA5, 0xA4, 0xA7 and repeats after 256 bytes.
        for (size_t i = 0; i < garbage.size(); ++i)
            garbage[i] = (unsigned char)(0xA5 ^ i);
        OPENCL_DEVICE_RECORD *record = hxOpenCLGetDevice(0);
        // Pointer and size are well formed, so the error is HXErrorDevice and not HXErrorBadValue.
        // The record must stay empty for the next use to build from source.
        CHILD_CHECK(hxLoadDeviceProgramBinary(1, HX_OPENCL_RENDER_PROGRAM, garbage.data(),
                                              (int)garbage.size()) == HXErrorDevice);
        CHILD_CHECK(record->programs[HX_OPENCL_RENDER_PROGRAM] == nullptr);
        failures += runZeroImageMask(record);
        CHILD_CHECK(record->programs[HX_OPENCL_RENDER_PROGRAM] != nullptr);
        return failures;
    }), 0);
    std::remove(path);
}

} // namespace
