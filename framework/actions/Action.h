#pragma once

#include <QAction>
#include <QList>
#include <QString>

class QMenu;
class QToolButton;

// A command of the menus and tool bars: a QAction with optional sub-actions
// shown as a drop-down, cloning, a debug text and a virtual perform() that
// runs when the action is triggered.
class Action : public QAction
{
    Q_OBJECT

public:
    explicit Action(QObject *parent);
    ~Action() override;

    // The sub-actions; a null entry stands for a separator.
    QList<Action *> subActions() const { return m_subActions; }
    // The action becomes the button's default; with a menu, the sub-actions drop down from it.
    void setupToolButton(QToolButton *button);

    virtual Action *clone() const = 0;
    // Sub-actions first, then the action itself.
    virtual void setEnabled(bool enabled);
    // Built on first use from the sub-actions.
    virtual QMenu *subMenu();
    virtual void ensureSubActions();
    virtual void createSubActions() = 0;
    virtual bool hasMenu() const = 0;
    virtual QString toString() const;

public slots:
    virtual void perform(bool checked) = 0;

protected:
    // For clone(): a new action with the copied action's parent, outside any
    // action group; nothing else is copied.
    Action(const Action &other);

    void appendSubAction(Action *action) { m_subActions.append(action); }
    QMenu *existingSubMenu() const { return m_subMenu; }

private:
    QList<Action *> m_subActions;
    QMenu *m_subMenu = nullptr;
};
