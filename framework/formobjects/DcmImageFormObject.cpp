/*
 * Keeps the object UID inside m_imageIdx, redirecting the inherited setter and getter there.
 */
#include "DcmImageFormObject.h"

DcmImageFormObject::DcmImageFormObject() = default;

DcmImageFormObject::~DcmImageFormObject() = default;

QString DcmImageFormObject::typeName() const
{
    return QStringLiteral("DCM_IMAGE_FORM_OBJECT");
}

QString DcmImageFormObject::toString() const
{
    // Builds on BaseFormObject's text, not StudyFormObject's, whose m_objectIdx the overrides here
    // leave unfilled.
    return QStringLiteral("(%1;m_imageIdx=%2;m_seriesUID=%3;m_study=%4)")
        .arg(BaseFormObject::toString(), m_imageIdx.toString(), seriesUID(), studyText());
}

void DcmImageFormObject::setObjectIdx(const QString &uid)
{
    m_imageIdx = DicomFrameRef(uid, 0);
}

QString DcmImageFormObject::objectIdx() const
{
    return m_imageIdx.objectUid();
}
