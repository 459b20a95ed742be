#pragma once

#include <QFlags>
#include <QWidget>

class QPushButton;

// The buttons in the corner of a frame's tab area that act on the current tab's form.
class FormControlButtons : public QWidget
{
    Q_OBJECT

public:
    enum ControlButton {
        FullScreenButton = 1,
        UndockButton = 2,
        CloseButton = 4,
    };
    Q_DECLARE_FLAGS(ControlButtons, ControlButton)

    explicit FormControlButtons(QWidget *parent = nullptr);
    ~FormControlButtons() override;

signals:
    void fullScreenTab();
    void undockTab();
    void closeCurrentTab();

public slots:
    // Each button is shown exactly when its flag is not set.
    void setUnvisibleButtons(FormControlButtons::ControlButtons buttons);

private:
    QPushButton *m_fullScreenButton = nullptr;
    QPushButton *m_undockButton = nullptr;
    QPushButton *m_closeButton = nullptr;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(FormControlButtons::ControlButtons)
