#pragma once

#include "DicomFrameRef.h"
#include "StudyFormObject.h"

// One image (object and frame) of a series handed to an image viewer.
class DcmImageFormObject : public StudyFormObject
{
    Q_OBJECT

public:
    DcmImageFormObject();
    ~DcmImageFormObject() override;

    DicomFrameRef imageIdx() const { return m_imageIdx; }
    void setImageIdx(const DicomFrameRef &image) { m_imageIdx = image; }

    QString typeName() const override;
    QString toString() const override;
    // The object meant is the image's object; setting it starts at frame 0.
    void setObjectIdx(const QString &uid) override;
    QString objectIdx() const override;

private:
    DicomFrameRef m_imageIdx{QString(), 0};
};
