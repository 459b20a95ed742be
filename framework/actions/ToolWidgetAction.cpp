/*
 * Builds a new ToolButton for each parent that asks for one and passes the shown action's
 * triggered signal on as its own.
 */
#include "ToolWidgetAction.h"

#include "Action.h"
#include "ToolButton.h"

#include <QToolBar>

ToolWidgetAction::ToolWidgetAction(QObject *parent, QAction *action)
    : QWidgetAction(parent), m_action(action)
{
}

ToolWidgetAction::~ToolWidgetAction() = default;

QWidget *ToolWidgetAction::createWidget(QWidget *parent)
{
    auto *button = new ToolButton(parent);
    // An Action sets up the button itself; a plain QAction becomes the button's default action.
    if (auto *own = qobject_cast<Action *>(m_action))
        own->setupToolButton(button);
    else if (m_action)
        button->setDefaultAction(m_action);
    if (!qobject_cast<QToolBar *>(parent))
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // One relay however many tool bars show the action.
    if (m_action)
        connect(m_action, &QAction::triggered, this, &QAction::triggered, Qt::UniqueConnection);
    return button;
}
