/*
 * Times the same four-part debug line with the log level at Warn and then at Debug, to compare a
 * line below the level with one that is logged. Each benchmark stores its settings and restarts
 * the logger before its loop, and destroys the logger after it.
 */
#include "Logger.h"
#include "SettingsStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

static void startLogger(int level)
{
    SettingsStore *settings = SettingsStore::instance();
    settings->setValue("General/Log_path", QDir::tempPath());
    settings->setValue("General/Log_name", QStringLiteral("orbilux-bench.log"));
    settings->setValue("General/Log_level", level);
    // Comes after the settings are stored, so that the restart can pick them up.
    Logger::reinit();
}

static void BM_DisabledLine(benchmark::State &state)
{
    startLogger(Logger::Warn);
    for (auto _ : state)
        Logger::debug() << "value " << 42 << " and " << 3.5;
    Logger::destroy();
}
BENCHMARK(BM_DisabledLine);

static void BM_EnabledLine(benchmark::State &state)
{
    startLogger(Logger::Debug);
    for (auto _ : state)
        Logger::debug() << "value " << 42 << " and " << 3.5;
    Logger::destroy();
    QFile::remove(QDir::tempPath() + "/orbilux-bench.log");
}
BENCHMARK(BM_EnabledLine);

int main(int argc, char **argv)
{
    // Keep the user's own profile untouched.
    QTemporaryDir profile;
    qputenv("XDG_CONFIG_HOME", profile.path().toLocal8Bit());
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
