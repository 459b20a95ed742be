/*
 * Describes the study list module to the host program and creates its parts on request: the form,
 * the file menu action and the configuration dialog. The form type text returned by
 * producedForms() is the key that the other queries and createForm() compare against, so these
 * must change together.
 */
#include "StudyListViewerModuleInfo.h"

#include "BaseFrame.h"
#include "CreateStudyListFormAction.h"
#include "StudyListForm.h"
#include "StudyListModuleConfigDialog.h"
#include "StudyListResources.h"

StudyListViewerModuleInfo::StudyListViewerModuleInfo()
{
    setType(0);
    setGuid(QStringLiteral("{A6625655-D6B7-4E56-9049-81319B906274}"));
    setSkinPath(QStringLiteral(":/StudyListViewerModule/skins/ui-%1"));
    setVersion(QStringLiteral("%1.%2.%3.%4").arg(1).arg(2).arg(2).arg(QStringLiteral("0")));
    setLibraryName(QStringLiteral("StudyListViewerModule"));
}

StudyListViewerModuleInfo::~StudyListViewerModuleInfo() = default;

QStringList StudyListViewerModuleInfo::producedForms()
{
    return {QStringLiteral("STUDY_LIST_FORM")};
}

QStringList StudyListViewerModuleInfo::exportedObjects(const QString &formType)
{
    if (formType == QLatin1String("STUDY_LIST_FORM"))
        return {QStringLiteral("DCM_IMAGE_FORM_OBJECT"), QStringLiteral("ECG_FORM_OBJECT"), QStringLiteral("MAPPING_FORM_OBJECT")};
    return {};
}

QStringList StudyListViewerModuleInfo::importedObjects(const QString &formType)
{
    if (formType == QLatin1String("STUDY_LIST_FORM"))
        return {QStringLiteral("DCM_IMAGE_FORM_OBJECT"), QStringLiteral("ECG_FORM_OBJECT"), QStringLiteral("MAPPING_FORM_OBJECT")};
    return {};
}

QStringList StudyListViewerModuleInfo::formObjectTypes(const QString &formType)
{
    Q_UNUSED(formType)
    return {};
}

// Gives null for an unknown form type, so the caller has to check the result.
Form *StudyListViewerModuleInfo::createForm(const QString &formType)
{
    if (formType == QLatin1String("STUDY_LIST_FORM"))
        return new StudyListForm(-1);
    return nullptr;
}

ActionGroup *StudyListViewerModuleInfo::objectActions(const QString &, Form *)
{
    return nullptr;
}

// Every call creates a new action for the given frame.
ModuleMenus StudyListViewerModuleInfo::menus(BaseFrame *frame)
{
    ModuleMenus menus;
    menus.insert(QStringLiteral("FILE_MENU"), {new CreateStudyListFormAction(frame)});
    return menus;
}

QDialog *StudyListViewerModuleInfo::createConfigDialog(QWidget *parent)
{
    return new StudyListModuleConfigDialog(parent);
}

bool StudyListViewerModuleInfo::initialize()
{
    ensureStudyListResources();
    // tr() uses the translators installed at the moment of the call, so a translation loaded later
    // does not change these two texts.
    setDescription(tr("Module to browse studies from different DICOM data sources"));
    setName(tr("Study list"));
    return true;
}

bool StudyListViewerModuleInfo::finalize()
{
    return true;
}

bool StudyListViewerModuleInfo::loadTranslation()
{
    loadTranslator(QStringLiteral("StudyListViewerModule.qm"));
    return true;
}
