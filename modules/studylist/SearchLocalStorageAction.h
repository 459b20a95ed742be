#pragma once

#include "FormAction.h"

// The local study storage as the study list's source. No module of this system
// offers that source, so the study list never creates this action.
class SearchLocalStorageAction : public FormAction
{
    Q_OBJECT

public:
    explicit SearchLocalStorageAction(Form *form);
    ~SearchLocalStorageAction() override;

    Action *clone() const override;
    void createSubActions() override;
    bool hasMenu() const override;

public slots:
    void perform(bool checked) override;
};
