/*
 * Sends printf-style messages to standard output or, once a sink is set, to that callback as
 * finished text. The sink and its context are shared by all callers, and geometryVerbose silences
 * two of the three entry points.
 */
#include "log.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

int geometryVerbose = 1;

static GeometryLogSink logSink = NULL;
static void *logSinkContext = NULL;

/* A null sink brings back printing to standard output. */
void setGeometryLogSink(GeometryLogSink sink, void *context)
{
    logSink = sink;
    logSinkContext = context;
}

/* printf's result, or the message's length when a sink takes it. */
static int writeMessage(const char *format, va_list arguments)
{
    if (!logSink)
        return vprintf(format, arguments);
    char small[512];
    va_list copy;
    /* Formatting uses up an argument list, so the first pass works on a copy and leaves the
       original for the second. */
    va_copy(copy, arguments);
    const int length = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0)
        return length;
    /* Up to 511 characters fit with the terminator. */
    if ((size_t)length < sizeof small) {
        logSink(small, logSinkContext);
        return length;
    }
    char *large = malloc((size_t)length + 1);
    if (!large) {
        /* The message cut short rather than lost. */
        logSink(small, logSinkContext);
        return length;
    }
    vsnprintf(large, (size_t)length + 1, format, arguments);
    logSink(large, logSinkContext);
    free(large);
    return length;
}

/* Returns 0 when silenced, whereas logProgress returns 1. */
int logVerbose(const char *format, ...)
{
    if (!geometryVerbose)
        return 0;
    va_list arguments;
    va_start(arguments, format);
    const int written = writeMessage(format, arguments);
    va_end(arguments);
    return written;
}

int logProgress(const char *format, ...)
{
    if (!geometryVerbose)
        return 1;
    va_list arguments;
    va_start(arguments, format);
    const int written = writeMessage(format, arguments);
    va_end(arguments);
    return written;
}

/* Ignores geometryVerbose. */
int logAlways(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int written = writeMessage(format, arguments);
    va_end(arguments);
    return written;
}
