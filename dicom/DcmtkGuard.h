#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

#include <QString>

#include <exception>

// DCMTK throws standard exceptions on some malformed input (an over-long
// directory record type, for one). Calls that read, write or decode outside
// data go through here, so that one bad file fails its own operation with an
// ERROR line instead of ending the process from a loader thread or the event
// loop.
namespace DcmtkGuard {

// Writes the ERROR line for an exception raised inside `operation` on
// `subject` (a file path or a frame).
void reportException(const char *operation, const QString &subject, const char *what);

// The condition a caught exception turns into.
OFCondition exceptionCondition();

template <typename Result, typename Call>
Result run(const char *operation, const QString &subject, Result failure, Call &&call)
{
    try {
        return call();
    } catch (const std::exception &error) {
        reportException(operation, subject, error.what());
    } catch (...) {
        reportException(operation, subject, "unknown exception");
    }
    return failure;
}

template <typename Call>
OFCondition runCondition(const char *operation, const QString &subject, Call &&call)
{
    return run(operation, subject, exceptionCondition(), call);
}

} // namespace DcmtkGuard
