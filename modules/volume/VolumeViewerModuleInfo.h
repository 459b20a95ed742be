/*
 * Declares what the module answers its host: form and object type names, forms, action groups,
 * menus and a settings dialog. Type strings tie the methods together, since the names from
 * producedForms() are the ones createForm() and formObjectTypes() understand.
 */
#pragma once

#include "ModuleInfo.h"

// The 3-D viewers: volume rendering and multiplanar reconstruction.
class VolumeViewerModuleInfo : public ModuleInfo
{
    Q_OBJECT

public:
    VolumeViewerModuleInfo();
    ~VolumeViewerModuleInfo() override;

    // The viewer is not built: the module only holds its place.
    bool isAvailable() const override { return false; }

    QList<InitializationTask *> initializationTasks() override;
    QStringList producedForms() override;
    QStringList exportedObjects(const QString &formType) override;
    QStringList importedObjects(const QString &formType) override;
    QStringList formObjectTypes(const QString &formType) override;
    // Null for a type that producedForms() does not list.
    Form *createForm(const QString &formType) override;
    ActionGroup *objectActions(const QString &objectType, Form *form) override;
    ActionGroup *formCreationActions(Form *form) override;
    ModuleMenus menus(BaseFrame *frame) override;
    QDialog *createConfigDialog(QWidget *parent) override;
    // False when the volume cache type could not be registered.
    bool initialize() override;
    bool finalize() override;
    bool loadTranslation() override;
};
