#pragma once

#include "SettingsPage.h"

#include <QVector>

class MonitorPainterWidget;
class QTableWidget;
class QTableWidgetItem;

// Which screens carry a main window and which carry two side by side.
// Saving closes every frame and has them rebuilt from the new choice.
class MonitorSettingsPage : public SettingsPage
{
    Q_OBJECT

public:
    explicit MonitorSettingsPage(QWidget *dialog);

    bool save() override;
    void load() override;
    bool isModified() override;

    QTableWidget *table() const { return m_table; }
    MonitorPainterWidget *drawing() const { return m_drawing; }
    int usedCount() const { return m_usedCount; }

private slots:
    void onMonitorCountChanged(QTableWidgetItem *item);

private:
    struct RowState
    {
        bool use = false;
        bool split = false;
    };

    QTableWidget *m_table = nullptr;
    QVector<RowState> m_rowStates;
    int m_usedCount = 0;
    QTableWidgetItem *m_lockedItem = nullptr;
    MonitorPainterWidget *m_drawing = nullptr;
};
