#pragma once

#include "InitializationTask.h"

#include <QString>

class StudyCollection;

// Loads the start file's DICOMDIR (mode 1) or XML study index (mode 2) into
// the collection of the current pass of the start-up loop.
class CreateStudyListByFileTask : public InitializationTask
{
public:
    // The collection is not owned.
    CreateStudyListByFileTask(StudyCollection *collection, const QString &path, int mode);
    ~CreateStudyListByFileTask() override;

    bool execute() override;

private:
    StudyCollection *m_collection = nullptr;
    QString m_path;
    int m_mode = 0;
};
