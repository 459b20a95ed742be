#pragma once

#include <QAction>

// One entry of the slab thickness menu. Kind 0 is a multiple of the slice
// thickness, 1 the largest thickness the view allows, 2 a value the user
// enters.
class ThicknessAction : public QAction
{
public:
    ThicknessAction(int kind, QObject *parent);
    ~ThicknessAction() override;

    int kind() const { return m_kind; }
    double thickness() const { return m_thickness; }
    // Millimetres; the text shows them with two decimals.
    void setThickness(double thickness);

private:
    int m_kind = 0;
    double m_thickness = -1.0;
};
