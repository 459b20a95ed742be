#include "log.h"

#include <stdarg.h>
#include <stdio.h>

int geometryVerbose = 1;

int logVerbose(const char *format, ...)
{
    if (!geometryVerbose)
        return 0;
    va_list arguments;
    va_start(arguments, format);
    const int written = vprintf(format, arguments);
    va_end(arguments);
    return written;
}

int logProgress(const char *format, ...)
{
    if (!geometryVerbose)
        return 1;
    va_list arguments;
    va_start(arguments, format);
    const int written = vprintf(format, arguments);
    va_end(arguments);
    return written;
}
