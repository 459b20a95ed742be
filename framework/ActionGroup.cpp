#include "ActionGroup.h"

ActionGroup::ActionGroup(QObject *parent)
    : QActionGroup(parent)
{
    setExclusive(true);
}

ActionGroup::~ActionGroup() = default;
