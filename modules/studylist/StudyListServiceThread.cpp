#include "StudyListServiceThread.h"

#include "DicomUtils.h"
#include "Logger.h"
#include "MethodController.h"
#include "Study.h"
#include "StudyCollection.h"

StudyListServiceThread::StudyListServiceThread(QThread *targetThread)
    : m_targetThread(targetThread)
{
}

StudyListServiceThread::~StudyListServiceThread() = default;

void StudyListServiceThread::run()
{
    switch (m_operation) {
    case NoOperation:
        m_errorMessage = tr("Invalid async operation");
        return;
    case ReadDicomDir:
        readDicomDir();
        return;
    case ScanFolder:
        scanFolder();
        return;
    case SaveStudiesToFolder:
        saveStudiesToFolder();
        return;
    default:
        return;
    }
}

void StudyListServiceThread::onStop()
{
    std::lock_guard<std::mutex> lock(m_stopMutex);
    emit stoped();
}

void StudyListServiceThread::readDicomDir()
{
    loadStudyList(ReadDicomDir);
}

void StudyListServiceThread::scanFolder()
{
    loadStudyList(ScanFolder);
}

void StudyListServiceThread::loadStudyList(int operation)
{
    if (m_sourcePath.isEmpty())
        return;

    MethodController controller;
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        connect(this, &StudyListServiceThread::stoped, &controller, &MethodController::stopMethod,
                Qt::DirectConnection);
    }
    // A stop requested before the controller was connected was not relayed;
    // the flag is raised under the base lock only after onStop() has run.
    if (isStopped())
        controller.stopMethod();
    connect(&controller, &MethodController::reportTotalCount, this, &FormThread::reportTotalCount);
    connect(&controller, &MethodController::reportCurrentStep, this, &FormThread::reportCurrentStep);
    connect(&controller, &MethodController::reportProgressMessage, this, &FormThread::reportProgressMessage);

    if (!m_studyCollection) {
        m_errorMessage = tr("Invalid thread parameters");
    } else {
        // What a source that is unreadable, empty or stopped early yields is
        // simply what the collection holds afterwards.
        if (operation == ReadDicomDir)
            DicomUtils::createStudyListByDicomDir(m_sourcePath, m_studyCollection.data(), &controller);
        else
            DicomUtils::createStudyListByFolder(m_sourcePath, m_studyCollection.data(), &controller,
                                                &m_skippedFiles);
        // The studies were made in this thread; the form's models and the
        // viewers use them after it has ended.
        if (m_targetThread)
            m_studyCollection->moveAllToThread(m_targetThread);
    }

    std::lock_guard<std::mutex> lock(m_stopMutex);
    disconnect(this, &StudyListServiceThread::stoped, &controller, &MethodController::stopMethod);
}

void StudyListServiceThread::saveStudiesToFolder()
{
    if (!m_studyCollection) {
        m_errorMessage = tr("Invalid thread parameters");
        return;
    }
    // Saving to a folder is not part of this build; say so rather than report
    // a save that never happened as done.
    Logger::error() << "StudyListServiceThread::saveStudiesToFolder() - saving studies is not available";
    m_errorMessage = tr("Invalid async operation");
}
