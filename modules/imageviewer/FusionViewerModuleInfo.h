/*
 * Declares the module description through which a host finds the fusion form by type name, creates
 * it and obtains the actions that open it.
 */
#pragma once

#include "ModuleInfo.h"

// The series fusion viewer: one series with further series laid over it as layers.
class FusionViewerModuleInfo : public ModuleInfo
{
    Q_OBJECT

public:
    FusionViewerModuleInfo();
    ~FusionViewerModuleInfo() override;

    QStringList producedForms() override;
    QStringList exportedObjects(const QString &formType) override;
    QStringList importedObjects(const QString &formType) override;
    QStringList formObjectTypes(const QString &formType) override;
    // Null for a type that producedForms() does not list.
    Form *createForm(const QString &formType) override;
    // Null unless the object type is the image object; otherwise a new group on each call.
    ActionGroup *objectActions(const QString &objectType, Form *form) override;
    ActionGroup *formCreationActions(Form *form) override;
    ModuleMenus menus(BaseFrame *frame) override;
    bool initialize() override;
    bool finalize() override;
    bool loadTranslation() override;
};
