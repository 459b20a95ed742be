#pragma once

#include "Action.h"

class BaseControllerTool;
class Form;

// A checkable command that switches a tool of a form on and off. Its check
// mark follows the tool, whoever activates or deactivates it.
class ToolAction : public Action
{
    Q_OBJECT

public:
    // When the form paints itself, the action leaves the tool's painters to the form's own code.
    ToolAction(BaseControllerTool *tool, Form *form, bool formPaintsItself = false);
    ~ToolAction() override;

    BaseControllerTool *tool() const { return m_tool; }
    Form *form() const { return m_form; }

    // Tool commands are not cloned.
    Action *clone() const override;
    void createSubActions() override;
    bool hasMenu() const override;
    QString toString() const override;

public slots:
    void perform(bool checked) override;
    void onToolActivated(BaseControllerTool *tool);
    void onToolDeactivated(BaseControllerTool *tool);

private:
    BaseControllerTool *m_tool = nullptr;
    Form *m_form = nullptr;
    bool m_formPaintsItself = false;
};
