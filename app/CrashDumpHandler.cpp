#include "CrashDumpHandler.h"

#include "Logger.h"

#include <QApplication>
#include <QMessageBox>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 128;
// The faulting thread waits this long for the writer, then ends regardless: the
// writer may be stuck on a lock the crashed thread holds (allocator, log).
constexpr int kWriterWaitMilliseconds = 5000;
// Each notice waits at most this long for the log's lock.
constexpr int kLogLockTimeoutMilliseconds = 100;
// Room for the handler on the GUI thread after a stack overflow there, and for
// the whole dump when it has to be written on the faulting thread.
constexpr size_t kAlternateStackSize = 256 * 1024;
constexpr size_t kVersionPartSize = 32;

// Tests set this to a file name: each message launch then appends its arguments
// there, one line per launch, instead of starting a process.
constexpr char kMessageRecordVariable[] = "ORBILUX_CRASH_MESSAGE_RECORD";
constexpr char kMessageArgument[] = "--crash-dump-message";

// What the signal handler saw, for the writer.
struct FaultRecord
{
    int signal = 0;
    int code = 0;
    uintptr_t address = 0;
    uintptr_t instruction = 0;
    long thread = 0;
    void *frames[kMaxFrames] = {};
    int frameCount = 0;
};

FaultRecord s_fault;
std::atomic<bool> s_installed{false};
std::atomic<bool> s_dumpStarted{false};
std::atomic<bool> s_dumpFinished{false};
std::atomic<long> s_writerThread{0};
bool s_writerStarted = false;
int s_wakePipe[2] = {-1, -1};

// Fixed buffers: the crash path must not allocate.
char s_versionParts[4][kVersionPartSize] = {"1", "0", "0", "0"};
char s_executable[PATH_MAX] = {};
char s_messageRecord[PATH_MAX] = {};

long currentThreadId()
{
    return syscall(SYS_gettid);
}

void copyText(char *target, size_t size, const char *source)
{
    size_t length = source ? std::strlen(source) : 0;
    if (length >= size)
        length = size - 1;
    if (length > 0)
        std::memcpy(target, source, length);
    target[length] = '\0';
}

// Text output to a file descriptor without allocating. Remembers the first error.
class FdWriter
{
public:
    explicit FdWriter(int fd) : m_fd(fd) {}

    void bytes(const char *data, size_t length)
    {
        while (length > 0 && m_error == 0) {
            const ssize_t written = ::write(m_fd, data, length);
            if (written < 0) {
                if (errno != EINTR)
                    m_error = errno;
                continue;
            }
            if (written == 0) {
                m_error = EIO;
                break;
            }
            data += written;
            length -= size_t(written);
        }
    }

    FdWriter &text(const char *value)
    {
        bytes(value, std::strlen(value));
        return *this;
    }

    FdWriter &decimal(long long value)
    {
        char buffer[24];
        int position = sizeof(buffer);
        unsigned long long magnitude = value < 0 ? 0ULL - (unsigned long long)value : (unsigned long long)value;
        do {
            buffer[--position] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude > 0);
        if (value < 0)
            buffer[--position] = '-';
        bytes(buffer + position, sizeof(buffer) - position);
        return *this;
    }

    // At least eight digits; a 64-bit value in full.
    FdWriter &hex(unsigned long long value)
    {
        char buffer[18];
        int position = sizeof(buffer);
        int digits = 0;
        do {
            buffer[--position] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
            ++digits;
        } while (value > 0 || digits < 8);
        buffer[--position] = 'x';
        buffer[--position] = '0';
        bytes(buffer + position, sizeof(buffer) - position);
        return *this;
    }

    void copyFile(const char *path)
    {
        const int source = ::open(path, O_RDONLY | O_CLOEXEC);
        if (source < 0) {
            text("(unavailable)\n");
            return;
        }
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(source, buffer, sizeof(buffer));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            bytes(buffer, size_t(count));
        }
        ::close(source);
    }

    int error() const { return m_error; }

private:
    int m_fd;
    int m_error = 0;
};

const char *signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "?";
    }
}

void appendDigits(char *&out, int value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
    out += width;
}

// "ddMMyyhhmmss", "UTC", the four version parts and ".dmp", from the UTC clock,
// without the C library's time-zone machinery (it takes locks).
void buildFileName(char *name, size_t size)
{
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long seconds = now.tv_sec;
    long long days = seconds / 86400;
    long long secondOfDay = seconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const int month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    char *out = name;
    appendDigits(out, day, 2);
    appendDigits(out, month, 2);
    appendDigits(out, int(((year % 100) + 100) % 100), 2);
    appendDigits(out, int(secondOfDay / 3600), 2);
    appendDigits(out, int(secondOfDay / 60 % 60), 2);
    appendDigits(out, int(secondOfDay % 60), 2);
    *out = '\0';
    const char *tail[] = {"UTC", s_versionParts[0], s_versionParts[1], s_versionParts[2], s_versionParts[3], ".dmp"};
    size_t length = size_t(out - name);
    for (const char *part : tail) {
        const size_t partLength = std::strlen(part);
        if (length + partLength >= size)
            break;
        std::memcpy(name + length, part, partLength);
        length += partLength;
        name[length] = '\0';
    }
}

// The dump: what happened, where, and the process's memory map to place the
// backtrace's addresses. No process memory, so no patient data.
int writeTextDump(int fd)
{
    FdWriter out(fd);
    out.text("crash dump\nversion: ")
        .text(s_versionParts[0]).text(".").text(s_versionParts[1]).text(".")
        .text(s_versionParts[2]).text(".").text(s_versionParts[3]).text("\n");
    out.text("signal: ").decimal(s_fault.signal).text(" ").text(signalName(s_fault.signal)).text("\n");
    out.text("code: ").decimal(s_fault.code).text("\n");
    out.text("address: ").hex(s_fault.address).text("\n");
    out.text("instruction: ").hex(s_fault.instruction).text("\n");
    out.text("process: ").decimal(getpid()).text("\n");
    out.text("thread: ").decimal(s_fault.thread).text("\n");
    out.text("backtrace:\n");
    if (out.error() == 0 && s_fault.frameCount > 0)
        backtrace_symbols_fd(s_fault.frames, s_fault.frameCount, fd);
    out.text("memory map:\n");
    if (out.error() == 0)
        out.copyFile("/proc/self/maps");
    return out.error();
}

// Shows the message through a separate process of this binary: this one is
// about to end, and a dialog here would need the crashed process's GUI.
void launchMessage(const char *fileName)
{
    if (s_messageRecord[0] != '\0') {
        const int fd = ::open(s_messageRecord, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            FdWriter record(fd);
            record.text(kMessageArgument);
            if (fileName)
                record.text("\t").text(fileName);
            record.text("\n");
            ::close(fd);
        }
        return;
    }

    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return;
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t fatalSignals;
    sigemptyset(&fatalSignals);
    for (int signal : kFatalSignals)
        sigaddset(&fatalSignals, signal);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &fatalSignals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char argument[sizeof(kMessageArgument)];
    std::memcpy(argument, kMessageArgument, sizeof(kMessageArgument));
    char *arguments[] = {s_executable, argument, const_cast<char *>(fileName), nullptr};
    pid_t child = 0;
    // /proc/self/exe is this binary even when its file has been replaced since.
    const int result = posix_spawn(&child, "/proc/self/exe", nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    if (result != 0)
        qCritical("unable to start the crash message (code=%d)", result & 0xFFFF);
}

void *writerThreadMain(void *)
{
    s_writerThread.store(currentThreadId());
    char byte = 0;
    for (;;) {
        const ssize_t count = ::read(s_wakePipe[0], &byte, 1);
        if (count == 1)
            break;
        if (count < 0 && errno == EINTR)
            continue;
        return nullptr;
    }
    CrashDumpHandler::writeDump();
    s_dumpFinished.store(true);
    return nullptr;
}

bool startWriterThread()
{
    if (pipe2(s_wakePipe, O_CLOEXEC) != 0)
        return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // The writer inherits a full signal mask: a signal sent to the process never
    // lands on it, and a fault inside it takes the default action at once.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, writerThreadMain, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    return started;
}

void installAlternateStack()
{
    void *memory = mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    stack_t stack = {};
    stack.ss_sp = memory;
    stack.ss_size = kAlternateStackSize;
    if (sigaltstack(&stack, nullptr) != 0)
        munmap(memory, kAlternateStackSize);
}

void installHandlers()
{
    struct sigaction action = {};
    action.sa_sigaction = CrashDumpHandler::filter;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // With every fatal signal blocked in the handler, a fault inside it is not
    // delivered again: the kernel ends the process with the default action.
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals)
        sigaddset(&action.sa_mask, signal);
    for (int signal : kFatalSignals)
        sigaction(signal, &action, nullptr);
}

// Async-signal-safe bounded wait for the dump to be finished.
void waitForDump()
{
    timespec start = {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (s_dumpFinished.load())
            return;
        timespec now = {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long elapsed = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
        if (elapsed >= kWriterWaitMilliseconds)
            return;
        const timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// Restores the default action and raises the signal again; it is delivered as
// soon as the handler returns, so the process ends as the signal decides.
void endWithSignal(int signal)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

QString versionPart(int index)
{
    return QString::fromUtf8(s_versionParts[index]);
}

} // namespace

void CrashDumpHandler::install()
{
    if (s_installed.exchange(true))
        return;

    const ssize_t length = readlink("/proc/self/exe", s_executable, sizeof(s_executable) - 1);
    s_executable[length > 0 ? length : 0] = '\0';
    copyText(s_messageRecord, sizeof(s_messageRecord), std::getenv(kMessageRecordVariable));

    // The first backtrace loads libgcc, which allocates: never in the handler.
    void *frames[2];
    backtrace(frames, 2);

    installAlternateStack();
    s_writerStarted = startWriterThread();
    installHandlers();
}

void CrashDumpHandler::setVersion(const QString &major, const QString &minor, const QString &patch,
                                  const QString &build)
{
    const QString parts[] = {major, minor, patch, build};
    for (int i = 0; i < 4; ++i)
        copyText(s_versionParts[i], kVersionPartSize, parts[i].toUtf8().constData());
}

QString CrashDumpHandler::versionMajor() { return versionPart(0); }
QString CrashDumpHandler::versionMinor() { return versionPart(1); }
QString CrashDumpHandler::versionPatch() { return versionPart(2); }
QString CrashDumpHandler::versionBuild() { return versionPart(3); }

const char *CrashDumpHandler::messageArgument()
{
    return kMessageArgument;
}

bool CrashDumpHandler::isMessageMode(int argc, char **argv)
{
    return argc >= 2 && argv[1] && std::strcmp(argv[1], kMessageArgument) == 0;
}

QString CrashDumpHandler::messageText(bool saved, const QString &fileName)
{
    if (saved)
        return QStringLiteral("Unhandled exeption has occured. Dump saved to file: ") + fileName;
    return QStringLiteral("Unhandled exeption has occured. Dump has not been saved due to error (see log for details)!");
}

int CrashDumpHandler::runMessageMode(int argc, char **argv)
{
    const bool saved = argc >= 3 && argv[2];
    const QString fileName = saved ? QString::fromLocal8Bit(argv[2]) : QString();

    std::unique_ptr<QApplication> application;
    if (!QCoreApplication::instance())
        application.reset(new QApplication(argc, argv));

    QMessageBox box(QMessageBox::Critical, QStringLiteral("Critical"), messageText(saved, fileName),
                    QMessageBox::Ok);
    box.exec();
    return 0;
}

void CrashDumpHandler::filter(int signal, siginfo_t *info, void *context)
{
    const int savedErrno = errno;

    // A fault of the writer itself, or a second fault after the dump started.
    if (currentThreadId() == s_writerThread.load()) {
        endWithSignal(signal);
        errno = savedErrno;
        return;
    }
    if (s_dumpStarted.exchange(true)) {
        waitForDump();
        endWithSignal(signal);
        errno = savedErrno;
        return;
    }

    s_fault.signal = signal;
    s_fault.code = info ? info->si_code : 0;
    s_fault.address = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    s_fault.thread = currentThreadId();
#if defined(__x86_64__)
    if (context)
        s_fault.instruction = uintptr_t(static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RIP]);
#endif
    s_fault.frameCount = backtrace(s_fault.frames, kMaxFrames);

    const char wake = 1;
    if (s_writerStarted && ::write(s_wakePipe[1], &wake, 1) == 1) {
        waitForDump();
    } else {
        qCritical("unable start dump thread, writing dump in current thread...");
        writeDump();
        s_dumpFinished.store(true);
    }
    endWithSignal(signal);
    errno = savedErrno;
}

void CrashDumpHandler::writeDump()
{
    Logger::setThreadLockTimeout(kLogLockTimeoutMilliseconds);

    char fileName[128];
    buildFileName(fileName, sizeof(fileName));
    const int fd = ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    qCritical("unhandled exception caught!");
    qCritical("CODE:    0x%08x", unsigned(s_fault.signal));
    qCritical("FLAGS:   0x%08x", unsigned(s_fault.code));
    qCritical("ADDRESS: 0x%08llx", static_cast<unsigned long long>(s_fault.address));

    if (fd < 0) {
        qCritical("can't create dump file!");
        return;
    }

    qCritical("writing dump...");
    int error = writeTextDump(fd);
    if (::close(fd) != 0 && error == 0)
        error = errno;

    if (error == 0) {
        qCritical("done");
        launchMessage(fileName);
    } else {
        qCritical("failed(code=%d)", error & 0xFFFF);
        launchMessage(nullptr);
    }
}
