/* Opens a stream on a path and finishes it so that a regular destination changes only once its new
   content is complete. openFileOutput creates the stream, then puts the calling thread in the C
   number format. closeFileOutput must follow a successful open on the same thread, since it
   restores that thread's locale, and the path pointer has to stay valid until then. */
#define _POSIX_C_SOURCE 200809L
#include "fileoutput.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

void enterCLocale(CLocaleScope *scope)
{
    scope->cLocale = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
    scope->previousLocale = scope->cLocale ? uselocale(scope->cLocale) : (locale_t)0;
}

void leaveCLocale(CLocaleScope *scope)
{
    if (!scope->cLocale)
        return;
    /* The thread has to leave the locale object before it is freed. */
    uselocale(scope->previousLocale);
    freelocale(scope->cLocale);
    scope->cLocale = (locale_t)0;
}

int openFileOutput(FileOutput *output, const char *path)
{
    memset(output, 0, sizeof(*output));
    output->path = path;
    if (!path || !*path)
        return 0;
    struct stat status;
    /* lstat looks at a link itself, so a link counts as not regular and is written through. */
    const int exists = lstat(path, &status) == 0;
    if (exists && !S_ISREG(status.st_mode)) {
        output->file = fopen(path, "w");
    } else {
        const size_t length = strlen(path);
        /* Seven suffix characters and the terminator: a path of 5 characters takes 13 bytes. */
        output->temporaryPath = (char *)malloc(length + 8);
        if (!output->temporaryPath)
            return 0;
        memcpy(output->temporaryPath, path, length);
        memcpy(output->temporaryPath + length, ".XXXXXX", 8);
        const int fd = mkstemp(output->temporaryPath);
        if (fd < 0) {
            free(output->temporaryPath);
            output->temporaryPath = NULL;
            return 0;
        }
        /* mkstemp makes the file private; keep an existing file's mode. */
        fchmod(fd, exists ? (status.st_mode & 07777) : 0644);
        output->file = fdopen(fd, "w");
        if (!output->file) {
            close(fd);
            unlink(output->temporaryPath);
            free(output->temporaryPath);
            output->temporaryPath = NULL;
            return 0;
        }
    }
    if (!output->file)
        return 0;
    enterCLocale(&output->locale);
    return 1;
}

int closeFileOutput(FileOutput *output, int ok)
{
    leaveCLocale(&output->locale);
    if (ferror(output->file))
        ok = 0;
    if (fflush(output->file) != 0)
        ok = 0;
    /* Syncing before the rename keeps the new name from pointing at unwritten data after a crash. */
    if (output->temporaryPath && ok && fsync(fileno(output->file)) != 0)
        ok = 0;
    if (fclose(output->file) != 0)
        ok = 0;
    output->file = NULL;
    if (output->temporaryPath) {
        if (ok && rename(output->temporaryPath, output->path) != 0)
            ok = 0;
        if (!ok)
            unlink(output->temporaryPath);
        free(output->temporaryPath);
        output->temporaryPath = NULL;
    }
    return ok;
}
