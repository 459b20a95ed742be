#pragma once

#include "CreateFormAction.h"

// Opens an image viewer for the series that a list of form objects names.
class CreateImageViewerFormAction : public CreateFormAction
{
    Q_OBJECT

public:
    explicit CreateImageViewerFormAction(QObject *parent);
    ~CreateImageViewerFormAction() override;

    Action *clone() const override;
    QString formType() const override;
    QString formName() const override;
    // Also needs the first study object of the list to name a series of its study.
    bool canCreateForm(const SharedFormObjectsList &objects) const override;
    using CreateFormAction::canCreateForm;

protected:
    CreateImageViewerFormAction(const CreateImageViewerFormAction &other);
};
