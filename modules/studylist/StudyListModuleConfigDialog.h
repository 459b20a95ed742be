#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;

// The study list's module settings: autoloading of the local storage and
// the permission to edit a study's patient name and description.
class StudyListModuleConfigDialog : public QDialog
{
    Q_OBJECT

public:
    explicit StudyListModuleConfigDialog(QWidget *parent);

    QCheckBox *autoLoadCheckBox() const { return m_autoLoadCheckBox; }
    QComboBox *periodComboBox() const { return m_periodComboBox; }
    QGroupBox *periodGroup() const { return m_periodGroup; }
    QCheckBox *editPermissionCheckBox() const { return m_editPermissionCheckBox; }

private slots:
    void onAccept();
    void onAutoLoadStateChanged(int state);

private:
    void createUi();
    void load();

    QCheckBox *m_autoLoadCheckBox = nullptr;
    QComboBox *m_periodComboBox = nullptr;
    QGroupBox *m_periodGroup = nullptr;
    QCheckBox *m_editPermissionCheckBox = nullptr;
};
