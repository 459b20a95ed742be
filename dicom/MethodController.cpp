/*
 * Carries progress out of a running operation as signals, and a stop request into it through an
 * atomic flag that nothing here clears again.
 */
#include "MethodController.h"

MethodController::MethodController(QObject *parent)
    : QObject(parent)
{
}

bool MethodController::isStopped() const
{
    return m_stop.load(std::memory_order_acquire) > 0;
}

void MethodController::setStepOffset(int offset)
{
    m_stepOffset.store(offset, std::memory_order_relaxed);
}

int MethodController::stepOffset() const
{
    return m_stepOffset.load(std::memory_order_relaxed);
}

void MethodController::notifyCurrentStep(int step)
{
    // With an offset of 10, step 3 goes out as 13.
    emit reportCurrentStep(step + stepOffset());
}

void MethodController::notifyProgressMessage(const QString &message)
{
    emit reportProgressMessage(message);
}

void MethodController::notifyTotalCount(int count, const QString &message)
{
    emit reportTotalCount(count, message);
}

void MethodController::stopMethod()
{
    // Release pairs with the acquire in isStopped().
    m_stop.store(1, std::memory_order_release);
}
