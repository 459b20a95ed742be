#pragma once

#include "FormAction.h"

// Chooses the folder of a DICOMDIR (a CD or DVD) as the study list's source and loads it.
class OpenDicomDirAction : public FormAction
{
    Q_OBJECT

public:
    explicit OpenDicomDirAction(Form *form);
    ~OpenDicomDirAction() override;

    Action *clone() const override;
    void createSubActions() override;
    bool hasMenu() const override;

public slots:
    void perform(bool checked) override;
};
