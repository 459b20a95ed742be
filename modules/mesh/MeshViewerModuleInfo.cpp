/*
 * Describes the mesh viewer module to the application: its identity, skin path, version and
 * display name. The module offers no forms, object types, actions or menus, so those queries
 * return empty lists or null. The real work is in initialize(), which makes the resources
 * reachable and registers the colour map pointer type.
 */
#include "MeshViewerModuleInfo.h"

#include "MeshMap.h"

#include <QMetaType>
#include <QSharedPointer>

// Resource trees of static libraries are registered by name, outside any namespace.
static void registerMeshViewerResources()
{
    // Without this call a linker may drop resources of a static library that nothing refers to,
    // and their ":/" paths would not open.
    Q_INIT_RESOURCE(MeshViewerModule);
}

MeshViewerModuleInfo::MeshViewerModuleInfo()
{
    setType(0);
    setGuid(QStringLiteral("{421A4AF9-DE80-460B-9CF0-04FBADF9B8C4}"));
    // The %1 is left open here, to be filled in by whoever uses the path.
    setSkinPath(QStringLiteral(":/MeshViewerModule/skins/ui-%1"));
    setVersion(QStringLiteral("%1.%2.%3.%4").arg(1).arg(2).arg(1).arg(QStringLiteral("0")));
    setLibraryName(QStringLiteral("MeshViewerModule"));
}

MeshViewerModuleInfo::~MeshViewerModuleInfo() = default;

QStringList MeshViewerModuleInfo::producedForms()
{
    return {};
}

QStringList MeshViewerModuleInfo::exportedObjects(const QString &formType)
{
    Q_UNUSED(formType)
    return {};
}

QStringList MeshViewerModuleInfo::importedObjects(const QString &formType)
{
    Q_UNUSED(formType)
    return {};
}

QStringList MeshViewerModuleInfo::formObjectTypes(const QString &formType)
{
    Q_UNUSED(formType)
    return {};
}

Form *MeshViewerModuleInfo::createForm(const QString &formType)
{
    // Null for every type, in line with the empty list from producedForms().
    Q_UNUSED(formType)
    return nullptr;
}

ActionGroup *MeshViewerModuleInfo::objectActions(const QString &, Form *)
{
    return nullptr;
}

ModuleMenus MeshViewerModuleInfo::menus(BaseFrame *)
{
    return {};
}

bool MeshViewerModuleInfo::initialize()
{
    registerMeshViewerResources();
    // tr() translates at the moment of the call, so a translator has to be installed before this
    // for the name and description to appear translated.
    setDescription(tr("Module for 3D mesh visualization"));
    setName(tr("Mesh viewer 3D"));
    // Queued signals and variants carry colour maps by this name.
    qRegisterMetaType<QSharedPointer<MeshMap>>("QSharedPointer<MeshMap>");
    return true;
}

bool MeshViewerModuleInfo::finalize()
{
    // Nothing registered in initialize() is undone here.
    return true;
}

bool MeshViewerModuleInfo::loadTranslation()
{
    loadTranslator(QStringLiteral("MeshViewerModule.qm"));
    return true;
}

bool MeshViewerModuleInfo::registerDefaultSettings()
{
    // No default settings are stored.
    return false;
}
