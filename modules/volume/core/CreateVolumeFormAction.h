#pragma once

#include "CreateFormAction.h"

// The common base of the commands that open a series in a 3-D form: decides
// whether the selected objects can become a volume at all. Subclasses give
// the form type, the name and the cloning.
class CreateVolumeFormAction : public CreateFormAction
{
    Q_OBJECT

public:
    explicit CreateVolumeFormAction(QObject *parent);
    ~CreateVolumeFormAction() override;

    Action *clone() const override;
    QString formType() const override;
    QString formName() const override;
    bool canCreateForm(const SharedFormObjectsList &objects) const override;
    using CreateFormAction::canCreateForm;

protected:
    CreateVolumeFormAction(const CreateVolumeFormAction &other);
};
