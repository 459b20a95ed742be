/*
 * Keeps a single factory pointer: registering replaces the previous one, and null clears it.
 */
#include "SeriesLoadHook.h"

namespace {
SeriesLoadHookFactory s_factory = nullptr;
}

void setSeriesLoadHookFactory(SeriesLoadHookFactory factory)
{
    s_factory = factory;
}

ModuleFormThread *createSeriesLoadHook()
{
    return s_factory ? s_factory() : nullptr;
}
