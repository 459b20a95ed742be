/*
 * Checks what the image viewer module offers the program: what initialize sets up and finalize
 * takes down, the forms it makes by type name, the actions for objects and forms, the settings
 * page and the style sheet. The fixture creates the pixel cache but leaves initialize to the
 * tests, because initialize fails without that cache. Teardown goes the other way, finalizing the
 * module before the cache is destroyed. Forms and groups made without a parent are held by
 * unique_ptr; those that a parent owns are only watched.
 */
#include "ActionGroup.h"
#include "BaseImageViewerModuleInfo.h"
#include "CreateImageViewerFormAction.h"
#include "DicomObject.h"
#include "DicomTagEditorAction.h"
#include "DicomTagEditorForm.h"
#include "ImageViewerForm.h"
#include "ImageViewerSettingsDialog.h"
#include "PixelDataCache.h"
#include "RenderConfigForm.h"
#include "RenderConfigManager.h"
#include "RenderConfigSelectPanel.h"
#include "SettingsStore.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QPointer>

#include <memory>

namespace {

// The texts of a group's actions with "|" where a separator stands.
QStringList groupTexts(ActionGroup *group)
{
    // A separator is not an action but a mark that names the action it follows. Two actions with a
    // mark after the first give "first", "|", "second"; a mark after the last action gives a
    // closing "|".
    QStringList texts;
    const QList<QAction *> actions = group->actions();
    for (QAction *action : actions) {
        texts.append(action->text());
        for (const ActionGroup::SeparatorMark &mark : group->separators()) {
            if (mark.after == action)
                texts.append(QStringLiteral("|"));
        }
    }
    return texts;
}

class ImageViewerModuleTest : public testing::Test
{
protected:
    // Creates the cache alone, so that a test can look at the module before and after initialize.
    void SetUp() override { ASSERT_NE(PixelDataCache::create(), nullptr); }
    void TearDown() override
    {
        // The module goes first, while the cache it was initialized with still exists. After a
        // test that has finalized the module itself this is a second call, which finalize must
        // accept.
        m_module.finalize();
        PixelDataCache::destroy();
    }

    BaseImageViewerModuleInfo m_module;
};

} // namespace

TEST_F(ImageViewerModuleTest, InitializeRegistersCacheTypesManagerAndDefaults)
{
    EXPECT_EQ(m_module.version(), QStringLiteral("1.2.2.0"));
    ASSERT_TRUE(m_module.initialize());
    EXPECT_NE(DicomObject::pixelDataCacheType(), 0);
    EXPECT_NE(DicomObject::waveformCacheType(), 0);
    EXPECT_NE(RenderConfigManager::instance(), nullptr);
    // The test's settings file is empty: these are the module's defaults.
    SettingsStore *settings = SettingsStore::instance();
    // The codes are those of the settings dialog: for the wheel 1 slides images and 2 slides
    // frames; for a mouse move 0 is no operation and 1 edits W/L.
    EXPECT_EQ(settings->value(QStringLiteral("Form/BaseImageForm/Wheel_operation")), QVariant(1));
    EXPECT_EQ(settings->value(QStringLiteral("Form/BaseImageForm/Alt_wheel_operation")), QVariant(2));
    EXPECT_EQ(settings->value(QStringLiteral("Form/BaseImageForm/Mouse_left_btn_move")), QVariant(0));
    EXPECT_EQ(settings->value(QStringLiteral("Form/BaseImageForm/Mouse_right_btn_move")), QVariant(1));
    EXPECT_EQ(m_module.name(), QStringLiteral("Image viewer"));
    // Called here and not left to TearDown, so that the manager can be seen to be gone.
    EXPECT_TRUE(m_module.finalize());
    EXPECT_EQ(RenderConfigManager::instance(), nullptr);
}

TEST(ImageViewerModuleWithoutCache, InitializeFails)
{
    // A cache left over from another test would let initialize succeed, so its absence is a
    // precondition. For the same reason this test does not use the fixture.
    ASSERT_EQ(PixelDataCache::instance(), nullptr);
    BaseImageViewerModuleInfo module;
    EXPECT_FALSE(module.initialize());
    // It stops before it makes the manager that later modules would rely on.
    EXPECT_EQ(RenderConfigManager::instance(), nullptr);
}

TEST_F(ImageViewerModuleTest, FormsObjectsAndTypesItServes)
{
    ASSERT_TRUE(m_module.initialize());
    EXPECT_EQ(m_module.producedForms(),
              (QStringList{QStringLiteral("IMAGE_VIEWER_FORM"), QStringLiteral("RENDER_CONFIG_FORM")}));
    // STUDY_LIST_FORM is not among the produced forms; a type the module does not make gets an
    // empty list too.
    for (const char *type : {"IMAGE_VIEWER_FORM", "RENDER_CONFIG_FORM", "STUDY_LIST_FORM"})
        EXPECT_TRUE(m_module.exportedObjects(QString::fromLatin1(type)).isEmpty()) << type;
    EXPECT_EQ(m_module.importedObjects(QStringLiteral("IMAGE_VIEWER_FORM")),
              QStringList{QStringLiteral("DCM_IMAGE_FORM_OBJECT")});
    EXPECT_EQ(m_module.formObjectTypes(QStringLiteral("IMAGE_VIEWER_FORM")),
              QStringList{QStringLiteral("DCM_IMAGE_FORM_OBJECT")});
    EXPECT_TRUE(m_module.importedObjects(QStringLiteral("RENDER_CONFIG_FORM")).isEmpty());

    // createForm gets no parent and returns the base type, so the test owns the form and casts it
    // to see which class was made.
    std::unique_ptr<Form> viewer(m_module.createForm(QStringLiteral("IMAGE_VIEWER_FORM")));
    ASSERT_NE(qobject_cast<ImageViewerForm *>(viewer.get()), nullptr);
    EXPECT_EQ(viewer->formType(), QStringLiteral("IMAGE_VIEWER_FORM"));
    EXPECT_EQ(viewer->frameIndex(), -1);
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Image viewer"));
    EXPECT_EQ(viewer->tabToolTip(), QStringLiteral("Image viewer"));
    std::unique_ptr<Form> editor(m_module.createForm(QStringLiteral("RENDER_CONFIG_FORM")));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->formType(), QStringLiteral("RENDER_CONFIG_FORM"));
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("CLUTs"));
    // An unknown or empty type name gives null, not some default form.
    for (const char *type : {"NO_SUCH_FORM", ""})
        EXPECT_EQ(m_module.createForm(QString::fromLatin1(type)), nullptr) << type;
    // The tag editor is made here although the module does not list it.
    std::unique_ptr<Form> tags(m_module.createForm(QStringLiteral("DICOM_TAG_EDITOR_FORM")));
    ASSERT_NE(qobject_cast<DicomTagEditorForm *>(tags.get()), nullptr);
    EXPECT_EQ(tags->frameIndex(), -1);
    EXPECT_EQ(tags->windowTitle(), QStringLiteral("Dicom tag viewer"));
    EXPECT_FALSE(m_module.producedForms().contains(QStringLiteral("DICOM_TAG_EDITOR_FORM")));

    // The null second argument means there is no object to act on. The group is still filled, and
    // an action that needs an object is disabled instead of left out.
    std::unique_ptr<ActionGroup> objects(m_module.objectActions(QStringLiteral("DCM_IMAGE_FORM_OBJECT"), nullptr));
    ASSERT_NE(objects, nullptr);
    ASSERT_EQ(objects->actions().size(), 2);
    EXPECT_EQ(groupTexts(objects.get()),
              (QStringList{QStringLiteral("Image viewer"), QStringLiteral("|"), QStringLiteral("Show image tags")}));
    // Found by position: the order checked just above puts the tag action last and the create
    // action first. Both pointers are borrowed from the group.
    auto *tagsAction = qobject_cast<DicomTagEditorAction *>(objects->actions().last());
    ASSERT_NE(tagsAction, nullptr);
    // No image object, no file: nothing to show.
    EXPECT_FALSE(tagsAction->isEnabled());
    EXPECT_EQ(tagsAction->formType(), QStringLiteral("DICOM_TAG_EDITOR_FORM"));
    auto *create = qobject_cast<CreateImageViewerFormAction *>(objects->actions().first());
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->parent(), objects.get());
    EXPECT_EQ(create->formType(), QStringLiteral("IMAGE_VIEWER_FORM"));
    EXPECT_EQ(create->text(), QStringLiteral("Image viewer"));
    // clone() returns the base Action, so the cast shows that the copy keeps the derived class.
    // The copy belongs to the caller.
    std::unique_ptr<Action> copy(create->clone());
    EXPECT_NE(qobject_cast<CreateImageViewerFormAction *>(copy.get()), nullptr);
    // For an object type it does not serve the module returns null, not an empty group, so callers
    // must test the pointer.
    EXPECT_EQ(m_module.objectActions(QStringLiteral("ECG_FORM_OBJECT"), nullptr), nullptr);
}

TEST_F(ImageViewerModuleTest, FormActionsOnlyForTheImageViewer)
{
    ASSERT_TRUE(m_module.initialize());
    ImageViewerForm viewer(-1);
    // The group is a child of the form and is destroyed with it, so the test does not own it.
    QPointer<ActionGroup> group(m_module.formActions(&viewer));
    ASSERT_FALSE(group.isNull());
    EXPECT_EQ(group->parent(), &viewer);
    EXPECT_EQ(groupTexts(group),
              (QStringList{QStringLiteral("Previous image"), QStringLiteral("Next image"), QStringLiteral("|"),
                           QStringLiteral("Previous series"), QStringLiteral("Next series"), QStringLiteral("|")}));
    // These actions are children of the form, unlike the create action of objectActions, whose
    // parent is its group.
    for (QAction *action : group->actions())
        EXPECT_EQ(action->parent(), &viewer) << qPrintable(action->text());

    DicomTagEditorForm tags(-1);
    QPointer<ActionGroup> tagGroup(m_module.formActions(&tags));
    ASSERT_FALSE(tagGroup.isNull());
    EXPECT_EQ(groupTexts(tagGroup),
              (QStringList{QStringLiteral("Expand all"), QStringLiteral("Optimal view"), QStringLiteral("Collapse all")}));

    RenderConfigForm editor(-1);
    // The module makes this form but has no actions for it. A null form is accepted and answered
    // the same way.
    EXPECT_EQ(m_module.formActions(&editor), nullptr);
    EXPECT_EQ(m_module.formActions(nullptr), nullptr);
}

TEST_F(ImageViewerModuleTest, SettingsPageAndSkins)
{
    ASSERT_TRUE(m_module.initialize());
    QWidget parent;
    // The dialog is a child of parent and goes with it at the end of the test.
    QDialog *dialog = m_module.createConfigDialog(&parent);
    ASSERT_NE(qobject_cast<ImageViewerSettingsDialog *>(dialog), nullptr);
    EXPECT_EQ(dialog->parentWidget(), &parent);

    SettingsStore *settings = SettingsStore::instance();
    // The store outlives the test, so the skin in use is kept and put back at the end.
    const QVariant skin = settings->value(QStringLiteral("Skins/Skin_name"));
    for (const char *name : {"classic", "gray", "black"}) {
        settings->setValue(QStringLiteral("Skins/Skin_name"), QString::fromLatin1(name));
        // The sheet is asked for after each change of the skin, with no new initialize, so
        // styleSheet() has to follow the current setting.
        const QString sheet = m_module.styleSheet();
        EXPECT_TRUE(sheet.contains(QStringLiteral("QFrame#SeriesView_selected { border: 1px solid red;"))) << name;
        // For "gray" qstrcmp gives 0 and the rule must be absent; for "classic" and "black" it is
        // non-zero and the rule must be there.
        EXPECT_TRUE(sheet.contains(QStringLiteral("EmptySeriesView { border: 1px solid rgb(60, 60, 60); }"))) << name;
        // Only the gray skin leaves the title colour to the style.
        EXPECT_EQ(sheet.contains(QStringLiteral("QFrame#StudyView QLabel { color: White;")), qstrcmp(name, "gray") != 0)
                << name;
    }
    settings->setValue(QStringLiteral("Skins/Skin_name"), skin);
}
