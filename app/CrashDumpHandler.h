#pragma once

#include <QString>

#include <csignal>

class QMessageBox;

// Turns a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) into a text dump
// file in the current directory and a message that tells the user where it is.
//
// The signal handler does only async-signal-safe work: it records the fault and
// the faulting thread's backtrace, wakes a writer thread started at install and
// waits for it a bounded time. The writer logs the notices, writes the dump and
// starts the message, a separate process of this same binary. The process then
// ends with the signal that killed it.
class CrashDumpHandler
{
public:
    // main's first call. Installs the handlers once per process.
    static void install();

    // The version parts that name the dump file; "1", "0", "0", "0" until set.
    static void setVersion(const QString &major, const QString &minor, const QString &patch,
                           const QString &build);
    static QString versionMajor();
    static QString versionMinor();
    static QString versionPatch();
    static QString versionBuild();

    // The message mode: this binary started with the private argument, followed
    // by the dump file's name when the dump was saved.
    static const char *messageArgument();
    static bool isMessageMode(int argc, char **argv);
    static int runMessageMode(int argc, char **argv);
    static QString messageText(bool saved, const QString &fileName);

    // Where the crash path ends. Public for the signal machinery only.
    static void filter(int signal, siginfo_t *info, void *context);
    static void writeDump();

private:
    CrashDumpHandler() = delete;
};
