// Process start to frames shown: the viewer without a start file next to a
// bare Qt program showing one main window. Run under an X server (xvfb-run).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Times a child program from its spawn until the word "shown" arrives on a pipe tied to its
// standard output. One sandbox serves all iterations of a benchmark; each iteration spawns the
// program anew, reads the pipe, waits for the exit and reports the seconds as manual time. The
// child inherits this process's environment, so the variables must be set before the spawn. The
// child has to end by itself, since nothing here stops it.
extern char **environ;

namespace {

// A private application folder and profile, so no start file or settings of
// the build folder or the user take part.
struct Sandbox
{
    std::string root;
    std::string program;

    explicit Sandbox(const char *source)
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        char pattern[] = "/tmp/orbilux-startup-bench-XXXXXX";
        root = mkdtemp(pattern) ? pattern : "";
        program = root + "/orbilux";
        // A hard link costs no copying but cannot cross file systems; cp covers that case.
        if (!root.empty() && link(source, program.c_str()) != 0) {
            const std::string copy = std::string("cp '") + source + "' '" + program + "'";
            if (std::system(copy.c_str()) != 0)
                program.clear();
        }
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    }

    ~Sandbox()
    {
        if (!root.empty())
            std::system(("rm -rf '" + root + "'").c_str());
    }
};

// Seconds from spawning the program to its "shown" line; negative on failure.
double timeToShown(const std::string &program)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The read below reports end of file only when every write end is closed, this process's own
    // included.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return -1;
    }
    std::string output;
    char buffer[256];
    double seconds = -1;
    ssize_t n = 0;
    while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0) {
        output.append(buffer, size_t(n));
        // Searches all output so far, because the word may be split over two reads, such as "sho"
        // and "wn".
        if (output.find("shown") != std::string::npos) {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            break;
        }
    }
    // Reads on until the child closes its output, so that it can't block on a full pipe or write
    // to a closed one; the time is already taken.
    while (read(pipeFds[0], buffer, sizeof(buffer)) > 0) {
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A measured time counts only if the program also exits normally with code 0.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void runStartup(benchmark::State &state, const char *source)
{
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display: run under xvfb-run");
        return;
    }
    // Lets Qt choose its platform itself, so a setting such as "offscreen" in the caller's shell
    // does not replace the X display.
    unsetenv("QT_QPA_PLATFORM");
    Sandbox sandbox(source);
    if (sandbox.program.empty()) {
        state.SkipWithError("cannot prepare the application folder");
        return;
    }
    for (auto _ : state) {
        const double seconds = timeToShown(sandbox.program);
        if (seconds < 0) {
            state.SkipWithError("the program did not show its window");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_ViewerStartToFramesShown(benchmark::State &state)
{
    runStartup(state, STARTUP_VIEWER);
}

void BM_BareQtStartToMainWindowShown(benchmark::State &state)
{
    runStartup(state, STARTUP_BARE_QT);
}

} // namespace

BENCHMARK(BM_ViewerStartToFramesShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_BareQtStartToMainWindowShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

BENCHMARK_MAIN();
