#include "EcgViewerModuleInfo.h"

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
    Q_UNUSED(formType)
    return nullptr;
}

ActionGroup *EcgViewerModuleInfo::objectActions(const QString &, Form *)
{
    return nullptr;
}

ModuleMenus EcgViewerModuleInfo::menus(BaseFrame *)
{
    return {};
}

bool EcgViewerModuleInfo::initialize()
{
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
