/*
 * Filters what a menu choice may do to the button: anything but a ToolAction leaves the present
 * default standing.
 */
#include "CustomToolButton.h"

#include "ToolAction.h"

CustomToolButton::CustomToolButton(QWidget *parent)
    : QToolButton(parent)
{
}

CustomToolButton::~CustomToolButton() = default;

void CustomToolButton::setDefaultToolAction(QAction *action)
{
    if (qobject_cast<ToolAction *>(action))
        setDefaultAction(action);
}
