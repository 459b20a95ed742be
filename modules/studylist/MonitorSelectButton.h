#pragma once

#include "ToolButton.h"

// One frame as a drop target: form objects dropped here open in a new form
// on that frame.
class MonitorSelectButton : public ToolButton
{
    Q_OBJECT

public:
    explicit MonitorSelectButton(QWidget *parent = nullptr);

    int monitorIndex() const { return m_monitorIndex; }
    void setMonitorIndex(int index) { m_monitorIndex = index; }
    bool isActive() const { return m_active; }
    void setActive(bool active) { m_active = active; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    int m_monitorIndex = 0;
    bool m_active = false;
};
