#pragma once

#include "FormThread.h"
#include "StudySearchCriteria.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <mutex>

class MethodController;
class Study;
class StudyCollection;

// The study list form's worker: reads a DICOMDIR or scans a folder into the
// form's collection away from the GUI thread, then hands the new studies over
// to the target thread. One object serves one operation.
class StudyListServiceThread : public FormThread
{
    Q_OBJECT

public:
    enum Operation {
        NoOperation = 0,
        ReadDicomDir = 1,
        ScanFolder = 2,
        SaveStudiesToFolder = 10
    };

    explicit StudyListServiceThread(QThread *targetThread);
    ~StudyListServiceThread() override;

    void setOperation(int operation) { m_operation = operation; }
    int operation() const { return m_operation; }
    void setSourcePath(const QString &path) { m_sourcePath = path; }
    void setStudyCollection(QSharedPointer<StudyCollection> collection) { m_studyCollection = std::move(collection); }
    void setTargetFolder(const QString &folder) { m_targetFolder = folder; }
    void setTargetName(const QString &name) { m_targetName = name; }
    void setSourceKind(int kind) { m_sourceKind = kind; }
    void setCompressFiles(bool compress) { m_compressFiles = compress; }
    // For the remote-server and local-storage sources, which this system does not have.
    void setStudy(QSharedPointer<Study> study) { m_study = std::move(study); }
    void setSeriesUids(const QStringList &uids) { m_seriesUids = uids; }
    void setSearchCriteria(const StudySearchCriteria &criteria) { m_searchCriteria = criteria; }

    // Read after the thread has finished.
    QString errorMessage() const { return m_errorMessage; }
    QSharedPointer<StudyCollection> studyCollection() const { return m_studyCollection; }
    QSharedPointer<Study> study() const { return m_study; }
    QStringList seriesUids() const { return m_seriesUids; }
    // Files of a scanned folder that became no record.
    int skippedFiles() const { return m_skippedFiles; }
    // Those of them beside which an unfinished save kept the original, each
    // as "<file>: <note naming the copy>".
    QStringList keptOriginals() const { return m_keptOriginals; }
    // Records of a read DICOMDIR that its hierarchy does not reach.
    int skippedRecords() const { return m_skippedRecords; }

    // Empties a folder, hidden entries included, without following a
    // symbolic link; the folder itself stays. Sets the error text of the
    // last entry that could not be removed and goes on.
    void removeFolderContents(const QString &folder);

signals:
    // Reaches the running operation's controller directly, in the requesting thread.
    void stoped();

protected:
    void run() override;
    void onStop() override;

private:
    void readDicomDir();
    void scanFolder();
    void loadStudyList(int operation);
    void saveStudiesToFolder();
    void copyStudiesToFolder(MethodController &controller);
    void connectController(MethodController &controller);
    void disconnectController(MethodController &controller);

    int m_operation = NoOperation;
    StudySearchCriteria m_searchCriteria;
    QString m_sourcePath;
    QSharedPointer<StudyCollection> m_studyCollection;
    QSharedPointer<Study> m_study;
    QStringList m_seriesUids;
    QString m_targetFolder;
    int m_sourceKind = 0;
    bool m_compressFiles = true;
    QString m_targetName;
    QString m_errorMessage;
    int m_skippedFiles = 0;
    QStringList m_keptOriginals;
    int m_skippedRecords = 0;
    QThread *m_targetThread = nullptr;
    // Held while stoped() is emitted and while the operation's controller is
    // disconnected, so a stop never reaches a controller that is going away.
    std::mutex m_stopMutex;
};
