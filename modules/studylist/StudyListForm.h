#pragma once

#include "Form.h"

#include <QSharedPointer>
#include <QString>

class QAction;
class QLabel;
class QStatusBar;
class StudyCollection;

// The study list of one data source. For now it holds the source and the
// collection and reports the number of studies; the tables, thumbnails and
// data-source actions come with the study list module.
class StudyListForm : public Form
{
    Q_OBJECT

public:
    explicit StudyListForm(int frameIndex = -1, QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~StudyListForm() override;

    // The form takes no objects.
    void setFormObjects(const SharedFormObjectsList &objects) override;
    QString formType() const override;

    // 0 none, 1 DICOMDIR on CD/DVD, 2 folder scan, 3 remote server, 4 local storage.
    void setSourceType(int type);
    int sourceType() const { return m_sourceType; }
    void setSourcePath(const QString &path);
    QString sourcePath() const { return m_sourcePath; }

    // Takes ownership of the collection.
    void setStudyCollection(StudyCollection *collection);
    QSharedPointer<StudyCollection> studyCollection() const { return m_studyCollection; }

    // Selects the first study row and reports the row count in the status line.
    void selectFirstRow();
    int selectedRow() const { return m_selectedRow; }
    QString statusText() const;

    void checkDicomDirSourceAction();
    QAction *openDicomDirAction() const { return m_openDicomDirAction; }

private:
    QStatusBar *m_statusBar = nullptr;
    QLabel *m_statusLabel = nullptr;
    QSharedPointer<StudyCollection> m_studyCollection;
    QString m_sourcePath;
    int m_sourceType = 0;
    int m_selectedRow = -1;
    QAction *m_openDicomDirAction = nullptr;
};
