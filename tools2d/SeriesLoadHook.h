#pragma once

class ModuleFormThread;

// A process-wide extension point: a module may register a factory of loader
// threads for series whose images are not available yet. Used from the GUI
// thread only.
using SeriesLoadHookFactory = ModuleFormThread *(*)();

void setSeriesLoadHookFactory(SeriesLoadHookFactory factory);
// A new loader thread from the registered factory; null when none is set.
ModuleFormThread *createSeriesLoadHook();
