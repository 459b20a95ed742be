/*
 * Describes the ECG module to its host: the one form type it can create, the object type that form
 * takes in, and the action offered for such objects. The type strings tie the methods together, so
 * a form type listed by producedForms must also be matched in importedObjects, formObjectTypes and
 * createForm. Unknown types get an empty list or null rather than an error.
 */
#include "EcgViewerModuleInfo.h"

#include "ActionGroup.h"
#include "CreateEcgViewerFormAction.h"
#include "EcgViewerForm.h"

// Outside any namespace, as the resource initialiser requires.
static void registerEcgViewerResources()
{
    // The argument has to be the base name of the .qrc file, or the program does not link.
    Q_INIT_RESOURCE(EcgViewerModule);
}

EcgViewerModuleInfo::EcgViewerModuleInfo()
{
    setType(0);
    setGuid(QStringLiteral("{F4C20345-1590-4848-B9CF-42C96D6A2AED}"));
    setVersion(QStringLiteral("%1.%2.%3.%4").arg(1).arg(2).arg(1).arg(QStringLiteral("0")));
    setLibraryName(QStringLiteral("EcgViewerModule"));
}

EcgViewerModuleInfo::~EcgViewerModuleInfo() = default;

QStringList EcgViewerModuleInfo::producedForms()
{
    return {QStringLiteral("ECG_VIEWER_FORM")};
}

QStringList EcgViewerModuleInfo::exportedObjects(const QString &formType)
{
    Q_UNUSED(formType)
    return {};
}

QStringList EcgViewerModuleInfo::importedObjects(const QString &formType)
{
    if (formType == QLatin1String("ECG_VIEWER_FORM"))
        return {QStringLiteral("ECG_FORM_OBJECT")};
    return {};
}

QStringList EcgViewerModuleInfo::formObjectTypes(const QString &formType)
{
    if (formType == QLatin1String("ECG_VIEWER_FORM"))
        return {QStringLiteral("ECG_FORM_OBJECT")};
    return {};
}

Form *EcgViewerModuleInfo::createForm(const QString &formType)
{
    // The form gets no parent here, so deleting it is left to the caller.
    if (formType == QLatin1String("ECG_VIEWER_FORM"))
        return new EcgViewerForm(-1, nullptr, Qt::WindowFlags());
    return nullptr;
}

ActionGroup *EcgViewerModuleInfo::objectActions(const QString &objectType, Form *form)
{
    if (objectType != QLatin1String("ECG_FORM_OBJECT"))
        return nullptr;
    auto *group = new ActionGroup(form);
    group->addAction(new CreateEcgViewerFormAction(group));
    return group;
}

ModuleMenus EcgViewerModuleInfo::menus(BaseFrame *)
{
    return {};
}

bool EcgViewerModuleInfo::initialize()
{
    registerEcgViewerResources();
    // tr() is resolved at this call: a translator installed later does not change the stored
    // texts.
    setDescription(tr("Module for ECG preview and analysis"));
    setName(tr("ECG viewer"));
    return true;
}

bool EcgViewerModuleInfo::finalize()
{
    return true;
}

bool EcgViewerModuleInfo::loadTranslation()
{
    loadTranslator(QStringLiteral("EcgViewerModule.qm"));
    return true;
}
