#pragma once

#include "InitializationTask.h"

// Prepares the device programs of every enabled device that has them, once
// per process: each program is loaded from its cache file or compiled and
// cached. A device is disabled in the settings while its programs are
// prepared, so a driver that crashes the process is skipped at the next
// start, and stays disabled when a program cannot be built.
class DeviceProgramsInitializationTask : public InitializationTask
{
    Q_OBJECT

public:
    // Always true: a failure costs only the device concerned.
    bool execute() override;

    // Set once the task has run; the module then makes no other.
    static bool programsInitialized();
    static void setProgramsInitialized(bool initialized);
    // Whether some device has programs to prepare.
    static bool anyDeviceHasPrograms();

private:
    // True when every program of the device is ready.
    bool prepareDevice(int device);
};
