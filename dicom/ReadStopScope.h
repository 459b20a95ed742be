#pragma once

#include <functional>

// A read its reader no longer wants. While a scope lives on a thread, every
// bounded read that thread makes asks it as the parse goes (every 1 024
// elements) and, once it answers true, stalls as past a budget and fails
// with StackBound::stoppedCondition(): a loader that is stopped leaves a
// long header where it is instead of parsing it to the end. Scopes nest;
// any of them stops the read.
class ReadStopScope
{
public:
    explicit ReadStopScope(std::function<bool()> stopped);
    ~ReadStopScope();
    ReadStopScope(const ReadStopScope &) = delete;
    ReadStopScope &operator=(const ReadStopScope &) = delete;

    // Whether a scope lives on this thread; whether one of them asks for a stop.
    static bool active();
    static bool requested();

    // For tests: called on the reading thread each time a read looks for a
    // stop, before it asks. Null switches it off.
    using LookObserver = void (*)();
    static void setLookObserver(LookObserver observer);
    static void noteLook();

private:
    std::function<bool()> m_stopped;
    ReadStopScope *m_outer;
};
