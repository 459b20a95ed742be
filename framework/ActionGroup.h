#pragma once

#include <QActionGroup>

// A group of actions of a form or module; checkable actions of one group
// exclude each other unless another mode is chosen.
class ActionGroup : public QActionGroup
{
    Q_OBJECT

public:
    explicit ActionGroup(QObject *parent);
    ~ActionGroup() override;
};
