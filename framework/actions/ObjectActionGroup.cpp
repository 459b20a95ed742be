/*
 * Keeps one action group per object type and switches the groups as the selected objects change.
 * Groups added for the same type are merged into the first, and the merged group is owned here
 * until the destructor deletes it.
 */
#include "ObjectActionGroup.h"

#include "Action.h"
#include "ActionGroup.h"
#include "CreateFormAction.h"

#include <QActionGroup>

namespace {

void enableGroup(QActionGroup *group, bool enabled)
{
    for (QAction *action : group->actions()) {
        // QAction::setEnabled is not virtual, so the cast is needed to reach Action's version,
        // which also switches the sub-actions.
        if (auto *own = qobject_cast<Action *>(action))
            own->setEnabled(enabled);
        else
            action->setEnabled(enabled);
    }
    group->setEnabled(enabled);
}

} // namespace

ObjectActionGroup::ObjectActionGroup(QObject *parent)
    : QObject(parent)
{
}

ObjectActionGroup::~ObjectActionGroup()
{
    qDeleteAll(m_groups);
}

void ObjectActionGroup::addGroup(const QString &objectType, QActionGroup *group)
{
    if (!group)
        return;
    QActionGroup *existing = m_groups.value(objectType);
    if (!existing) {
        m_groups.insert(objectType, group);
        return;
    }
    if (existing == group)
        return;
    if (auto *marked = qobject_cast<ActionGroup *>(existing)) {
        marked->takeActionsOf(group);
        return;
    }
    // actions() returns a copy of the list, so the loop is not upset when addAction() takes each
    // action out of its old group.
    for (QAction *action : group->actions()) {
        // Actions the old group parents would die with it.
        if (action->parent() == group)
            action->setParent(existing);
        existing->addAction(action);
    }
    delete group;
}

QActionGroup *ObjectActionGroup::group(const QString &objectType) const
{
    return m_groups.value(objectType);
}

void ObjectActionGroup::setFormObjects(const QStringList &objectTypes, const SharedFormObjectsList &objects)
{
    for (auto it = m_groups.constBegin(); it != m_groups.constEnd(); ++it) {
        QActionGroup *group = it.value();
        if (!objectTypes.contains(it.key())) {
            enableGroup(group, false);
            continue;
        }
        // Enabling comes before the objects are handed over: a CreateFormAction that cannot use
        // them then disables itself, and the reverse order would enable it again.
        enableGroup(group, !objects.isEmpty());
        for (QAction *action : group->actions()) {
            if (auto *create = qobject_cast<CreateFormAction *>(action))
                create->setFormObjects(objects);
        }
    }
}
