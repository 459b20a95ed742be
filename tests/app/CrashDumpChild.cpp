// A process that crashes on request, for the crash-dump tests.
// Usage: crash_dump_child <cause> <log file> [major minor patch build]
// Prints "address 0x<hex>" for the causes that write to an inaccessible page.
#include "CrashDumpHandler.h"
#include "Logger.h"
#include "MessageHandler.h"
#include "SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <thread>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

volatile int *s_page = nullptr;

// A page mapped without access: writing to it is a plain SIGSEGV, which
// UndefinedBehaviorSanitizer does not see first (as it would a null write).
void mapInaccessiblePage()
{
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        std::exit(4);
    s_page = static_cast<volatile int *>(page);
    std::printf("address 0x%llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(page)));
    // When the fault comes, on the clock the test reads too: start-up time
    // under the sanitizers does not count against the crash path.
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("fault at %lld\n", static_cast<long long>(now.tv_sec) * 1000LL + now.tv_nsec / 1000000);
    std::fflush(stdout);
}

int writeToPage()
{
    *s_page = 1;
    return 0;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int overflowStack(int depth)
{
    volatile char buffer[4096];
    buffer[depth % 4096] = char(depth);
    asm volatile("" : : "r"(buffer) : "memory");
    return overflowStack(depth + 1) + buffer[0];
}
#pragma GCC diagnostic pop

void faultInTwoThreads()
{
    std::atomic<int> ready{0};
    auto fault = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        writeToPage();
    };
    std::thread first(fault);
    std::thread second(fault);
    first.join();
    second.join();
}

void faultInDeletedDirectory()
{
    const QString folder = QDir::current().absoluteFilePath(QStringLiteral("gone"));
    QDir().mkpath(folder);
    if (chdir(folder.toLocal8Bit().constData()) != 0 || rmdir(folder.toLocal8Bit().constData()) != 0)
        std::exit(5);
    writeToPage();
}

// Faults on the first crash notice, that is inside the dump writer.
void faultingMessageHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (message == QLatin1String("unhandled exception caught!"))
        writeToPage();
}

} // namespace

int main(int argc, char **argv)
{
    if (CrashDumpHandler::isMessageMode(argc, argv))
        return CrashDumpHandler::runMessageMode(argc, argv);
    CrashDumpHandler::install();

    // The tests look at the dump, not at a core file.
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    if (argc != 3 && argc != 7)
        return 2;
    QCoreApplication application(argc, argv);
    const QString cause = QString::fromLocal8Bit(argv[1]);
    const QFileInfo log(QString::fromLocal8Bit(argv[2]));

    SettingsStore *settings = SettingsStore::instance();
    settings->setValue(QStringLiteral("General/Log_path"), log.absolutePath());
    settings->setValue(QStringLiteral("General/Log_name"), log.fileName());
    settings->setValue(QStringLiteral("General/Log_level"), 4);
    Logger::init();
    qInstallMessageHandler(messageHandler);

    if (argc == 7) {
        CrashDumpHandler::setVersion(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]),
                                     QString::fromLocal8Bit(argv[5]), QString::fromLocal8Bit(argv[6]));
    }

    if (cause == QLatin1String("write")) {
        mapInaccessiblePage();
        writeToPage();
    } else if (cause == QLatin1String("abort")) {
        std::abort();
    } else if (cause == QLatin1String("terminate")) {
        std::terminate();
    } else if (cause == QLatin1String("qfatal")) {
        qFatal("fatal by request");
    } else if (cause == QLatin1String("overflow")) {
        return overflowStack(0);
    } else if (cause == QLatin1String("threads")) {
        mapInaccessiblePage();
        faultInTwoThreads();
    } else if (cause == QLatin1String("deleted-folder")) {
        mapInaccessiblePage();
        faultInDeletedDirectory();
    } else if (cause == QLatin1String("writer-fault")) {
        mapInaccessiblePage();
        qInstallMessageHandler(faultingMessageHandler);
        std::abort();
    } else if (cause == QLatin1String("log-lock")) {
        mapInaccessiblePage();
        // The line's lock is taken before the fault and never released.
        Logger::debug() << "line never finished " << writeToPage();
    }
    return 3;
}
