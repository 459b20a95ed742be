#pragma once

#include "ModuleInfo.h"

// The mesh classes: surface meshes shown by the endoscopy surface form. Produces no form of its own.
class MeshViewerModuleInfo : public ModuleInfo
{
    Q_OBJECT

public:
    MeshViewerModuleInfo();
    ~MeshViewerModuleInfo() override;

    QStringList producedForms() override;
    QStringList exportedObjects(const QString &formType) override;
    QStringList importedObjects(const QString &formType) override;
    QStringList formObjectTypes(const QString &formType) override;
    Form *createForm(const QString &formType) override;
    ActionGroup *objectActions(const QString &objectType, Form *form) override;
    ModuleMenus menus(BaseFrame *frame) override;
    bool initialize() override;
    bool finalize() override;
    bool loadTranslation() override;
    // Registers nothing: the module's keys have their defaults in the built-in table.
    bool registerDefaultSettings() override;
};
