#include "Action.h"

#include <QMenu>
#include <QToolButton>

Action::Action(QObject *parent)
    : QAction(parent)
{
    connect(this, &QAction::triggered, this, &Action::perform);
}

Action::Action(const Action &other)
    : QAction(nullptr)
{
    // Made with a group as its parent, a Qt 5 action joins that group: a clone
    // would then be listed, menu-built and cloned again as one of the group's
    // own commands. It takes the parent only.
    setParent(other.parent());
    connect(this, &QAction::triggered, this, &Action::perform);
}

Action::~Action()
{
    delete m_subMenu;
    for (Action *action : qAsConst(m_subActions))
        delete action;
}

void Action::setupToolButton(QToolButton *button)
{
    button->setDefaultAction(this);
    if (!hasMenu())
        return;
    ensureSubActions();
    if (m_subActions.isEmpty())
        return;
    button->setPopupMode(QToolButton::MenuButtonPopup);
    button->setMenu(subMenu());
}

void Action::setEnabled(bool enabled)
{
    for (Action *action : qAsConst(m_subActions)) {
        if (action)
            action->setEnabled(enabled);
    }
    QAction::setEnabled(enabled);
}

QMenu *Action::subMenu()
{
    if (m_subMenu)
        return m_subMenu;
    if (m_subActions.isEmpty())
        ensureSubActions();
    m_subMenu = new QMenu;
    for (Action *action : qAsConst(m_subActions)) {
        if (action)
            m_subMenu->addAction(action);
        else
            m_subMenu->addSeparator();
    }
    m_subMenu->setDefaultAction(this);
    return m_subMenu;
}

void Action::ensureSubActions()
{
    if (m_subActions.isEmpty())
        createSubActions();
}

QString Action::toString() const
{
    return QStringLiteral("(%1)").arg(QString::fromLatin1(metaObject()->className()));
}
