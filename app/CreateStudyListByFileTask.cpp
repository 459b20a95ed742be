/*
 * Runs the study list loader that the mode selects on the stored path and collection, and passes
 * its result on as the task's own. Progress travels through a controller that lives just as long
 * as the call.
 */
#include "CreateStudyListByFileTask.h"

#include "DicomDirReader.h"
#include "DicomXmlIndexReader.h"
#include "MethodController.h"
#include "StartConfig.h"

CreateStudyListByFileTask::CreateStudyListByFileTask(StudyCollection *collection, const QString &path, int mode,
                                                     int *skippedRecords)
    : m_collection(collection), m_path(path), m_mode(mode), m_skippedRecords(skippedRecords)
{
}

CreateStudyListByFileTask::~CreateStudyListByFileTask() = default;

bool CreateStudyListByFileTask::execute()
{
    // The dialog listens to the task; the loader's progress reaches it through
    // the task's own signals. Progress messages are not shown there.
    MethodController controller;
    // Signal to signal, so a loader's report reaches the dialog's slots directly; both connections
    // end with the controller when execute returns.
    connect(&controller, &MethodController::reportTotalCount, this, &InitializationTask::reportTotalCount);
    connect(&controller, &MethodController::reportCurrentStep, this, &InitializationTask::reportCurrentStep);

    switch (m_mode) {
    case StartConfig::XmlIndexSource:
        return DicomUtils::createStudyListByXml(m_path, m_collection, &controller);
    case StartConfig::DicomDirSource:
        return DicomUtils::createStudyListByDicomDir(m_path, m_collection, &controller, m_skippedRecords);
    // Any other mode fails the task, and runTasks then stops before the tasks behind it.
    default:
        return false;
    }
}
