#pragma once

#include <QActionGroup>
#include <QList>

class QAction;

// A group of actions of a form or module, with separator marks for the menus
// and tool bars built from it. Mode 0: checkable actions exclude each other;
// mode 1: at most one is checked, and all may be unchecked; mode 2: independent.
class ActionGroup : public QActionGroup
{
    Q_OBJECT

public:
    // The action after which a separator stands; null for one before the first action.
    struct SeparatorMark
    {
        QAction *after = nullptr;
    };

    explicit ActionGroup(QObject *parent);
    ~ActionGroup() override;

    int exclusiveMode() const { return m_exclusiveMode; }
    void setExclusiveMode(int mode);
    QList<SeparatorMark> separators() const { return m_separators; }

    // Marks a separator after the group's current last action.
    virtual void addSeparator();
    // Moves the source's actions to the end of this group, with the separators
    // the source marked between them, and deletes the emptied source. Actions
    // the source parented are re-parented here so they outlive it.
    void takeActionsOf(QActionGroup *source);

signals:
    void allExclusiveUnchecked();

public slots:
    void onActionTriggered(QAction *action);

private:
    QList<SeparatorMark> m_separators;
    int m_exclusiveMode = 0;
};
