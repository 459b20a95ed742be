#pragma once

#include "BaseFormObject.h"
#include "ModuleDirectory.h"
#include "ModuleInfo.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

class ActionGroup;
class BaseFrame;
class Form;
class InitializationTask;

// The registered module descriptors in registration order, and the place where
// form types and lists of form objects become forms. The first registered
// module wins every object type and every form type it offers.
class ModuleRegistry : public ModuleDirectory
{
public:
    static bool createInstance();
    static ModuleRegistry *instance();
    // Finalises, then deletes every module in registration order.
    static void destroyInstance();

    // Takes ownership; nothing is refused.
    void addModule(ModuleInfo *module);
    bool initializeModules();
    QVector<ModuleInfo *> modules() const;
    // The caller owns the tasks.
    QList<InitializationTask *> initializationTasks() const;
    QString styleSheets() const;

    Form *createFormForObjects(const SharedFormObjectsList &objects) const override;
    Form *createForm(const QString &formType, const SharedFormObjectsList &objects) const override;
    QStringList formObjectTypes(const QString &formType) const override;
    QStringList exportedObjects(const QString &formType) const override;
    QString formTypeForObjectType(const QString &objectType) const;
    void setFormTypeForObjectType(const QString &objectType, const QString &formType);
    bool canCreateFormFrom(const QString &objectType) const;

    // New groups without parent, owned by the caller; never null.
    ActionGroup *objectActions(const QString &objectType, Form *form) const override;
    ActionGroup *formCreationActions(Form *form) const override;
    // The first module's group that holds an action, or null.
    ActionGroup *formActions(Form *form) const override;
    ModuleMenus menus(BaseFrame *frame) const override;

    bool hasNetworkModule() const override { return m_hasNetworkModule; }
    bool hasStorageModule() const override { return m_hasStorageModule; }
    bool hasExtraModule() const override { return m_hasExtraModule; }
    QVector<ModuleSummary> moduleSummaries() const override;
    QDialog *createModuleConfigDialog(int index, QWidget *parent) const override;
    QDialog *createModuleInformation(int index, QWidget *parent) const override;
    bool reloadSkin() const override;

    ModuleInfo *moduleByGuid(const QString &guid) const;
    QStringList moduleNames() const;

private:
    ModuleRegistry();
    ~ModuleRegistry() override;
    ModuleRegistry(const ModuleRegistry &) = delete;
    ModuleRegistry &operator=(const ModuleRegistry &) = delete;

    ModuleInfo *moduleProducing(const QString &formType) const;

    QVector<ModuleInfo *> m_modules;
    QMap<QString, QString> m_formTypeByObjectType;
    QVector<QString> m_objectTypes;
    bool m_hasNetworkModule = false;
    bool m_hasStorageModule = false;
    bool m_hasExtraModule = false;
};
