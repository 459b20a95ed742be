/*
 * Keeps a checkable action and a form's tool in step in both directions. A change of the check
 * mark runs perform(), which makes the tool the form's active one or sets it Inactive. The tool's
 * own signals come back through the two slots, which update the form first and then flip the check
 * mark if it disagrees. Once mark and tool agree, the isChecked() tests end the round trip.
 */
#include "ToolAction.h"

#include "BaseControllerTool.h"
#include "Form.h"

ToolAction::ToolAction(BaseControllerTool *tool, Form *form, bool formPaintsItself)
    : Action(form), m_tool(tool), m_form(form), m_formPaintsItself(formPaintsItself)
{
    if (tool) {
        setIcon(tool->icon());
        setText(tool->name());
        const QKeySequence key = tool->shortcut();
        QString tip = tool->name();
        if (!key.isEmpty())
            tip += QStringLiteral(" (%1)").arg(key.toString(QKeySequence::NativeText));
        setToolTip(tip);
        setShortcut(key);
    }
    setCheckable(true);
    // The check mark is the state: whatever changes it switches the tool.
    disconnect(this, &QAction::triggered, this, &Action::perform);
    connect(this, &QAction::toggled, this, &Action::perform);
    if (tool) {
        connect(tool, &BaseControllerTool::activated, this, &ToolAction::onToolActivated);
        connect(tool, &BaseControllerTool::deactivated, this, &ToolAction::onToolDeactivated);
    }
}

ToolAction::~ToolAction() = default;

Action *ToolAction::clone() const
{
    return nullptr;
}

void ToolAction::createSubActions()
{
}

bool ToolAction::hasMenu() const
{
    return false;
}

QString ToolAction::toString() const
{
    return QStringLiteral("(%1;%2)")
        .arg(QString::fromLatin1(metaObject()->className()),
             m_tool ? m_tool->toString() : QStringLiteral("0x0"));
}

void ToolAction::perform(bool checked)
{
    if (!m_tool || !m_form)
        return;
    if (checked)
        m_form->setActiveTool(m_tool);
    else
        m_tool->setState(BaseControllerTool::Inactive);
}

void ToolAction::onToolActivated(BaseControllerTool *tool)
{
    if (tool != m_tool || !m_form)
        return;
    m_form->setActiveTool(m_tool);
    if (!m_formPaintsItself)
        m_form->onToolActivated(m_tool);
    // trigger() flips the mark and so runs perform(true), which hands the same tool to the form
    // again. With the mark already set it must not run, as it would clear the mark and switch the
    // tool off.
    if (!isChecked())
        trigger();
}

void ToolAction::onToolDeactivated(BaseControllerTool *tool)
{
    if (tool != m_tool || !m_form)
        return;
    if (!m_formPaintsItself)
        m_form->onToolDeactivated(m_tool);
    m_form->deactivateTool(m_tool);
    if (isChecked())
        trigger();
}
