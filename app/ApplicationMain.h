#pragma once

#include <functional>

class ModuleRegistry;
class PacsApplication;

// Observation points of the start-up sequence, for programs that run the whole
// start-up in their own process (tests, start-up benchmarks). Unset hooks cost
// nothing.
struct StartupHooks
{
    // Right after the application object exists.
    std::function<void(PacsApplication *)> applicationCreated;
    // Once per pass of the restart loop, from the event loop, after the frames
    // and the study list have been shown; passes count from 1.
    std::function<void(int pass)> framesShown;
};

// The start-up of the viewer: the application object, the start file, the
// services and modules, the restart loop and the shutdown. Returns the exit
// code of the last event loop, or 1 when the services cannot be created.
int applicationMain(int argc, char **argv, const StartupHooks &hooks = StartupHooks());

// The viewer's modules, in the order the application registers them.
void registerModules(ModuleRegistry *registry);
