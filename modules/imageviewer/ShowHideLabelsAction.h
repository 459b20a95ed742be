#pragma once

#include "FormAction.h"

// Shows and hides the text labels in the image viewer's views.
class ShowHideLabelsAction : public FormAction
{
    Q_OBJECT

public:
    explicit ShowHideLabelsAction(Form *form);
    ~ShowHideLabelsAction() override;

    bool hasMenu() const override;

public slots:
    void perform(bool checked) override;

private:
    bool m_visible = true;
};
