#pragma once

#include "CreateVolumeFormAction.h"

// "MPR reconstruction": opens the selected series in the MPR form.
class CreateMPRViewerFormAction : public CreateVolumeFormAction
{
    Q_OBJECT

public:
    explicit CreateMPRViewerFormAction(QObject *parent);
    CreateMPRViewerFormAction(const CreateMPRViewerFormAction &other);
    ~CreateMPRViewerFormAction() override;

    Action *clone() const override;
    QString formType() const override;
    QString formName() const override;
};
