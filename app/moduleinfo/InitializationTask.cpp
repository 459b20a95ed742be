/*
 * Tasks are built without a QObject parent, so their holder deletes them.
 */
#include "InitializationTask.h"

InitializationTask::InitializationTask()
    : QObject(nullptr)
{
}

InitializationTask::~InitializationTask() = default;
