/*
 * Holds the file path given at construction, which no setter changes, and names its type.
 */
#include "DicomTagEditorFormObject.h"

DicomTagEditorFormObject::DicomTagEditorFormObject(const QString &filePath)
    : m_filePath(filePath)
{
}

DicomTagEditorFormObject::~DicomTagEditorFormObject() = default;

QString DicomTagEditorFormObject::typeName() const
{
    return QStringLiteral("Dicom_Tag_Editor_Form_Object");
}
