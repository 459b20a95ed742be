#pragma once

#include <QDialog>

class QLineEdit;

// Asks for the factor by which ADC values are scaled, shown in thousands.
class DwiAdcValuesFactorDialog : public QDialog
{
    Q_OBJECT

public:
    DwiAdcValuesFactorDialog(double value, QWidget *parent = nullptr);
    ~DwiAdcValuesFactorDialog() override;

    // 0 when the text is no number.
    double value() const;
    QLineEdit *valueEdit() const { return m_valueEdit; }

public slots:
    // Closes only on a factor of the field's range; otherwise the field shows it.
    void accept() override;

private:
    QLineEdit *m_valueEdit = nullptr;
    double m_scale = 1000.0;
};
