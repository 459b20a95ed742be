#pragma once

#include "BaseFormObject.h"

#include <QAction>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

class ActionGroup;
class BaseFrame;
class Form;
class QDialog;
class QWidget;

// What the settings dialog lists of one registered module.
struct ModuleSummary
{
    QString name;
    QString libraryName;
    QString version;
    // False for a module registered without its viewer built: listed as not available.
    bool available = true;
};

// Menu id → actions a module adds to that menu of a frame; a null entry is a separator.
using ModuleMenus = QMap<QString, QList<QAction *>>;

// What frames, forms and the modules' own forms ask of the loaded modules:
// forms for objects, actions, menus. The application's module registry
// answers and registers itself here when it is created, so the framework
// never links the application. With none registered, frames have no module
// menus and no form is made for objects.
class ModuleDirectory
{
public:
    static ModuleDirectory *instance();
    // Not owned; null unregisters.
    static void setInstance(ModuleDirectory *directory);

    virtual Form *createFormForObjects(const SharedFormObjectsList &objects) const = 0;
    virtual Form *createForm(const QString &formType, const SharedFormObjectsList &objects) const = 0;
    virtual QStringList formObjectTypes(const QString &formType) const = 0;
    virtual QStringList exportedObjects(const QString &formType) const = 0;
    // New groups without parent, owned by the caller.
    virtual ActionGroup *objectActions(const QString &objectType, Form *form) const = 0;
    virtual ActionGroup *formActions(Form *form) const = 0;
    // The commands of other modules that open a form of their own from this
    // one; null when there are none.
    virtual ActionGroup *formCreationActions(Form *form) const;
    virtual ModuleMenus menus(BaseFrame *frame) const = 0;
    virtual bool hasNetworkModule() const = 0;
    virtual bool hasStorageModule() const = 0;
    virtual bool hasExtraModule() const = 0;

    // The registered modules in registration order; the index is the one the
    // two dialogs below take. A directory without modules lists none.
    virtual QVector<ModuleSummary> moduleSummaries() const { return {}; }
    // The module's own settings dialog, new and owned by the caller; null when it has none.
    virtual QDialog *createModuleConfigDialog(int index, QWidget *parent) const;
    // The module's information dialog, deleted when it closes; null for no module.
    virtual QDialog *createModuleInformation(int index, QWidget *parent) const;
    // Applies the stored skin and the modules' style sheets to the
    // application; false when the application cannot (a test's, or no skin).
    virtual bool reloadSkin() const { return false; }

protected:
    ModuleDirectory() = default;
    virtual ~ModuleDirectory();
    ModuleDirectory(const ModuleDirectory &) = delete;
    ModuleDirectory &operator=(const ModuleDirectory &) = delete;
};
