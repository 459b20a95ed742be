/*
 * Gives module form threads their plain defaults.
 */
#include "ModuleFormThread.h"

#include "SeriesLoadContext.h"

ModuleFormThread::ModuleFormThread() = default;

ModuleFormThread::~ModuleFormThread() = default;

// The context is dropped here; a subclass needing it must override.
void ModuleFormThread::setLoadContext(const SeriesLoadContext &)
{
}
