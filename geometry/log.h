/* The geometry library's loggers: printf-style, to the standard output unless
 * the program hands the messages to a sink of its own. Messages end with "\n"
 * themselves. */
#ifndef GEOMETRY_LOG_H
#define GEOMETRY_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Starts at 1; the library never clears it. */
extern int geometryVerbose;

#if defined(__GNUC__)
#define GEOMETRY_PRINTF(formatIndex, firstArgument) __attribute__((__format__(__printf__, formatIndex, firstArgument)))
#else
#define GEOMETRY_PRINTF(formatIndex, firstArgument)
#endif

/* Receives each message as formatted, "\n" included. */
typedef void (*GeometryLogSink)(const char *message, void *context);

/* Every message of the library goes to sink (with context) in place of the
 * standard output; null goes back to the standard output. Set it before any
 * thread of the library runs: the loggers read it without a lock. */
void setGeometryLogSink(GeometryLogSink sink, void *context);

/* The message when verbose: printf's result, 0 otherwise. */
int logVerbose(const char *format, ...) GEOMETRY_PRINTF(1, 2);
/* The message when verbose, otherwise nothing (a silent library writes
 * nothing to the standard output): printf's result, or 1. */
int logProgress(const char *format, ...) GEOMETRY_PRINTF(1, 2);
/* The message whatever the verbose switch: printf's result. */
int logAlways(const char *format, ...) GEOMETRY_PRINTF(1, 2);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_LOG_H */
