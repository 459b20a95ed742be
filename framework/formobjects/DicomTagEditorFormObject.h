#pragma once

#include "BaseFormObject.h"

// A DICOM file handed to the tag editor.
class DicomTagEditorFormObject : public BaseFormObject
{
    Q_OBJECT

public:
    explicit DicomTagEditorFormObject(const QString &filePath);
    ~DicomTagEditorFormObject() override;

    QString filePath() const { return m_filePath; }
    QString typeName() const override;

private:
    QString m_filePath;
};
