#pragma once

#include "BaseFormObject.h"

#include <QSharedPointer>
#include <QString>

class Study;

// A study handed to a viewer, with the series and the object meant.
class StudyFormObject : public BaseFormObject
{
    Q_OBJECT

public:
    StudyFormObject();
    ~StudyFormObject() override;

    QSharedPointer<Study> study() const { return m_study; }
    void setStudy(const QSharedPointer<Study> &study) { m_study = study; }
    QString seriesUID() const { return m_seriesUID; }
    void setSeriesUID(const QString &uid) { m_seriesUID = uid; }
    // Free text from the producing form, shown by the viewer.
    QString sourceInfo() const { return m_sourceInfo; }
    void setSourceInfo(const QString &info) { m_sourceInfo = info; }

    QString typeName() const override;
    // Own name first, then "STUDY_FORM_OBJECT" unless that is the own name.
    QStringList typeNames() const override;
    QString toString() const override;
    virtual void setObjectIdx(const QString &uid);
    virtual QString objectIdx() const;

protected:
    // The study's UID, or "0" without a study.
    QString studyText() const;

private:
    QSharedPointer<Study> m_study;
    QString m_seriesUID;
    QString m_objectIdx;
    QString m_sourceInfo;
};
