#pragma once

#include "StudyFormObject.h"

// A waveform series handed to the ECG viewer.
class EcgFormObject : public StudyFormObject
{
    Q_OBJECT

public:
    EcgFormObject();
    ~EcgFormObject() override;

    QString typeName() const override;
};
