#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

// "Calibration": asks for the true length of the line just drawn, a whole
// number of millimetres of at least 1.
class CalibrationDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CalibrationDialog(QWidget *parent = nullptr);

    int segmentLength() const;

public slots:
    // Closes only on a length of at least 1 mm; otherwise the field shows its range.
    void accept() override;

private slots:
    void updateOkBtn();

private:
    QPushButton *m_okButton = nullptr;
    QLineEdit *m_lengthEdit = nullptr;
};
