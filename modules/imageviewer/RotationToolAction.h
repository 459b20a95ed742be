#pragma once

#include <QWidgetAction>

class BaseControllerTool;
class Form;
class ToolAction;

// The rotation button of the tool bar: its face switches the rotation tool,
// its menu sets the images to a fixed angle.
class RotationToolAction : public QWidgetAction
{
    Q_OBJECT

public:
    RotationToolAction(BaseControllerTool *tool, Form *form);
    ~RotationToolAction() override;

    ToolAction *toolAction() const { return m_toolAction; }
    // The menu entries for 0, 90, 180 and -90 degrees.
    QList<QAction *> angleActions() const;

public slots:
    // Replaces the rotation of the form's target views.
    void setAngle(int angle);

protected:
    QWidget *createWidget(QWidget *parent) override;

private:
    Form *m_form = nullptr;
    ToolAction *m_toolAction = nullptr;
    QAction *m_set0Action = nullptr;
    QAction *m_set90Action = nullptr;
    QAction *m_set180Action = nullptr;
    QAction *m_set270Action = nullptr;
};
