// The viewer's start-up as main runs it; prints "shown" once the frames show,
// then closes them, which ends the run.
#include "ApplicationMain.h"
#include "BaseFrame.h"
#include "CrashDumpHandler.h"
#include "FrameManager.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    CrashDumpHandler::install();
    StartupHooks hooks;
    hooks.framesShown = [](int) {
        std::puts("shown");
        std::fflush(stdout);
        FrameManager::instance()->frame(0)->close();
    };
    return applicationMain(argc, argv, hooks);
}
