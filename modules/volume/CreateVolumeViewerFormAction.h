/*
 * Specialises the type, name and cloning of CreateVolumeFormAction and leaves the rest to that
 * base.
 */
#pragma once

#include "CreateVolumeFormAction.h"

// Opens the selected series in a "Volume reconstruction" form.
class CreateVolumeViewerFormAction : public CreateVolumeFormAction
{
    Q_OBJECT

public:
    explicit CreateVolumeViewerFormAction(QObject *parent);
    ~CreateVolumeViewerFormAction() override;

    Action *clone() const override;
    QString formType() const override;
    QString formName() const override;

protected:
    // Protected, so that outside code copies an action through clone().
    CreateVolumeViewerFormAction(const CreateVolumeViewerFormAction &other);
};
