/*
 * Answers the host's questions about the fusion viewer: which form type it produces, which object
 * type that form takes, and which actions open it. Lookups compare type names, and an unknown name
 * gives null or an empty list. initialize() registers the embedded resources and sets the
 * translated texts, while the constructor sets only what needs no translation.
 */
#include "FusionViewerModuleInfo.h"

#include "ActionGroup.h"
#include "CreateFusionViewerFormAction.h"
#include "Form.h"
#include "FusionViewerForm.h"

// Outside any namespace, as the resource initialiser requires.
static void registerFusionViewerResources()
{
    // The macro declares an external function, which would be looked up in the wrong scope if it
    // were used inside a namespace.
    Q_INIT_RESOURCE(FusionViewerModule);
}

FusionViewerModuleInfo::FusionViewerModuleInfo()
{
    setType(0);
    setGuid(QStringLiteral("{112C4362-33ED-4B3D-9F00-A93BFBB2D1AA}"));
    setSkinPath(QStringLiteral(":/FusionViewerModule/skins/ui-%1"));
    setVersion(QStringLiteral("%1.%2.%3.%4").arg(1).arg(2).arg(2).arg(QStringLiteral("0")));
    setLibraryName(QStringLiteral("FusionViewerModule"));
}

FusionViewerModuleInfo::~FusionViewerModuleInfo() = default;

QStringList FusionViewerModuleInfo::producedForms()
{
    return {QStringLiteral("FUSION_VIEWER_FORM")};
}

QStringList FusionViewerModuleInfo::exportedObjects(const QString &formType)
{
    Q_UNUSED(formType)
    return {};
}

QStringList FusionViewerModuleInfo::importedObjects(const QString &formType)
{
    Q_UNUSED(formType)
    return {};
}

QStringList FusionViewerModuleInfo::formObjectTypes(const QString &formType)
{
    if (formType == QLatin1String("FUSION_VIEWER_FORM"))
        return {QStringLiteral("DCM_IMAGE_FORM_OBJECT")};
    return {};
}

Form *FusionViewerModuleInfo::createForm(const QString &formType)
{
    // The form is created on each call and not kept here, so the caller is responsible for it.
    if (formType == QLatin1String("FUSION_VIEWER_FORM"))
        return new FusionViewerForm(-1);
    return nullptr;
}

ActionGroup *FusionViewerModuleInfo::objectActions(const QString &objectType, Form *form)
{
    if (objectType != QLatin1String("DCM_IMAGE_FORM_OBJECT"))
        return nullptr;
    // A fresh group per call, handed the form, with the action handed the group in turn.
    auto *group = new ActionGroup(form);
    group->addAction(new CreateFusionViewerFormAction(group));
    return group;
}

// Every form but a fusion form can open the fused view of its series.
ActionGroup *FusionViewerModuleInfo::formCreationActions(Form *form)
{
    // A null form is not turned away: it gets the group as well.
    if (form && form->formType() == QLatin1String("FUSION_VIEWER_FORM"))
        return nullptr;
    auto *group = new ActionGroup(form);
    group->addAction(new CreateFusionViewerFormAction(group));
    return group;
}

ModuleMenus FusionViewerModuleInfo::menus(BaseFrame *)
{
    return {};
}

bool FusionViewerModuleInfo::initialize()
{
    registerFusionViewerResources();
    // Both texts are translated at this moment, so a translator installed later does not change
    // them.
    setDescription(tr("Module for series fusion"));
    setName(tr("Series fusion"));
    return true;
}

bool FusionViewerModuleInfo::finalize()
{
    return true;
}

bool FusionViewerModuleInfo::loadTranslation()
{
    loadTranslator(QStringLiteral("FusionViewerModule.qm"));
    return true;
}
