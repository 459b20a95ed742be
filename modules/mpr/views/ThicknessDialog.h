#pragma once

#include <QDialog>

class QLineEdit;

// Asks for a slab thickness in millimetres. It accepts whatever the field
// holds; the caller decides whether the value is usable.
class ThicknessDialog : public QDialog
{
public:
    ThicknessDialog(double thickness, QWidget *parent);
    ~ThicknessDialog() override;

    // The field read in its validator's locale; 0 when it does not convert.
    double thickness() const;
    QLineEdit *lineEdit() const { return m_lineEdit; }

private:
    QLineEdit *m_lineEdit = nullptr;
};
