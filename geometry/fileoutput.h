/* Output files of the library's writers, and the C number format for its
 * text formats whatever locale the process runs in (printf and scanf follow
 * LC_NUMERIC, and a desktop locale may write "1,5"). */
#ifndef GEOMETRY_FILEOUTPUT_H
#define GEOMETRY_FILEOUTPUT_H

#ifndef _POSIX_C_SOURCE
#define _POSIX_C_SOURCE 200809L
#endif

#include <locale.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The C number format on the calling thread until leaveCLocale. Without a
 * C locale object (out of memory) the thread's locale stays as it was. */
typedef struct CLocaleScope {
    locale_t cLocale;
    locale_t previousLocale;
} CLocaleScope;

void enterCLocale(CLocaleScope *scope);
void leaveCLocale(CLocaleScope *scope);

/* A stream for path, in the C number format. Regular files are written to a
 * temporary file beside them and renamed at the end, so a failed write never
 * leaves a truncated file; anything else (a device, a pipe, a link) is
 * written in place, never replaced. */
typedef struct FileOutput {
    FILE *file;
    char *temporaryPath;
    const char *path;
    CLocaleScope locale;
} FileOutput;

/* 1, or 0 (nothing to close) when the file cannot be created. */
int openFileOutput(FileOutput *output, const char *path);
/* Closes the stream; 1 when ok was given and every write, the flush, the
 * sync and the rename worked. On 0 a temporary file is removed. */
int closeFileOutput(FileOutput *output, int ok);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_FILEOUTPUT_H */
