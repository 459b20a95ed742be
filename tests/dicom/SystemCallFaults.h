#pragma once

#include <sys/types.h>

// fsync and ftruncate of one file failing as a failing disk or a network
// file system makes them fail. Linked into a program, these replace the C
// library's two calls for the whole program and pass every other call on.
namespace SystemCallFaults {

struct Plan
{
    dev_t device = 0;
    ino_t inode = 0;
    // fsyncs of the file that succeed before one reports EIO.
    int syncsBeforeFailure = 0;
    // After that failure, ftruncate of the file reports success and does
    // nothing, as a file system that loses the call would.
    bool truncatesLostAfterFailure = false;
    // Runs as the failure comes, for what else befalls the disk then (another
    // program filling it).
    void (*onFailure)() = nullptr;
};

void arm(const Plan &plan);
void disarm();
// Whether the planned failure came.
bool failed();

} // namespace SystemCallFaults
