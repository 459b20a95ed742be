/*
 * Declares the action that checks whether one study object's series can be fused and opens the
 * fusion form for it.
 */
#pragma once

#include "CreateFormAction.h"

// "Series fusion": opens the fusion viewer for one grey image series.
class CreateFusionViewerFormAction : public CreateFormAction
{
    Q_OBJECT

public:
    explicit CreateFusionViewerFormAction(QObject *parent);
    ~CreateFusionViewerFormAction() override;

    Action *clone() const override;
    QString formType() const override;
    QString formName() const override;
    // The using line below keeps the base class's other overloads visible, which this override
    // would hide.
    bool canCreateForm(const SharedFormObjectsList &objects) const override;
    using CreateFormAction::canCreateForm;

protected:
    CreateFusionViewerFormAction(const CreateFusionViewerFormAction &other);
    void perform(bool checked) override;
};
