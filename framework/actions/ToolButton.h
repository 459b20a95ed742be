#pragma once

#include <QToolButton>

// The button through which an action shows in a form's tool bar.
class ToolButton : public QToolButton
{
    Q_OBJECT

public:
    explicit ToolButton(QWidget *parent = nullptr);
    ~ToolButton() override;
};
