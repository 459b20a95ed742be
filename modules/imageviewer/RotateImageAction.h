#pragma once

#include "FormAction.h"

// Turns the images of the viewer by a quarter or half turn: kind 0 by 90
// degrees clockwise, 1 by 180, 2 by 90 counterclockwise. Its menu offers the
// three kinds.
class RotateImageAction : public FormAction
{
    Q_OBJECT

public:
    RotateImageAction(Form *form, int kind = 0);
    ~RotateImageAction() override;

    int kind() const { return m_kind; }
    // Degrees, positive clockwise; 0 for kinds outside 0..2.
    static double angleOf(int kind);

    Action *clone() const override;
    void createSubActions() override;
    bool hasMenu() const override;
    QString menuTitle() const override;

public slots:
    void perform(bool checked) override;

private:
    int m_kind = 0;
};
