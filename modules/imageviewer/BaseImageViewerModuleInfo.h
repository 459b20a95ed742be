#pragma once

#include "ModuleInfo.h"

// The 2-D image viewer: its forms, the render-configuration manager and the viewer's setting defaults.
class BaseImageViewerModuleInfo : public ModuleInfo
{
    Q_OBJECT

public:
    BaseImageViewerModuleInfo();
    ~BaseImageViewerModuleInfo() override;

    QStringList producedForms() override;
    QStringList exportedObjects(const QString &formType) override;
    QStringList importedObjects(const QString &formType) override;
    QStringList formObjectTypes(const QString &formType) override;
    Form *createForm(const QString &formType) override;
    // The forms this module makes, also those it does not list as produced.
    static Form *createModuleForm(const QString &formType);
    ActionGroup *objectActions(const QString &objectType, Form *form) override;
    ActionGroup *formActions(Form *form) override;
    QDialog *createConfigDialog(QWidget *parent) override;
    ModuleMenus menus(BaseFrame *frame) override;
    bool initialize() override;
    bool finalize() override;
    bool loadTranslation() override;
    bool registerDefaultSettings() override;
};
