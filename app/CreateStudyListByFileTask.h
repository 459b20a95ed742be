#pragma once

#include "InitializationTask.h"

#include <QString>

class StudyCollection;

// Loads the start file's DICOMDIR (mode 1) or XML study index (mode 2) into
// the collection of the current pass of the start-up loop.
class CreateStudyListByFileTask : public InitializationTask
{
public:
    // The collection is not owned. A DICOMDIR's records outside its
    // hierarchy are counted into skippedRecords when given.
    CreateStudyListByFileTask(StudyCollection *collection, const QString &path, int mode,
                              int *skippedRecords = nullptr);
    ~CreateStudyListByFileTask() override;

    bool execute() override;

private:
    StudyCollection *m_collection = nullptr;
    QString m_path;
    int m_mode = 0;
    int *m_skippedRecords = nullptr;
};
