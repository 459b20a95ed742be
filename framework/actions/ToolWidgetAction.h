#pragma once

#include <QWidgetAction>

// Shows one action in a form's tool bar as a ToolButton, with the action's
// drop-down when it has one.
class ToolWidgetAction : public QWidgetAction
{
    Q_OBJECT

public:
    ToolWidgetAction(QObject *parent, QAction *action);
    ~ToolWidgetAction() override;

    QAction *shownAction() const { return m_action; }

protected:
    QWidget *createWidget(QWidget *parent) override;

private:
    QAction *m_action = nullptr;
};
