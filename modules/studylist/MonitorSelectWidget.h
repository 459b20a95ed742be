#pragma once

#include <QList>
#include <QWidget>

class Form;
class MonitorSelectButton;

// One drop button per frame, beside the series tiles: objects dropped on a
// button open on that frame.
class MonitorSelectWidget : public QWidget
{
    Q_OBJECT

public:
    // Orientation 0 a column, 1 a row, 2 a grid of two columns.
    MonitorSelectWidget(Form *form, int orientation);

    void setActiveMonitor(int index);
    const QList<MonitorSelectButton *> &buttons() const { return m_buttons; }

private:
    QList<MonitorSelectButton *> m_buttons;
    int m_orientation = 0;
};
