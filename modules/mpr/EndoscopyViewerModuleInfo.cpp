/*
 * Tells the host application what the virtual endoscopy module offers: its identity, the form
 * types it builds, the objects those forms take and the actions that open them. Type strings tie
 * the methods together, so the two names listed by producedForms() have to be the ones
 * createForm() compares against. Unknown names are no error; they get an empty list or a null
 * pointer. The constructor sets the fixed identity, while the name and description wait for
 * initialize().
 */
#include "EndoscopyViewerModuleInfo.h"

#include "ActionGroup.h"
#include "CreateEndoscopyViewerFormAction.h"
#include "EndoscopySurfaceViewerForm.h"
#include "EndoscopyViewerForm.h"
#include "Form.h"

// Outside any namespace, as the resource initialiser requires.
static void registerEndoscopyViewerResources()
{
    Q_INIT_RESOURCE(EndoscopyViewerModule);
}

EndoscopyViewerModuleInfo::EndoscopyViewerModuleInfo()
{
    setType(0);
    setGuid(QStringLiteral("{3AB682E6-C9A4-4552-9438-8738108A9875}"));
    // The %1 stays unfilled here; the stored path is still a pattern.
    setSkinPath(QStringLiteral(":/EndoscopyViewerModule/skins/ui-%1"));
    setVersion(QStringLiteral("%1.%2.%3.%4").arg(1).arg(2).arg(1).arg(QStringLiteral("0")));
    setLibraryName(QStringLiteral("EndoscopyViewerModule"));
}

EndoscopyViewerModuleInfo::~EndoscopyViewerModuleInfo() = default;

QStringList EndoscopyViewerModuleInfo::producedForms()
{
    return {QStringLiteral("ENDOSCOPY_VIEWER_FORM"), QStringLiteral("ENDOSCOPY_SURFACE_VIEWER_FORM")};
}

QStringList EndoscopyViewerModuleInfo::exportedObjects(const QString &formType)
{
    if (formType == QLatin1String("VOLUME_VIEWER_FORM"))
        return {QStringLiteral("VOLUME_FORM_OBJECT")};
    return {};
}

QStringList EndoscopyViewerModuleInfo::importedObjects(const QString &formType)
{
    Q_UNUSED(formType)
    return {};
}

QStringList EndoscopyViewerModuleInfo::formObjectTypes(const QString &formType)
{
    if (formType == QLatin1String("ENDOSCOPY_VIEWER_FORM"))
        return {QStringLiteral("DCM_IMAGE_FORM_OBJECT")};
    return {};
}

Form *EndoscopyViewerModuleInfo::createForm(const QString &formType)
{
    // The caller receives a form without a parent and has to take ownership of it.
    if (formType == QLatin1String("ENDOSCOPY_VIEWER_FORM"))
        return new EndoscopyViewerForm(-1, nullptr, Qt::WindowFlags());
    if (formType == QLatin1String("ENDOSCOPY_SURFACE_VIEWER_FORM"))
        return new EndoscopySurfaceViewerForm(-1, nullptr, Qt::WindowFlags());
    return nullptr;
}

ActionGroup *EndoscopyViewerModuleInfo::objectActions(const QString &objectType, Form *form)
{
    if (objectType != QLatin1String("DCM_IMAGE_FORM_OBJECT"))
        return nullptr;
    // A new group is built on each call, and the action is created with that group as its parent,
    // so the two go together.
    auto *group = new ActionGroup(form);
    group->addAction(new CreateEndoscopyViewerFormAction(group));
    return group;
}

// Every form but the endoscope's own offers it.
ActionGroup *EndoscopyViewerModuleInfo::formCreationActions(Form *form)
{
    // A null form passes this test and still gets a group, then one created without a form.
    if (form && form->formType() == QLatin1String("ENDOSCOPY_VIEWER_FORM"))
        return nullptr;
    auto *group = new ActionGroup(form);
    group->addAction(new CreateEndoscopyViewerFormAction(group));
    return group;
}

ModuleMenus EndoscopyViewerModuleInfo::menus(BaseFrame *)
{
    return {};
}

bool EndoscopyViewerModuleInfo::initialize()
{
    // The resources are registered by an explicit call because Qt does not link them in by itself
    // when the module is a static library.
    registerEndoscopyViewerResources();
    setDescription(tr("Virtual Endoscopy 3D module"));
    setName(tr("Virtual Endoscopy 3D"));
    return true;
}

bool EndoscopyViewerModuleInfo::finalize()
{
    return true;
}

bool EndoscopyViewerModuleInfo::loadTranslation()
{
    loadTranslator(QStringLiteral("EndoscopyViewerModule.qm"));
    return true;
}

bool EndoscopyViewerModuleInfo::registerDefaultSettings()
{
    return false;
}
