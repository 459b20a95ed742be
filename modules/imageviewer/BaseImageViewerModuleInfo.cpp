/*
 * Presents the image viewer to the application as a module: an identity set in the constructor,
 * mappings from form-type and object-type strings to forms and action groups, and the start and
 * stop of what its forms share. initialize registers resources and cache types, then creates the
 * configuration manager, then sets texts and setting defaults; it stops at the first failure.
 * finalize takes down only the manager. The type strings are compared literally, so actions and
 * forms must use the same ones.
 */
#include "BaseImageViewerModuleInfo.h"

#include "ActionGroup.h"
#include "CreateImageViewerFormAction.h"
#include "DicomTagEditorAction.h"
#include "DicomTagEditorForm.h"
#include "DicomObject.h"
#include "Form.h"
#include "ImageNavigationAction.h"
#include "ImageViewerForm.h"
#include "ImageViewerSettingsDialog.h"
#include "Logger.h"
#include "RenderConfigForm.h"
#include "RenderConfigManager.h"
#include "ResourceIcons.h"
#include "SeriesNavigationAction.h"
#include "SettingsStore.h"
#include "TagEditorActions.h"

// Outside any namespace, as the resource initialiser requires.
static void registerImageViewerResources()
{
    // Qt does not register resources from a static library by itself; linked that way, the
    // module's paths would not be found without this call.
    Q_INIT_RESOURCE(BaseImageViewerModule);
}

BaseImageViewerModuleInfo::BaseImageViewerModuleInfo()
{
    setType(0);
    setGuid(QStringLiteral("{A0FA2F22-E151-4C7E-9CCF-9AADD5892442}"));
    setSkinPath(QStringLiteral(":/BaseImageViewerModule/skins/ui-%1"));
    // The version comes out as 1.2.2.0.
    setVersion(QStringLiteral("%1.%2.%3.%4").arg(1).arg(2).arg(2).arg(QStringLiteral("0")));
    setLibraryName(QStringLiteral("BaseImageViewerModule"));
}

BaseImageViewerModuleInfo::~BaseImageViewerModuleInfo() = default;

QStringList BaseImageViewerModuleInfo::producedForms()
{
    // DICOM_TAG_EDITOR_FORM is made by createModuleForm too but is not listed;
    // DicomTagEditorAction asks for it directly.
    return {QStringLiteral("IMAGE_VIEWER_FORM"), QStringLiteral("RENDER_CONFIG_FORM")};
}

QStringList BaseImageViewerModuleInfo::exportedObjects(const QString &formType)
{
    Q_UNUSED(formType)
    return {};
}

QStringList BaseImageViewerModuleInfo::importedObjects(const QString &formType)
{
    if (formType == QLatin1String("IMAGE_VIEWER_FORM"))
        return {QStringLiteral("DCM_IMAGE_FORM_OBJECT")};
    return {};
}

QStringList BaseImageViewerModuleInfo::formObjectTypes(const QString &formType)
{
    if (formType == QLatin1String("IMAGE_VIEWER_FORM"))
        return {QStringLiteral("DCM_IMAGE_FORM_OBJECT")};
    return {};
}

Form *BaseImageViewerModuleInfo::createForm(const QString &formType)
{
    return createModuleForm(formType);
}

// Static, so DicomTagEditorAction can call it without a module instance. An unknown type gives
// null, which callers have to test.
Form *BaseImageViewerModuleInfo::createModuleForm(const QString &formType)
{
    if (formType == QLatin1String("IMAGE_VIEWER_FORM"))
        return new ImageViewerForm(-1);
    if (formType == QLatin1String("DICOM_TAG_EDITOR_FORM"))
        return new DicomTagEditorForm(-1);
    if (formType == QLatin1String("RENDER_CONFIG_FORM"))
        return new RenderConfigForm(-1);
    return nullptr;
}

ActionGroup *BaseImageViewerModuleInfo::objectActions(const QString &objectType, Form *form)
{
    if (objectType != QLatin1String("DCM_IMAGE_FORM_OBJECT"))
        return nullptr;
    auto *group = new ActionGroup(form);
    group->addAction(new CreateImageViewerFormAction(group));
    group->addSeparator();
    // With an empty path the action starts disabled; setFormObjects later gives it a file and
    // enables it if there is one.
    group->addAction(new DicomTagEditorAction(QString(), -1, group));
    return group;
}

ActionGroup *BaseImageViewerModuleInfo::formActions(Form *form)
{
    // Tested before the viewer case because the check below turns away every other form type, and
    // a null form with it.
    if (form && form->formType() == QLatin1String("DICOM_TAG_EDITOR_FORM")) {
        auto *group = new ActionGroup(form);
        group->addAction(new ExpandAllAction(form));
        group->addAction(new OptimalViewAction(form));
        group->addAction(new CollapseAllAction(form));
        return group;
    }
    if (!form || form->formType() != QLatin1String("IMAGE_VIEWER_FORM"))
        return nullptr;
    auto *group = new ActionGroup(form);
    group->addAction(new ImageNavigationAction(form, 1));
    group->addAction(new ImageNavigationAction(form, 0));
    group->addSeparator();
    group->addAction(new SeriesNavigationAction(form, 1));
    group->addAction(new SeriesNavigationAction(form, 0));
    group->addSeparator();
    return group;
}

QDialog *BaseImageViewerModuleInfo::createConfigDialog(QWidget *parent)
{
    return new ImageViewerSettingsDialog(parent);
}

ModuleMenus BaseImageViewerModuleInfo::menus(BaseFrame *)
{
    return {};
}

bool BaseImageViewerModuleInfo::initialize()
{
    // Comes before the preload, which reads from these resource paths.
    registerImageViewerResources();
    // The viewer's tool bars and views show these: decoded while the user
    // still chooses a series, not when the first viewer opens.
    ResourceIcons::preload({QStringLiteral(":/BaseImageViewerModule/images"), QStringLiteral(":/Common/images"),
                            QStringLiteral(":/VolumeViewerModule/images"),
                            QStringLiteral(":/StudyListViewerModule/images")});
    // Every later module decodes frames through these cache types and reads
    // its configurations from this manager.
    if (!DicomObject::registerCacheTypes()) {
        // The manager does not exist yet here, so no instance has to be destroyed.
        Logger::error() << "BaseImageViewerModuleInfo::initialize() - the pixel-data cache types cannot be registered";
        return false;
    }
    if (!RenderConfigManager::createInstance())
        return false;
    // tr translates at the moment of the call, so a translator installed later does not change
    // these two texts.
    setDescription(tr("Module for viewing DICOM images with base functionality"));
    setName(tr("Image viewer"));
    registerDefaultSettings();
    return true;
}

bool BaseImageViewerModuleInfo::finalize()
{
    // Pairs with createInstance in initialize; the registered cache types and resources stay in
    // place.
    RenderConfigManager::destroyInstance();
    return true;
}

bool BaseImageViewerModuleInfo::loadTranslation()
{
    // The result does not tell whether a translation was found; without one, tr returns the source
    // text.
    loadTranslator(QStringLiteral("BaseImageViewerModule.qm"));
    return true;
}

bool BaseImageViewerModuleInfo::registerDefaultSettings()
{
    // initialize calls this last and ignores the result, so a start that failed earlier does not
    // get here.
    SettingsStore *settings = SettingsStore::instance();
    settings->setDefaultValue(QStringLiteral("Form/BaseImageForm/Wheel_operation"), 1);
    settings->setDefaultValue(QStringLiteral("Form/BaseImageForm/Alt_wheel_operation"), 2);
    settings->setDefaultValue(QStringLiteral("Form/BaseImageForm/Mouse_left_btn_move"), 0);
    settings->setDefaultValue(QStringLiteral("Form/BaseImageForm/Mouse_middle_btn_move"), 0);
    settings->setDefaultValue(QStringLiteral("Form/BaseImageForm/Mouse_right_btn_move"), 1);
    return true;
}
