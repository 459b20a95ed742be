#pragma once

#include <QWidget>

// The title bar of study and series cells: a press announces itself and still
// reaches the cell below, which selects itself on it.
class TitleWidget : public QWidget
{
    Q_OBJECT

public:
    explicit TitleWidget(QWidget *parent = nullptr);
    ~TitleWidget() override;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};
