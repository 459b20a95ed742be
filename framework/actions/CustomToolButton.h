#pragma once

#include <QToolButton>

class QAction;

// A tool-bar button whose drop-down lists several tool actions; it shows and
// repeats the last tool chosen from its menu.
class CustomToolButton : public QToolButton
{
    Q_OBJECT

public:
    explicit CustomToolButton(QWidget *parent = nullptr);
    ~CustomToolButton() override;

public slots:
    // Only tool actions become the default.
    void setDefaultToolAction(QAction *action);
};
