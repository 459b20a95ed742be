#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Asks where a copy of the selected studies goes: the folder to save in and
// the name of the export folder made there.
class SaveStudyListToFolderDialog : public QDialog
{
    Q_OBJECT

public:
    SaveStudyListToFolderDialog(const QString &proposedName, QWidget *parent = nullptr);

    QString targetPath() const;
    QString targetName() const;
    bool compressFiles() const;

    // A name from patient names made safe as one folder name: separators,
    // NUL and control characters become "_", and so do "." and "..". What
    // the user types afterwards is left as typed.
    static QString proposedFolderName(const QStringList &patientNames);

public slots:
    void selectPath();
    void lineEditTextChanged(const QString &newText);
    void checkBoxTriggered();
    void accept() override;

private:
    void updateNameLabel();

    QLabel *m_pathLabel = nullptr;
    QLineEdit *m_pathEdit = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLineEdit *m_nameEdit = nullptr;
    QCheckBox *m_compressCheckBox = nullptr;
    QPushButton *m_selectPathButton = nullptr;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};
