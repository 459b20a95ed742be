/*
 * Implements the study form object that the image and ECG objects build on; they replace
 * typeName() but still answer to the study name through typeNames().
 */
#include "StudyFormObject.h"

#include "Study.h"

namespace {

const char *const kStudyTypeName = "STUDY_FORM_OBJECT";

} // namespace

StudyFormObject::StudyFormObject() = default;

StudyFormObject::~StudyFormObject() = default;

QString StudyFormObject::typeName() const
{
    return QLatin1String(kStudyTypeName);
}

QStringList StudyFormObject::typeNames() const
{
    QStringList names = BaseFormObject::typeNames();
    // An ECG object's list starts with ECG_FORM_OBJECT, so the study name is added; a plain study
    // object's list already starts with it and would hold it twice.
    if (names.first() != QLatin1String(kStudyTypeName))
        names.append(QLatin1String(kStudyTypeName));
    return names;
}

QString StudyFormObject::studyText() const
{
    return m_study ? m_study->studyInstanceUid() : QStringLiteral("0");
}

QString StudyFormObject::toString() const
{
    return QStringLiteral("(%1;m_objectIdx=%2;m_seriesUID=%3;m_study=%4)")
        .arg(BaseFormObject::toString(), m_objectIdx, m_seriesUID, studyText());
}

void StudyFormObject::setObjectIdx(const QString &uid)
{
    m_objectIdx = uid;
}

QString StudyFormObject::objectIdx() const
{
    return m_objectIdx;
}
