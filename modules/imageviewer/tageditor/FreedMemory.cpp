#include "FreedMemory.h"

#include <dlfcn.h>
#include <malloc.h>

void giveBackFreedMemory()
{
    // Looked up rather than linked: the allocator is linked into the
    // viewer's executable alone, and the sanitizer builds run without it.
    using Collect = void (*)(bool force);
    static const Collect collect = reinterpret_cast<Collect>(dlsym(RTLD_DEFAULT, "mi_collect"));
    if (collect)
        collect(true);
    else
        malloc_trim(0);
}
