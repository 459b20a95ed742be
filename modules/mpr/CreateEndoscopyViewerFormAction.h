/*
 * Declares an action that only names its form and can be copied through clone(), the public way to
 * the protected copy constructor.
 */
#pragma once

#include "CreateVolumeFormAction.h"

// Opens the selected series in a "Virtual endoscopy" form.
class CreateEndoscopyViewerFormAction : public CreateVolumeFormAction
{
    Q_OBJECT

public:
    explicit CreateEndoscopyViewerFormAction(QObject *parent);
    ~CreateEndoscopyViewerFormAction() override;

    Action *clone() const override;
    QString formType() const override;
    QString formName() const override;

protected:
    CreateEndoscopyViewerFormAction(const CreateEndoscopyViewerFormAction &other);
};
