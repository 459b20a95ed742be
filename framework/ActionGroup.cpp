/*
 * Keeps the group's separator marks and its ways of checking actions. A mark names the action it
 * follows, so it stays right when more actions are appended. Modes 0 and 2 rest on QActionGroup's
 * own exclusivity being on or off, while mode 1 turns it off and does the unchecking in a slot on
 * triggered.
 */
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

void ActionGroup::takeActionsOf(QActionGroup *source)
{
    if (!source || source == this)
        return;
    const auto *marked = qobject_cast<ActionGroup *>(source);
    const QList<SeparatorMark> marks = marked ? marked->separators() : QList<SeparatorMark>();
    auto markedAfter = [&marks](const QAction *action) {
        for (const SeparatorMark &mark : marks)
            if (mark.after == action)
                return true;
        return false;
    };
    if (markedAfter(nullptr))
        addSeparator();
    // A copy of the list, since addAction takes each action out of the source while the loop runs.
    const QList<QAction *> moved = source->actions();
    for (QAction *action : moved) {
        if (action->parent() == source)
            action->setParent(this);
        addAction(action);
        if (markedAfter(action))
            addSeparator();
    }
    delete source;
}

void ActionGroup::setExclusiveMode(int mode)
{
    // Dropped first, so that setting mode 1 twice leaves one connection, not two.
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
    // setChecked emits toggled but not triggered, so this slot is not entered again.
    for (QAction *other : actions()) {
        if (other != action && other->isChecked())
            other->setChecked(false);
    }
}
