/*
 * Declares a dialog that keeps no copy of the chosen numbers: callers check its result, then read
 * them from the live spin boxes.
 */
#pragma once

#include <QDialog>

class QPushButton;
class QSpinBox;

// Asks for a grid of rows and columns, each 1 to 10.
class RowColumnDialog : public QDialog
{
    Q_OBJECT

public:
    RowColumnDialog(int rows, int columns, QWidget *parent = nullptr);

    int rows() const;
    int columns() const;

    // The widgets stay owned by the dialog through Qt parenting; these pointers end with it.
    QSpinBox *rowsSpinBox() const { return m_rowsSpinBox; }
    QSpinBox *columnsSpinBox() const { return m_columnsSpinBox; }
    QPushButton *okButton() const { return m_okButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }

private:
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QSpinBox *m_rowsSpinBox = nullptr;
    QSpinBox *m_columnsSpinBox = nullptr;
};
