/*
 * Holds the module descriptors and answers requests by asking them in registration order.
 * addModule records which form type opens which object type; createFormForObjects looks the type
 * up there and passes it to createForm, which finds the producing module and lets it build the
 * form. Requests for actions and menus gather what the modules offer at the time of the call. The
 * single instance is also published through ModuleDirectory, so createInstance has to run before
 * either way of reaching it gives a result.
 */
#include "ModuleRegistry.h"

#include "ActionGroup.h"
#include "Form.h"
#include "InitializationTask.h"
#include "Logger.h"
#include "PacsApplication.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QObject>

#include <new>

namespace {

// Null before createInstance and again after destroyInstance; callers that may run outside that
// span test for it.
ModuleRegistry *s_instance = nullptr;

// Compared as exact text with the module's guid(), so braces and upper case count.
const char *const kNetworkModuleGuid = "{7919ED1D-8258-4350-926A-D60B29F1D25B}";
const char *const kStorageModuleGuid = "{C703A4D3-0FD8-42F9-92F4-C2F12E29007B}";
const char *const kExtraModuleGuid = "{BE1ACA52-A654-41BD-89CD-B41E8C9C50A4}";

// Moves the actions of a module's group into the gathering group. The module's
// group is deleted afterwards, so actions it parents move along with it.
void moveActions(ActionGroup *source, ActionGroup *target)
{
    target->takeActionsOf(source);
}

} // namespace

ModuleRegistry::ModuleRegistry() = default;

ModuleRegistry::~ModuleRegistry() = default;

bool ModuleRegistry::createInstance()
{
    // A second call keeps the existing registry and its modules. The nothrow form turns a failed
    // allocation into a null pointer, which init sees as false.
    if (!s_instance) {
        s_instance = new (std::nothrow) ModuleRegistry;
        ModuleDirectory::setInstance(s_instance);
    }
    return s_instance != nullptr;
}

ModuleRegistry *ModuleRegistry::instance()
{
    return s_instance;
}

void ModuleRegistry::destroyInstance()
{
    if (!s_instance)
        return;
    // Two passes, so that each module is finalised while all the others still exist. instance()
    // also keeps returning the registry until both passes are done.
    for (ModuleInfo *module : qAsConst(s_instance->m_modules))
        module->finalize();
    for (ModuleInfo *module : qAsConst(s_instance->m_modules))
        delete module;
    // The destructor is defaulted and the vector holds plain pointers, so the modules have to be
    // deleted before this.
    delete s_instance;
    s_instance = nullptr;
    ModuleDirectory::setInstance(nullptr);
}

void ModuleRegistry::addModule(ModuleInfo *module)
{
    if (!module)
        return;
    m_modules.append(module);

    const QString guid = module->guid();
    if (guid == QLatin1String(kNetworkModuleGuid))
        m_hasNetworkModule = true;
    else if (guid == QLatin1String(kStorageModuleGuid))
        m_hasStorageModule = true;
    else if (guid == QLatin1String(kExtraModuleGuid))
        m_hasExtraModule = true;

    // The earlier module keeps an object type: if two modules offer forms for the same type, the
    // first form of the first module stays. A module that lists the type but returns no forms
    // leaves the entry open for a later one.
    for (const QString &objectType : module->allFormObjectTypes()) {
        if (!m_formTypeByObjectType.contains(objectType)) {
            const QStringList forms = module->formsCreatedFrom(objectType);
            if (!forms.isEmpty())
                m_formTypeByObjectType.insert(objectType, forms.first());
        }
        if (!m_objectTypes.contains(objectType))
            m_objectTypes.append(objectType);
    }
}

bool ModuleRegistry::initializeModules()
{
    bool all = true;
    for (ModuleInfo *module : qAsConst(m_modules)) {
        // Called before the result is combined, so one failure does not keep the remaining modules
        // from being initialised: success, failure, success runs all three and returns false.
        const bool ok = module->initialize();
        Logger::info() << QObject::tr("Initializing module")
                       << QStringLiteral(" %1 - %2").arg(module->name(), ok ? QObject::tr("success") : QObject::tr("failure"));
        all = all && ok;
    }
    return all;
}

QVector<ModuleInfo *> ModuleRegistry::modules() const
{
    return m_modules;
}

QList<InitializationTask *> ModuleRegistry::initializationTasks() const
{
    QList<InitializationTask *> tasks;
    for (ModuleInfo *module : m_modules)
        tasks.append(module->initializationTasks());
    return tasks;
}

QString ModuleRegistry::styleSheets() const
{
    QString sheets;
    for (ModuleInfo *module : m_modules)
        sheets += module->styleSheet();
    return sheets;
}

QVector<ModuleSummary> ModuleRegistry::moduleSummaries() const
{
    QVector<ModuleSummary> summaries;
    for (ModuleInfo *module : m_modules)
        summaries.append({module->name(), module->libraryName(), module->version(), module->isAvailable()});
    return summaries;
}

QDialog *ModuleRegistry::createModuleConfigDialog(int index, QWidget *parent) const
{
    // The index is the position in moduleSummaries() and modules(). value() yields null for an
    // index out of range, negative ones included, where at() would assert.
    ModuleInfo *module = m_modules.value(index);
    return module ? module->createConfigDialog(parent) : nullptr;
}

QDialog *ModuleRegistry::createModuleInformation(int index, QWidget *parent) const
{
    ModuleInfo *module = m_modules.value(index);
    return module ? module->showInformation(parent) : nullptr;
}

bool ModuleRegistry::reloadSkin() const
{
    auto *application = qobject_cast<PacsApplication *>(QCoreApplication::instance());
    if (!application)
        return false;
    // loadSkin replaces the whole application style sheet, the modules' rules with it, so these
    // have to be appended again afterwards. The result tells about the skin alone.
    const bool loaded = application->loadSkin();
    application->appendModuleStyleSheets();
    return loaded;
}

ModuleInfo *ModuleRegistry::moduleProducing(const QString &formType) const
{
    for (ModuleInfo *module : m_modules) {
        if (module->producedForms().contains(formType))
            return module;
    }
    return nullptr;
}

Form *ModuleRegistry::createFormForObjects(const SharedFormObjectsList &objects) const
{
    if (objects.isEmpty() || !objects.first())
        return nullptr;
    // The first object names the most general type; every other object must be
    // of that type or derived from it.
    const QString typeName = objects.first()->typeName();
    // The order of the list matters. An object whose typeNames() lacks the first object's type
    // name rejects the whole list, as does a null entry; with a single object the loop does not
    // run.
    for (int i = 1; i < objects.size(); ++i) {
        if (!objects.at(i) || !objects.at(i)->typeNames().contains(typeName))
            return nullptr;
    }
    const auto entry = m_formTypeByObjectType.constFind(typeName);
    if (entry == m_formTypeByObjectType.constEnd())
        return nullptr;
    return createForm(entry.value(), objects);
}

Form *ModuleRegistry::createForm(const QString &formType, const SharedFormObjectsList &objects) const
{
    ModuleInfo *module = moduleProducing(formType);
    if (!module)
        return nullptr;
    // The module creates the form empty and the objects are handed over afterwards, so a form's
    // constructor cannot rely on having them.
    Form *form = module->createForm(formType);
    if (!form)
        return nullptr;
    form->setFormObjects(objects);
    return form;
}

QStringList ModuleRegistry::formObjectTypes(const QString &formType) const
{
    ModuleInfo *module = moduleProducing(formType);
    return module ? module->formObjectTypes(formType) : QStringList();
}

QStringList ModuleRegistry::exportedObjects(const QString &formType) const
{
    ModuleInfo *module = moduleProducing(formType);
    return module ? module->exportedObjects(formType) : QStringList();
}

QString ModuleRegistry::formTypeForObjectType(const QString &objectType) const
{
    return m_formTypeByObjectType.value(objectType);
}

void ModuleRegistry::setFormTypeForObjectType(const QString &objectType, const QString &formType)
{
    // Replaces the choice made by addModule. Modules added later do not undo it, because addModule
    // skips object types that already have an entry.
    m_formTypeByObjectType.insert(objectType, formType);
}

bool ModuleRegistry::canCreateFormFrom(const QString &objectType) const
{
    return m_objectTypes.contains(objectType);
}

ActionGroup *ModuleRegistry::objectActions(const QString &objectType, Form *form) const
{
    auto *group = new ActionGroup(nullptr);
    for (ModuleInfo *module : m_modules)
        moveActions(module->objectActions(objectType, form), group);
    return group;
}

ActionGroup *ModuleRegistry::formCreationActions(Form *form) const
{
    auto *group = new ActionGroup(nullptr);
    for (ModuleInfo *module : m_modules)
        moveActions(module->formCreationActions(form), group);
    return group;
}

ActionGroup *ModuleRegistry::formActions(Form *form) const
{
    // Unlike the gathering methods above, this returns one module's own group unmerged, and
    // modules after the first match are not asked.
    for (ModuleInfo *module : m_modules) {
        ActionGroup *group = module->formActions(form);
        if (group && !group->actions().isEmpty())
            return group;
        // Nobody else holds an empty group.
        delete group;
    }
    return nullptr;
}

ModuleMenus ModuleRegistry::menus(BaseFrame *frame) const
{
    ModuleMenus result;
    for (ModuleInfo *module : m_modules) {
        const ModuleMenus moduleMenus = module->menus(frame);
        // Entries under a key that several modules use are joined in registration order: [a] from
        // the first and [b] from the second give [a, b]. A new key takes over the module's value
        // as it is.
        for (auto it = moduleMenus.constBegin(); it != moduleMenus.constEnd(); ++it) {
            auto existing = result.find(it.key());
            if (existing != result.end())
                existing.value().append(it.value());
            else
                result.insert(it.key(), it.value());
        }
    }
    return result;
}

ModuleInfo *ModuleRegistry::moduleByGuid(const QString &guid) const
{
    for (ModuleInfo *module : m_modules) {
        if (module->guid() == guid)
            return module;
    }
    return nullptr;
}

QStringList ModuleRegistry::moduleNames() const
{
    QStringList names;
    for (ModuleInfo *module : m_modules)
        names.append(module->name());
    return names;
}
