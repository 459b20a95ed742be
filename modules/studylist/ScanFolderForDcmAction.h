#pragma once

#include "FormAction.h"

// Chooses a folder whose DICOM files, at any depth, become the study list's source.
class ScanFolderForDcmAction : public FormAction
{
    Q_OBJECT

public:
    explicit ScanFolderForDcmAction(Form *form);
    ~ScanFolderForDcmAction() override;

    Action *clone() const override;
    void createSubActions() override;
    bool hasMenu() const override;

public slots:
    void perform(bool checked) override;
};
