/*
 * Links the live scopes of a thread into a list, innermost first, whose head is thread-local. Each
 * scope must end on the thread that made it, in reverse order of making, because the destructor
 * simply puts back the head it found.
 */
#include "ReadStopScope.h"

#include <atomic>
#include <utility>

namespace {

thread_local ReadStopScope *t_innermostReadStop = nullptr;
std::atomic<ReadStopScope::LookObserver> s_readStopLookObserver{nullptr};

} // namespace

ReadStopScope::ReadStopScope(std::function<bool()> stopped) : m_stopped(std::move(stopped)), m_outer(t_innermostReadStop)
{
    t_innermostReadStop = this;
}

ReadStopScope::~ReadStopScope()
{
    t_innermostReadStop = m_outer;
}

bool ReadStopScope::active()
{
    return t_innermostReadStop != nullptr;
}

bool ReadStopScope::requested()
{
    for (const ReadStopScope *scope = t_innermostReadStop; scope; scope = scope->m_outer) {
        // A scope with an empty function never asks for a stop, though active() still counts it.
        if (scope->m_stopped && scope->m_stopped())
            return true;
    }
    return false;
}

void ReadStopScope::setLookObserver(LookObserver observer)
{
    s_readStopLookObserver.store(observer, std::memory_order_release);
}

void ReadStopScope::noteLook()
{
    // Loaded once, so the pointer tested is the one called even if another thread clears it
    // meanwhile.
    if (const LookObserver observer = s_readStopLookObserver.load(std::memory_order_acquire))
        observer();
}
