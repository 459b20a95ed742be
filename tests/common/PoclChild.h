// OpenCL on PoCL in a child process of its own: the library's device list and
// built programs are final for a process, so each case forks, checks with
// CHILD_CHECK and reports the number of failed checks as its exit code. The
// parent never touches OpenCL.
#pragma once

#include <Halvex.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

// The library's test seam: the OpenCL library its loader opens.
extern "C" void hxOpenCLSetLibraryPathForTesting(const char *path);

#define CHILD_CHECK(condition) \
    do { \
        if (!(condition)) { \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures; \
        } \
    } while (0)

// body's result (at most 100) as the exit code; 1000 + the signal when the
// child was killed by one, -1 when it could not be waited for.
inline int runInChild(const std::function<int()> &body)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int failures = body();
        std::fflush(nullptr);
        _exit(failures > 100 ? 100 : failures);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : WEXITSTATUS(status);
}

// PoCL is device 1 with the opt-in; 99 when the child lists another count.
// With a stub path the loader opens that stand-in library, which forwards
// to PoCL and can fail chosen entry points.
inline int runOnPocl(const std::function<int()> &body, const char *stubPath = nullptr)
{
    return runInChild([&body, stubPath] {
        setenv("HALVEX_OPENCL_CPU_DEVICES", "1", 1);
        if (stubPath)
            hxOpenCLSetLibraryPathForTesting(stubPath);
        return hxGetDeviceCount() == 2 ? body() : 99;
    });
}

// Space-separated entry points of the stand-in library that fail from now on.
inline void failEntryPoints(const char *stubPath, const char *names)
{
    void *module = dlopen(stubPath, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    auto fail = module ? reinterpret_cast<void (*)(const char *)>(dlsym(module, "hxStubFail"))
                       : nullptr;
    if (fail)
        fail(names);
    if (module)
        dlclose(module);
}

constexpr int kPocl = 1;
