// The start-up task that prepares PoCL's device programs: a first start,
// which compiles each program and writes its cache file, against a second,
// which loads the cached binaries, per program, with the ratio compile ÷
// cached load. Each start is a child process (the library's programs are
// final for a process); PoCL's own kernel cache is off, so every compile is
// a real one. The settings live in a scratch folder, never in the user's.
#include "DeviceProgramsInitializationTask.h"
#include "SettingsStore.h"

#include <Halvex.h>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace {

constexpr int kPrograms = 5;
using ProgramTimes = std::array<double, kPrograms>;

// Seconds each program took in one start of the task; false when the child
// failed or listed no PoCL device.
bool timeStart(const QString &workspace, ProgramTimes *times)
{
    int channel[2];
    if (pipe(channel) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        setenv("HALVEX_OPENCL_CPU_DEVICES", "1", 1);
        setenv("POCL_KERNEL_CACHE", "0", 1);
        SettingsStore::instance()->replaceSettings(QStringLiteral("Tarvelon"), QStringLiteral("bench-programs"));
        SettingsStore::instance()->setValue(QStringLiteral("General/Workspace_path"), workspace);
        ProgramTimes result = {};
        if (hxGetDeviceCount() == 2) {
            DeviceProgramsInitializationTask task;
            QElapsedTimer clock;
            int current = -1;
            auto finish = [&](int next) {
                if (current >= 0 && current < kPrograms)
                    result[current] = clock.nsecsElapsed() * 1e-9;
                current = next;
                clock.start();
            };
            QObject::connect(&task, &InitializationTask::reportCurrentStep, finish);
            task.execute();
            finish(-1);
        }
        const bool written = write(channel[1], result.data(), sizeof result) == sizeof result;
        _exit(written && result[kPrograms - 1] > 0.0 ? 0 : 1);
    }
    close(channel[1]);
    const bool read = pid > 0 && ::read(channel[0], times->data(), sizeof *times) == sizeof *times;
    close(channel[0]);
    int status = 1;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_FirstStartAgainstSecond(benchmark::State &state)
{
    ProgramTimes compile = {}, load = {};
    for (auto _ : state) {
        QTemporaryDir workspace;
        QFile::remove(QDir(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")))
                          .filePath(QStringLiteral("Tarvelon/bench-programs.conf")));
        ProgramTimes first = {}, second = {};
        if (!timeStart(workspace.path(), &first) || !timeStart(workspace.path(), &second)) {
            state.SkipWithError("no PoCL device (HALVEX_OPENCL_CPU_DEVICES=1), or a start failed");
            return;
        }
        for (int j = 0; j < kPrograms; ++j) {
            compile[j] += first[j];
            load[j] += second[j];
        }
    }
    const double runs = double(state.iterations());
    for (int j = 0; j < kPrograms; ++j) {
        const std::string program = std::to_string(j);
        state.counters["compile_ms_" + program] = compile[j] / runs * 1e3;
        state.counters["load_ms_" + program] = load[j] / runs * 1e3;
        state.counters["ratio_" + program] = load[j] > 0.0 ? compile[j] / load[j] : 0.0;
    }
}

BENCHMARK(BM_FirstStartAgainstSecond)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // The settings of the starts in a folder of this run.
    QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
