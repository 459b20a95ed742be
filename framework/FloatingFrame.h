#pragma once

#include <QWidget>

// A stay-on-top window that holds one undocked form, owned by frame 0.
class FloatingFrame : public QWidget
{
    Q_OBJECT

public:
    explicit FloatingFrame(QWidget *parent);
    ~FloatingFrame() override;

protected:
    void closeEvent(QCloseEvent *event) override;
};
