/*
 * Declares the module's entry for the host, which asks it by type string for forms, object types
 * and actions; for types the module does not know, lists come back empty and pointers null.
 */
#pragma once

#include "ModuleInfo.h"

// The ECG viewer: waveforms of ECG objects on grid paper.
class EcgViewerModuleInfo : public ModuleInfo
{
    Q_OBJECT

public:
    EcgViewerModuleInfo();
    ~EcgViewerModuleInfo() override;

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
};
