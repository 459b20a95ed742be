#pragma once

#include "ModuleInfo.h"

// The study list: browses the studies of a DICOM data source and hands them to the viewers.
class StudyListViewerModuleInfo : public ModuleInfo
{
    Q_OBJECT

public:
    StudyListViewerModuleInfo();
    ~StudyListViewerModuleInfo() override;

    QStringList producedForms() override;
    QStringList exportedObjects(const QString &formType) override;
    QStringList importedObjects(const QString &formType) override;
    QStringList formObjectTypes(const QString &formType) override;
    Form *createForm(const QString &formType) override;
    ActionGroup *objectActions(const QString &objectType, Form *form) override;
    ModuleMenus menus(BaseFrame *frame) override;
    QDialog *createConfigDialog(QWidget *parent) override;
    bool initialize() override;
    bool finalize() override;
    bool loadTranslation() override;
};
