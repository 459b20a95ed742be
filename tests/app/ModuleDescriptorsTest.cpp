/*
 * Tests the descriptors through which the viewer modules present themselves: their identity, life
 * cycle, default settings, skins and forms. A module's GUID, version and library name can be read
 * at once, while its display name is filled in later by the set-up calls. The image viewer also
 * needs PixelDataCache to exist before it is initialized, and it creates the RenderConfigManager
 * that its finalize destroys again.
 */
#include "BaseImageViewerModuleInfo.h"
#include "EcgViewerModuleInfo.h"
#include "EndoscopyViewerModuleInfo.h"
#include "Form.h"
#include "FusionViewerModuleInfo.h"
#include "MeshViewerModuleInfo.h"
#include "PixelDataCache.h"
#include "RenderConfigManager.h"
#include "SettingsStore.h"
#include "StudyListViewerModuleInfo.h"
#include "TestLog.h"
#include "VolumeViewerModuleInfo.h"

#include <gtest/gtest.h>

#include <memory>

TEST(ModuleDescriptorsTest, Identities)
{
    // The image viewer registers its cache types in the process's cache.
    ASSERT_NE(PixelDataCache::create(), nullptr);
    // One row per module. The library name is also printed with each failed check, to show which
    // row it belongs to.
    struct Case
    {
        std::unique_ptr<ModuleInfo> module;
        const char *guid;
        const char *version;
        const char *library;
        const char *name;
        const char *description;
        bool available;
    };
    Case cases[] = {
        {std::make_unique<BaseImageViewerModuleInfo>(), "{A0FA2F22-E151-4C7E-9CCF-9AADD5892442}", "1.2.2.0",
         "BaseImageViewerModule", "Image viewer", "Module for viewing DICOM images with base functionality", true},
        {std::make_unique<StudyListViewerModuleInfo>(), "{A6625655-D6B7-4E56-9049-81319B906274}", "1.2.2.0",
         "StudyListViewerModule", "Study list", "Module to browse studies from different DICOM data sources", true},
        {std::make_unique<VolumeViewerModuleInfo>(), "{3D8D0A14-775A-4874-80B3-C9E3185C3CD7}", "1.2.2.0",
         "VolumeViewerModule", "3D reconstruction", "Module for 3D reconstruction of DICOM data", true},
        {std::make_unique<FusionViewerModuleInfo>(), "{112C4362-33ED-4B3D-9F00-A93BFBB2D1AA}", "1.2.2.0",
         "FusionViewerModule", "Series fusion", "Module for series fusion", true},
        {std::make_unique<EcgViewerModuleInfo>(), "{F4C20345-1590-4848-B9CF-42C96D6A2AED}", "1.2.1.0",
         "EcgViewerModule", "ECG viewer", "Module for ECG preview and analysis", true},
        {std::make_unique<MeshViewerModuleInfo>(), "{421A4AF9-DE80-460B-9CF0-04FBADF9B8C4}", "1.2.1.0",
         "MeshViewerModule", "Mesh viewer 3D", "Module for 3D mesh visualization", true},
        {std::make_unique<EndoscopyViewerModuleInfo>(), "{3AB682E6-C9A4-4552-9438-8738108A9875}", "1.2.1.0",
         "EndoscopyViewerModule", "Virtual Endoscopy 3D", "Virtual Endoscopy 3D module", true},
    };
    for (Case &c : cases) {
        ModuleInfo *module = c.module.get();
        EXPECT_EQ(module->type(), 0) << c.library;
        EXPECT_EQ(module->guid(), c.guid) << c.library;
        EXPECT_EQ(module->version(), c.version) << c.library;
        EXPECT_EQ(module->libraryName(), c.library) << c.library;
        // Every module is built, the mesh module too although it makes no form.
        EXPECT_EQ(module->isAvailable(), c.available) << c.library;
        // Still empty at this point. Code that needs the name or description has to run
        // loadTranslation and initialize first, as the lines below do.
        EXPECT_TRUE(module->name().isEmpty()) << c.library;
        EXPECT_TRUE(module->loadTranslation()) << c.library;
        EXPECT_TRUE(module->initialize()) << c.library;
        EXPECT_EQ(module->name(), c.name) << c.library;
        EXPECT_EQ(module->description(), c.description) << c.library;
        EXPECT_TRUE(module->finalize()) << c.library;
    }
    // The module objects live until the case ends, so their destructors run after the cache is
    // gone and must not use it.
    PixelDataCache::destroy();
}

TEST(ModuleDescriptorsTest, ImageViewerOwnsTheRenderConfigurationsAndItsDefaults)
{
    ASSERT_NE(PixelDataCache::create(), nullptr);
    BaseImageViewerModuleInfo module;
    ASSERT_TRUE(module.initialize());
    EXPECT_NE(RenderConfigManager::instance(), nullptr);
    SettingsStore *settings = SettingsStore::instance();
    // A missing setting would read as 0 through toInt, so the values 1 and 2 show that initialize
    // did provide the defaults.
    EXPECT_EQ(settings->value(QStringLiteral("Form/BaseImageForm/Wheel_operation")).toInt(), 1);
    EXPECT_EQ(settings->value(QStringLiteral("Form/BaseImageForm/Alt_wheel_operation")).toInt(), 2);
    EXPECT_EQ(settings->value(QStringLiteral("Form/BaseImageForm/Mouse_right_btn_move")).toInt(), 1);
    EXPECT_TRUE(module.finalize());
    // The manager goes with finalize, not with the module object, which is still alive here.
    EXPECT_EQ(RenderConfigManager::instance(), nullptr);
    PixelDataCache::destroy();
}

TEST(ModuleDescriptorsTest, EcgViewerHasNoSkinWhileOthersLookForOne)
{
    // Both modules are asked for the same skin. The ECG viewer returns an empty sheet without a
    // word, whereas the mesh viewer looks for the skin and logs that there is none.
    SettingsStore::instance()->setValue(QStringLiteral("Skins/Skin_name"), QStringLiteral("gray"));
    TestLog log;
    EcgViewerModuleInfo ecg;
    ecg.initialize();
    EXPECT_TRUE(ecg.styleSheet().isEmpty());
    // Has to be checked before the mesh viewer runs, because both write to the same log.
    EXPECT_TRUE(log.lines().isEmpty());

    MeshViewerModuleInfo mesh;
    mesh.initialize();
    EXPECT_TRUE(mesh.styleSheet().isEmpty());
    // The message contains the display name, so initialize alone is enough to set it.
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("DEBUG : Cannot find gray skin in module Mesh viewer 3D")});
}

TEST(ModuleDescriptorsTest, StudyListCreatesItsForm)
{
    StudyListViewerModuleInfo module;
    // The caller owns the form. It is declared after the module and so is destroyed before it.
    std::unique_ptr<Form> form(module.createForm(QStringLiteral("STUDY_LIST_FORM")));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->formType(), "STUDY_LIST_FORM");
    EXPECT_EQ(form->frameIndex(), -1);
    // A form type of another module gives null, not an error, so callers have to check the result.
    EXPECT_EQ(module.createForm(QStringLiteral("IMAGE_VIEWER_FORM")), nullptr);
    EXPECT_TRUE(module.exportedObjects(QStringLiteral("IMAGE_VIEWER_FORM")).isEmpty());
}
