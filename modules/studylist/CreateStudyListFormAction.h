#pragma once

#include "CreateFormAction.h"

// The File menu's "Study list": opens a further study list form. It needs no
// form objects, so unlike the viewers' create-form actions it is always enabled.
class CreateStudyListFormAction : public CreateFormAction
{
    Q_OBJECT

public:
    explicit CreateStudyListFormAction(QObject *parent);
    ~CreateStudyListFormAction() override;

    Action *clone() const override;
    QString formType() const override;
    QString formName() const override;
    bool requiresFormObjects() const override;

protected:
    CreateStudyListFormAction(const CreateStudyListFormAction &other);
};
