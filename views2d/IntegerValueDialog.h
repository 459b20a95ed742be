#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

// Asks for one integer within a range; OK is refused for text the range does not accept.
class IntegerValueDialog : public QDialog
{
    Q_OBJECT

public:
    IntegerValueDialog(const QString &title, const QString &labelText, int minimum, int maximum, int value,
                       QWidget *parent = nullptr);
    ~IntegerValueDialog() override;

    // 0 when the text is not a number.
    int value() const;
    QPushButton *okButton() const { return m_okButton; }
    QLineEdit *editor() const { return m_editor; }

public slots:
    void onValueEdited(const QString &text);
    // Closes only on a number of the range; otherwise the field shows it.
    void accept() override;

private:
    QPushButton *m_okButton = nullptr;
    QLineEdit *m_editor = nullptr;
};
