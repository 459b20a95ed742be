#pragma once

#include "FormAction.h"

// Shows or hides the study list's search panel; hidden, every study is listed.
class ShowHideAdvancedSearchPanelAction : public FormAction
{
    Q_OBJECT

public:
    explicit ShowHideAdvancedSearchPanelAction(Form *form);
    ~ShowHideAdvancedSearchPanelAction() override;

    Action *clone() const override;
    void createSubActions() override;
    bool hasMenu() const override;

public slots:
    void perform(bool checked) override;
};
