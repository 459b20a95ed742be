/*
 * Describes the 3-D module to its host and creates its forms, actions and settings dialog on
 * request. Form and object types travel as plain strings, so the names listed by producedForms()
 * must match those tested in createForm(), formObjectTypes() and formCreationActions().
 * initialize() does the process-wide part: it registers the volume cache type first and only then
 * hooks the volume functions into Series.
 */
#include "VolumeViewerModuleInfo.h"

#include "ActionGroup.h"
#include "CreateMPRViewerFormAction.h"
#include "CreateVolumeViewerFormAction.h"
#include "DeviceProgramsInitializationTask.h"
#include "Form.h"
#include "MPRViewerForm.h"
#include "PixelDataCache.h"
#include "RenderDeviceManager.h"
#include "Series.h"
#include "SeriesVolumes.h"
#include "VolumeHistogram.h"
#include "VolumeMemoryPlan.h"
#include "VolumeModel.h"
#include "VolumeViewerForm.h"
#include "VolumeViewerModuleConfigDialog.h"

// Outside any namespace, as the resource initialiser requires.
static void registerVolumeViewerResources()
{
    Q_INIT_RESOURCE(VolumeViewerModule);
}

VolumeViewerModuleInfo::VolumeViewerModuleInfo()
{
    setType(0);
    setGuid(QStringLiteral("{3D8D0A14-775A-4874-80B3-C9E3185C3CD7}"));
    // The %1 stays in the path, as nothing fills it in here.
    setSkinPath(QStringLiteral(":/VolumeViewerModule/skins/ui-%1"));
    setVersion(QStringLiteral("%1.%2.%3.%4").arg(1).arg(2).arg(2).arg(QStringLiteral("0")));
    setLibraryName(QStringLiteral("VolumeViewerModule"));
}

VolumeViewerModuleInfo::~VolumeViewerModuleInfo() = default;

QList<InitializationTask *> VolumeViewerModuleInfo::initializationTasks()
{
    // Asked at every pass of the restart loop; the programs are prepared once.
    if (DeviceProgramsInitializationTask::programsInitialized()
        || !DeviceProgramsInitializationTask::anyDeviceHasPrograms())
        return {};
    // Each call that gets this far makes a new task and hands it to the caller.
    return {new DeviceProgramsInitializationTask};
}

QStringList VolumeViewerModuleInfo::producedForms()
{
    return {QStringLiteral("VOLUME_VIEWER_FORM"), QStringLiteral("MPR_VIEWER_FORM")};
}

QStringList VolumeViewerModuleInfo::exportedObjects(const QString &formType)
{
    if (formType == QLatin1String("VOLUME_VIEWER_FORM"))
        return {QStringLiteral("VOLUME_FORM_OBJECT")};
    return {};
}

QStringList VolumeViewerModuleInfo::importedObjects(const QString &formType)
{
    Q_UNUSED(formType)
    return {};
}

QStringList VolumeViewerModuleInfo::formObjectTypes(const QString &formType)
{
    // Both forms take the object type that BaseVolumeViewerForm::setFormObjects() checks for; with
    // another type it would leave the form without a series.
    if (formType == QLatin1String("VOLUME_VIEWER_FORM"))
        return {QStringLiteral("DCM_IMAGE_FORM_OBJECT")};
    if (formType == QLatin1String("MPR_VIEWER_FORM"))
        return {QStringLiteral("DCM_IMAGE_FORM_OBJECT")};
    return {};
}

Form *VolumeViewerModuleInfo::createForm(const QString &formType)
{
    if (formType == QLatin1String("VOLUME_VIEWER_FORM"))
        return new VolumeViewerForm(-1);
    if (formType == QLatin1String("MPR_VIEWER_FORM"))
        return new MPRViewerForm(-1, nullptr, Qt::WindowFlags());
    // An unknown type gives null, so the caller has to check the result.
    return nullptr;
}

ActionGroup *VolumeViewerModuleInfo::objectActions(const QString &objectType, Form *form)
{
    if (objectType != QLatin1String("DCM_IMAGE_FORM_OBJECT"))
        return nullptr;
    auto *group = new ActionGroup(form);
    group->addAction(new CreateVolumeViewerFormAction(group));
    group->addAction(new CreateMPRViewerFormAction(group));
    return group;
}

// A 3-D form offers the other 3-D forms, never its own kind.
ActionGroup *VolumeViewerModuleInfo::formCreationActions(Form *form)
{
    auto *group = new ActionGroup(form);
    // Without a form the type is empty and matches neither test, so both actions are offered; an
    // MPR form gets only the volume action.
    const QString type = form ? form->formType() : QString();
    if (type != QLatin1String("VOLUME_VIEWER_FORM"))
        group->addAction(new CreateVolumeViewerFormAction(group));
    if (type != QLatin1String("MPR_VIEWER_FORM"))
        group->addAction(new CreateMPRViewerFormAction(group));
    return group;
}

ModuleMenus VolumeViewerModuleInfo::menus(BaseFrame *)
{
    return {};
}

QDialog *VolumeViewerModuleInfo::createConfigDialog(QWidget *parent)
{
    return new VolumeViewerModuleConfigDialog(parent);
}

bool VolumeViewerModuleInfo::initialize()
{
    registerVolumeViewerResources();
    const int devices = RenderDeviceManager::deviceNames().size();
    // Entry 0 keeps its zero because the loop starts at 1: three devices give {0, bytes of 1,
    // bytes of 2}. With no devices the list is empty and the loop does not run.
    QVector<quint64> memory(devices, 0u);
    for (int i = 1; i < devices; ++i)
        memory[i] = deviceMemoryBytes(i);
    const QList<int> pools = planVolumePools(PixelDataCache::instance(), memory);
    // On failure the Series hooks, the name and the description stay unset.
    if (!VolumeModel::registerCacheType(pools))
        return false;
    Series::setHistogramProvider(volumeHistogramProvider);
    Series::setBuiltDataReleaser(releaseSeriesVolumes);
    setDescription(tr("Module for 3D reconstruction of DICOM data"));
    setName(tr("3D reconstruction"));
    return true;
}

bool VolumeViewerModuleInfo::finalize()
{
    return true;
}

bool VolumeViewerModuleInfo::loadTranslation()
{
    // tr() looks its text up when called, so the name and description set in initialize() come out
    // translated only if the translator is loaded before that.
    loadTranslator(QStringLiteral("VolumeViewerModule.qm"));
    return true;
}
