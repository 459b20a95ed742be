#pragma once

#include <QSharedPointer>
#include <QString>
#include <QVector>

class Study;

struct ExportSeriesFolder
{
    QString seriesInstanceUid;
    QString folderName;
    int number = -1;
};

struct ExportStudyFolder
{
    ~ExportStudyFolder();

    QString studyInstanceUid;
    QString folderName;
    int number = -1;
    QVector<ExportSeriesFolder *> series;
};

struct ExportPatientFolder
{
    ~ExportPatientFolder();

    QString patientId;
    QString folderName;
    int number = -1;
    bool isNew = false;
    QVector<ExportStudyFolder *> studies;
};

// The removable-media layout of an export: PAxxxxxx/STxxxxxx/SExxxxxx, each
// level numbered from 1 within its parent. Patients are told apart by
// Patient ID, studies by Study Instance UID and series by Series Instance UID.
class ExportFolderTree
{
public:
    ExportFolderTree() = default;
    ~ExportFolderTree();
    ExportFolderTree(const ExportFolderTree &) = delete;
    ExportFolderTree &operator=(const ExportFolderTree &) = delete;

    QString rootPath() const { return m_rootPath; }
    void setRootPath(const QString &path) { m_rootPath = path; }

    // Adds the folders of the study and of every series it holds; a study
    // added twice adds nothing new.
    void addStudy(const QSharedPointer<Study> &study);

    // "PA000001/ST000001/SE000002"; empty when one of the three is not here.
    QString seriesPath(const QString &patientId, const QString &studyInstanceUid,
                       const QString &seriesInstanceUid) const;
    QString studyPath(const QString &patientId, const QString &studyInstanceUid) const;

    const QVector<ExportPatientFolder *> &patients() const { return m_patients; }

private:
    QString m_rootPath;
    QVector<ExportPatientFolder *> m_patients;
};
