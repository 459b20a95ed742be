#pragma once

#include "CreateFormAction.h"

class EndoscopyViewerForm;

// "Surface reconstruction" of the endoscopy form: opens the surface form of
// the cavity the endoscope flies in, its camera kept in step with this one;
// nothing while one such form is still linked.
class CreateEndoscopySurfaceFormAction : public CreateFormAction
{
    Q_OBJECT

public:
    CreateEndoscopySurfaceFormAction(EndoscopyViewerForm *form, QObject *parent);
    ~CreateEndoscopySurfaceFormAction() override;

    Action *clone() const override;
    QString formType() const override;
    QString formName() const override;
    bool canCreateForm(const SharedFormObjectsList &objects) const override;
    using CreateFormAction::canCreateForm;

public slots:
    void perform(bool checked) override;

protected:
    CreateEndoscopySurfaceFormAction(const CreateEndoscopySurfaceFormAction &other);

private:
    EndoscopyViewerForm *m_endoscopyForm = nullptr;
};
