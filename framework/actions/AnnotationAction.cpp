/*
 * Builds a drop-down button for each tool bar or other container that asks for this action's
 * widget. The buttons share the listed actions, but each has its own menu and its own current
 * default, which follows the choices made in that menu.
 */
#include "AnnotationAction.h"

#include "CustomToolButton.h"

#include <QMenu>
#include <QToolBar>

AnnotationAction::AnnotationAction(QObject *parent, const QList<QAction *> &actions)
    : QWidgetAction(parent), m_actions(actions)
{
}

AnnotationAction::~AnnotationAction() = default;

QWidget *AnnotationAction::createWidget(QWidget *parent)
{
    auto *button = new CustomToolButton(parent);
    if (!qobject_cast<QToolBar *>(parent))
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setPopupMode(QToolButton::MenuButtonPopup);

    auto *menu = new QMenu(button);
    for (QAction *action : qAsConst(m_actions)) {
        if (action)
            menu->addAction(action);
        else
            menu->addSeparator();
    }
    button->setMenu(menu);
    // The first real action is the default until one is chosen; leading separators are passed
    // over.
    for (QAction *action : qAsConst(m_actions)) {
        if (action) {
            button->setDefaultAction(action);
            break;
        }
    }
    connect(menu, &QMenu::triggered, button, &CustomToolButton::setDefaultToolAction);
    return button;
}
