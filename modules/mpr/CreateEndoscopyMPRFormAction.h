#pragma once

#include "CreateVolumeFormAction.h"

class EndoscopyViewerForm;

// "MPR reconstruction" of the endoscopy form: opens the form's series in an
// MPR form whose sections then follow the endoscope; nothing while one such
// form is still linked.
class CreateEndoscopyMPRFormAction : public CreateVolumeFormAction
{
    Q_OBJECT

public:
    CreateEndoscopyMPRFormAction(EndoscopyViewerForm *form, QObject *parent);
    ~CreateEndoscopyMPRFormAction() override;

    Action *clone() const override;
    QString formType() const override;
    QString formName() const override;
    bool canCreateForm(const SharedFormObjectsList &objects) const override;
    using CreateFormAction::canCreateForm;

public slots:
    void perform(bool checked) override;

protected:
    CreateEndoscopyMPRFormAction(const CreateEndoscopyMPRFormAction &other);

private:
    EndoscopyViewerForm *m_endoscopyForm = nullptr;
};
