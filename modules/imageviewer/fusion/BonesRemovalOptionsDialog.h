#pragma once

#include <QDialog>

class QLineEdit;

// Asks for the minimum bone density, in Hounsfield units, of dual-scan bone
// removal.
class BonesRemovalOptionsDialog : public QDialog
{
    Q_OBJECT

public:
    BonesRemovalOptionsDialog(int minDensity, QWidget *parent);

    QLineEdit *minDensityEdit() const { return m_minDensityEdit; }
    // The field as a decimal number; empty or "-" reads 0.
    int minDensity() const;

private:
    QLineEdit *m_minDensityEdit = nullptr;
};
