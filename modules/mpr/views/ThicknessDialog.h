#pragma once

#include <QDialog>

class QLineEdit;

// Asks for a slab thickness in millimetres. OK closes it only on a number of
// the field's range; otherwise the field shows the range.
class ThicknessDialog : public QDialog
{
public:
    ThicknessDialog(double thickness, QWidget *parent);
    ~ThicknessDialog() override;

    // The field read in its validator's locale; 0 when it does not convert.
    double thickness() const;
    QLineEdit *lineEdit() const { return m_lineEdit; }

    void accept() override;

private:
    QLineEdit *m_lineEdit = nullptr;
};
