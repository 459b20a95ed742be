#pragma once

#include "TomographyImageDicomInfoTemplate.h"

// The corner texts of magnetic resonance images: the echo and repetition
// times above the patient.
class MRImageDicomInfoTemplate : public TomographyImageDicomInfoTemplate
{
    Q_OBJECT

public:
    explicit MRImageDicomInfoTemplate(QObject *parent = nullptr);

    QStringList topLeftLines(Series *series, const ImageFrameInfo &info) override;
};
