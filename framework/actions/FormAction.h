#pragma once

#include "Action.h"

class Form;

// A command of one form; the form is also the action's parent.
class FormAction : public Action
{
    Q_OBJECT

public:
    explicit FormAction(Form *form);
    ~FormAction() override;

    Form *form() const { return m_form; }

    // Form commands are not cloned.
    Action *clone() const override;
    void createSubActions() override;
    QString toString() const override;
    virtual QString menuTitle() const;

private:
    Form *m_form = nullptr;
};
