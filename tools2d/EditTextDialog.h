#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

// "Edit text": one line of text for a text annotation. OK needs a text.
class EditTextDialog : public QDialog
{
    Q_OBJECT

public:
    explicit EditTextDialog(const QString &text, QWidget *parent = nullptr);

    QString text() const;

private slots:
    void onTextChanged(const QString &text);

private:
    QLineEdit *m_edit = nullptr;
    QPushButton *m_okButton = nullptr;
};
