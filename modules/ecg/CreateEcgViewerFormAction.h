#pragma once

#include "CreateFormAction.h"

// Opens an ECG viewer for one available waveform series of an ECG or EPS study.
class CreateEcgViewerFormAction : public CreateFormAction
{
    Q_OBJECT

public:
    explicit CreateEcgViewerFormAction(QObject *parent);
    ~CreateEcgViewerFormAction() override;

    Action *clone() const override;
    QString formType() const override;
    QString formName() const override;
    bool canCreateForm(const SharedFormObjectsList &objects) const override;
    using CreateFormAction::canCreateForm;

protected:
    CreateEcgViewerFormAction(const CreateEcgViewerFormAction &other);
};
