#include "ActionGroup.h"

#include <QAction>

ActionGroup::ActionGroup(QObject *parent)
    : QActionGroup(parent)
{
    setExclusive(true);
}

ActionGroup::~ActionGroup() = default;

void ActionGroup::addSeparator()
{
    const QList<QAction *> all = actions();
    m_separators.append(SeparatorMark{all.isEmpty() ? nullptr : all.last()});
}

void ActionGroup::setExclusiveMode(int mode)
{
    disconnect(this, &QActionGroup::triggered, this, &ActionGroup::onActionTriggered);
    switch (mode) {
    case 0:
        setExclusive(true);
        break;
    case 1:
        setExclusive(false);
        connect(this, &QActionGroup::triggered, this, &ActionGroup::onActionTriggered);
        break;
    default:
        setExclusive(false);
        break;
    }
    m_exclusiveMode = mode;
}

void ActionGroup::onActionTriggered(QAction *action)
{
    if (!action)
        return;
    if (!action->isChecked()) {
        emit allExclusiveUnchecked();
        return;
    }
    for (QAction *other : actions()) {
        if (other != action && other->isChecked())
            other->setChecked(false);
    }
}
