#include "FormManager.h"
#include "StartupStudyList.h"
#include "StudyCollection.h"
#include "StudyListForm.h"
#include "StudyListViewerModuleInfo.h"

#include <gtest/gtest.h>

#include <QAction>

TEST(StartupStudyListTest, ShowsTheCollectionAsDicomCdDvd)
{
    StudyListViewerModuleInfo module; // registers the module's images
    ASSERT_TRUE(module.initialize());

    FormManager manager(0, nullptr);
    auto *form = new StudyListForm(0);
    form->createContent();
    form->initialize();
    ASSERT_EQ(manager.addForm(form), 0);
    EXPECT_EQ(manager.tabText(0), "No data source");

    auto *collection = new StudyCollection();
    showStartupStudyList(form, QStringLiteral("/media/cdrom"), collection);

    EXPECT_EQ(form->sourceType(), 1);
    EXPECT_EQ(form->sourcePath(), "/media/cdrom");
    EXPECT_EQ(manager.tabText(0), "DICOM CD/DVD");
    EXPECT_EQ(manager.tabToolTip(0), "/media/cdrom");
    EXPECT_FALSE(manager.tabIcon(0).isNull());
    EXPECT_EQ(form->windowTitle(), "DICOM CD/DVD");
    EXPECT_EQ(form->toolTip(), "/media/cdrom");
    EXPECT_FALSE(form->windowIcon().isNull());
    EXPECT_EQ(form->studyCollection().data(), collection);
    EXPECT_EQ(form->statusText(), "Found records: 0");
    EXPECT_TRUE(form->openDicomDirAction()->isChecked());
}

TEST(StartupStudyListTest, FormOutsideAFormManagerAndNullForm)
{
    StudyListForm form(0);
    showStartupStudyList(&form, QStringLiteral("/cd"), new StudyCollection());
    EXPECT_EQ(form.windowTitle(), "DICOM CD/DVD");
    EXPECT_EQ(form.sourceType(), 1);

    showStartupStudyList(nullptr, QStringLiteral("/cd"), nullptr);
}
