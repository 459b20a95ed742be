/*
 * Checks what showStartupStudyList does to a study list form: source, titles, status text and the
 * collection it shows. The first two tests pass empty collections, with and without a FormManager
 * around the form. The other two fill the collection from a DICOMDIR through
 * CreateStudyListByFileTask before showing it, then check the name search against an independent
 * reader and the count of skipped records in the status.
 */
#include "AdvancedStudySearchPanel.h"
#include "CreateStudyListByFileTask.h"
#include "FormManager.h"
#include "StartConfig.h"
#include "StartupStudyList.h"
#include "StudyCollection.h"
#include "StudyListForm.h"
#include "StudyListViewerModuleInfo.h"

#include "StudySortFilterProxyModel.h"
#include "TestData.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

TEST(StartupStudyListTest, ShowsTheCollectionAsDicomCdDvd)
{
    StudyListViewerModuleInfo module; // registers the module's images
    ASSERT_TRUE(module.initialize());

    FormManager manager(0, nullptr);
    auto *form = new StudyListForm(0);
    form->createContent();
    form->initialize();
    // The first form added gets index 0, which the tab checks below rely on.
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
    // Pointer equality: the form shows the very collection passed in, not a copy.
    EXPECT_EQ(form->studyCollection().data(), collection);
    EXPECT_EQ(form->statusText(), "Found records: 0");
    EXPECT_TRUE(form->openDicomDirAction()->isChecked());
}

// Without a manager there is no tab to rename, yet the form's own title and source type must still
// be set. A null form has to be tolerated too.
TEST(StartupStudyListTest, FormOutsideAFormManagerAndNullForm)
{
    StudyListForm form(0);
    showStartupStudyList(&form, QStringLiteral("/cd"), new StudyCollection());
    EXPECT_EQ(form.windowTitle(), "DICOM CD/DVD");
    EXPECT_EQ(form.sourceType(), 1);

    showStartupStudyList(nullptr, QStringLiteral("/cd"), nullptr);
}

TEST(StartupStudyListTest, TheStartupDicomDirIsSearchedByName)
{
    StudyListViewerModuleInfo module;
    ASSERT_TRUE(module.initialize());
    const QString folder = pydicomTestFile(QStringLiteral("dicomdirtests"));

    // The studies per name as pydicom's file set reads the same DICOMDIR.
    const QStringList names = {QStringLiteral("peter"), QStringLiteral("ARCHIBALD"), QStringLiteral("doe"),
                               QStringLiteral("doe p"), QStringLiteral("nobody")};
    // The script prints one count per name, in the order the names are passed, so counts and names
    // share an index.
    QProcess oracle;
    oracle.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral(ORBILUX_NAME_ORACLE), folder + QStringLiteral("/DICOMDIR")} + names);
    // False also when the process could not start, so a missing interpreter stops the test here.
    ASSERT_TRUE(oracle.waitForFinished(60000));
    ASSERT_EQ(oracle.exitCode(), 0) << oracle.readAllStandardError().constData();
    // Skipping empty parts drops the piece after the final line break, which would make the list
    // one longer than the names.
    const QStringList counts = QString::fromLatin1(oracle.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // Must stop the test on a mismatch, since the loop below reads counts by the index of names.
    ASSERT_EQ(counts.size(), names.size());

    // The start-up's own road: the start file's task fills the collection.
    auto *collection = new StudyCollection();
    CreateStudyListByFileTask task(collection, folder, StartConfig::DicomDirSource);
    // The task has to run before the collection is shown, as the searches below work on its
    // studies.
    ASSERT_TRUE(task.execute());

    FormManager manager(0, nullptr);
    auto *form = new StudyListForm(0);
    manager.addForm(form);
    showStartupStudyList(form, folder, collection);
    form->advancedSearchAction()->trigger();
    AdvancedStudySearchPanel *panel = form->advancedSearchPanel();
    ASSERT_TRUE(panel->isSearchEnabled());
    EXPECT_TRUE(panel->searchButton()->isEnabled());

    // The same panel is reused, so each search must replace the filter of the one before instead
    // of narrowing its result.
    for (int i = 0; i < names.size(); ++i) {
        panel->nameEdit()->setText(names.at(i));
        panel->searchButton()->click();
        EXPECT_EQ(form->studyProxy()->rowCount(), counts.at(i).toInt()) << qPrintable(names.at(i));
    }
    // An empty name lifts the filter: the proxy then has as many rows as the collection has
    // studies.
    panel->nameEdit()->clear();
    panel->searchButton()->click();
    EXPECT_EQ(form->studyProxy()->rowCount(), collection->count());
}

// A start file whose links skip records says how many, as the study list's
// own opening of a DICOMDIR does. The records alone are read: the DICOMDIR
// needs none of its files.
TEST(StartupStudyListTest, UnreachedRecordsOfTheStartFileAreTold)
{
    StudyListViewerModuleInfo module;
    ASSERT_TRUE(module.initialize());
    QFile sample(pydicomTestFile(QStringLiteral("dicomdirtests/DICOMDIR")));
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    QByteArray bytes = sample.readAll();
    // The second patient's first study links past its first series: both
    // of its series and their 7 images stand outside the hierarchy.
    patchDicomDirOffset(&bytes, 3236, 0x1420, 4044);
    // The folder is removed when this object goes out of scope, so it has to outlive the task that
    // reads from it.
    QTemporaryDir dir;
    writeTestFile(dir.filePath(QStringLiteral("DICOMDIR")), bytes);

    auto *collection = new StudyCollection();
    // Starts at -1, a value no count can have, so a task that never writes it cannot pass
    // unnoticed.
    int skipped = -1;
    CreateStudyListByFileTask task(collection, dir.path(), StartConfig::DicomDirSource, &skipped);
    ASSERT_TRUE(task.execute());
    // The 2 series and their 7 images make 9; skipped records are counted while the task still
    // succeeds.
    EXPECT_EQ(skipped, 9);

    FormManager manager(0, nullptr);
    auto *form = new StudyListForm(0);
    manager.addForm(form);
    // The fourth argument adds the unreached part to the status; the first test omits it and gets
    // "Found records: 0" alone.
    showStartupStudyList(form, dir.path(), collection, skipped);
    EXPECT_EQ(form->statusText(), "Found records: 6; unreached DICOMDIR records: 9");
}
