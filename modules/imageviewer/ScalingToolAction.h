#pragma once

#include <QWidgetAction>

class BaseControllerTool;
class Form;
class ToolAction;

// The zoom button of the tool bar: its face switches the zoom tool, its menu
// sets a fixed factor, fits, shows the true size or opens the zoom dialog.
class ScalingToolAction : public QWidgetAction
{
    Q_OBJECT

public:
    ScalingToolAction(BaseControllerTool *tool, Form *form);
    ~ScalingToolAction() override;

    ToolAction *toolAction() const { return m_toolAction; }
    QAction *fitAction() const { return m_fitAction; }
    QAction *trueSizeAction() const { return m_trueSizeAction; }
    QAction *customAction() const { return m_customAction; }
    // x0.5, x1, x2, x3 and x4.
    QList<QAction *> factorActions() const;

public slots:
    // Applies the entry that sent the signal.
    void setZoom();
    void beforeOpenMenu();

protected:
    QWidget *createWidget(QWidget *parent) override;

private:
    Form *m_form = nullptr;
    ToolAction *m_toolAction = nullptr;
    QAction *m_fitAction = nullptr;
    QAction *m_trueSizeAction = nullptr;
    QAction *m_x05Action = nullptr;
    QAction *m_x1Action = nullptr;
    QAction *m_x2Action = nullptr;
    QAction *m_x3Action = nullptr;
    QAction *m_x4Action = nullptr;
    QAction *m_customAction = nullptr;
};
