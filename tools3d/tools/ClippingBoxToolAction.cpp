/*
 * Fills one drop-down menu with the tool's own actions; the form is its parent and deletes it.
 */
#include "ClippingBoxToolAction.h"

#include "ClippingBoxTool.h"
#include "Form.h"

#include <QMenu>

ClippingBoxToolAction::ClippingBoxToolAction(ClippingBoxTool *tool, Form *form)
    : ToolAction(tool, form)
{
    m_menu = new QMenu(form);
    m_menu->addActions(tool->actions());
    setMenu(m_menu);
}

ClippingBoxToolAction::~ClippingBoxToolAction() = default;
