/*
 * Drives a study list form through its actions, dialogs and search panel, and checks what it then
 * shows: status text, tab, titles, rows and checked actions. Because a modal dialog holds up the
 * call that opens it, a test first hands its answer to whenModal, then triggers the action, then
 * waits for the background operation to end before it reads results. The fixture builds one form
 * inside a FormManager for each test, while the settings store is shared by the whole process.
 * Later tests leave the single form and cover the module descriptor, the menu command, closing
 * during a scan, the source actions and the refresh of a row after its file was saved.
 */
#include "StudyListMedia.h"
#include "TestFiles.h"
#include "WhenModal.h"

#include "../../dicom/KilledSave.h"

#include "AdvancedStudySearchPanel.h"
#include "DateSearchWidget.h"
#include "DicomFileEvents.h"
#include "DicomObject.h"
#include "MaskedDateEdit.h"
#include "SavedFileWork.h"
#include "BaseFrame.h"
#include "ConnectRemoteServerAction.h"
#include "CreateStudyListFormAction.h"
#include "DateSearchWidget.h"
#include "DicomDirReader.h"
#include "DicomFileEvents.h"
#include "DicomObject.h"
#include "FormManager.h"
#include "FrameManager.h"
#include "MaskedDateEdit.h"
#include "ModuleRegistry.h"
#include "OpenDicomDirAction.h"
#include "SaveStudyListToFolderDialog.h"
#include "ScanFolderForDcmAction.h"
#include "SearchLocalStorageAction.h"
#include "Series.h"
#include "SettingsStore.h"
#include "ShowHideAdvancedSearchPanelAction.h"
#include "StartupStudyList.h"
#include "Study.h"
#include "StudyCollection.h"
#include "StudyListForm.h"
#include "StudyListModel.h"
#include "StudyListServiceThread.h"
#include "StudyListView.h"
#include "StudyListViewerModuleInfo.h"
#include "StudySortFilterProxyModel.h"
#include "ToolWidgetAction.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

#include <functional>
#include <memory>

namespace {

// Initialised before main runs, so before an application object exists. Tests that alter files
// work on a copy made with copyTree; those that only read load this folder in place.
const QString Sample = dicomDirSample();

// Accepts the folder dialog with the folder chosen; records what the dialog looked like.
struct FolderChoice
{
    QString folder; // empty: cancel
    bool seen = false;
    bool nativeOff = false;
    bool dirsOnly = false;
    // Matches no QFileDialog::FileMode, so a dialog that was never recorded cannot pass for one in
    // Directory mode.
    int fileMode = -1;
    QString openedAt;
    QRect geometry;
};

// Call this before triggering the action. The handler keeps the pointer, so the choice must live
// until the dialog has been answered. A modal that is no file dialog is closed with seen left
// false: the test then fails on its expectation and does not hang in a foreign window.
void answerFolderDialog(FolderChoice *choice)
{
    whenModal([choice](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        // The dialog's state is read before it is answered, because setDirectory() below would
        // replace the folder it opened at, which openedAt is meant to keep.
        choice->seen = true;
        choice->nativeOff = dialog->testOption(QFileDialog::DontUseNativeDialog);
        choice->dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
        choice->fileMode = dialog->fileMode();
        choice->openedAt = dialog->directory().absolutePath();
        choice->geometry = dialog->geometry();
        if (choice->folder.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(choice->folder);
        // QFileDialog declares accept() protected. Through the QDialog base the call is public,
        // and being virtual it still runs the file dialog's own version.
        static_cast<QDialog *>(dialog)->accept();
    });
}

// Keeps the event loop turning while it polls, so queued results from the worker reach the form.
// With no operation running it returns true at once, so it belongs after the call that starts one.
// Exports are waited for in the same way, and false means two minutes went by.
bool waitForLoad(StudyListForm *form)
{
    return QTest::qWaitFor([form] { return !form->isAsyncOperationRunning(); }, 120000);
}

// Reads the selected row, not row 0: a load is expected to leave exactly the first one selected.
// Any other number of selected rows comes back as text, so an empty list gives "<0 rows>", which
// the test cases can compare like a name.
QString firstRowName(StudyListForm *form)
{
    const QModelIndexList rows = form->studyView()->selectionModel()->selectedRows(0);
    return rows.size() == 1 ? rows.first().data().toString() : QStringLiteral("<%1 rows>").arg(rows.size());
}

// Flattens a tool bar into one list, so that order and grouping are checked in a single
// comparison: a separator becomes "|", a ToolWidgetAction gives the text of the action it shows,
// and any other kind of action is left out.
QStringList toolBarTexts(QToolBar *bar)
{
    QStringList texts;
    for (QAction *action : bar->actions()) {
        if (action->isSeparator())
            texts << QStringLiteral("|");
        else if (auto *shown = qobject_cast<ToolWidgetAction *>(action))
            texts << shown->shownAction()->text();
    }
    return texts;
}

// A study list form as a tab of a frame's tab area, content built and initialised.
class StudyListFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_module.initialize(); // registers the module's images
        // Has no parent, so TearDown has to delete it.
        m_manager = new FormManager(0, nullptr);
        m_manager->resize(1200, 800);
        m_form = addForm();
    }
    void TearDown() override
    {
        delete m_manager;
        // Objects released with deleteLater() normally go when an event loop next runs, and none
        // runs between two tests. Flushing the deletions here keeps leftovers of one test out of
        // the next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The content is made first, then the form is initialised, and only then does it become a tab.
    // With the source type still 0, initialize() starts no load, so a test begins with an empty
    // list.
    StudyListForm *addForm()
    {
        auto *form = new StudyListForm(0);
        form->createContent();
        form->initialize();
        m_manager->addForm(form);
        return form;
    }

    int tabOf(StudyListForm *form) const { return m_manager->indexOf(form); }

    StudyListViewerModuleInfo m_module;
    FormManager *m_manager = nullptr;
    StudyListForm *m_form = nullptr;
};

} // namespace

TEST_F(StudyListFormTest, NewFormHasNoSource)
{
    StudyListForm *form = m_form;
    EXPECT_EQ(form->windowTitle(), "No data source");
    EXPECT_EQ(form->tabToolTip(), "No data source selected. Choose source for DICOM files");
    EXPECT_EQ(form->statusText(), "OK");
    EXPECT_EQ(form->formType(), "STUDY_LIST_FORM");
    // The source types met in these tests are 0 for none, 1 for DICOM CD/DVD, 2 for a scanned
    // folder, 3 for the PACS server and 4 for the local storage.
    EXPECT_EQ(form->sourceType(), 0);
    EXPECT_EQ(form->studyProxy()->rowCount(), 0);
    EXPECT_FALSE(form->saveAction()->isEnabled());
    EXPECT_FALSE(form->openDicomDirAction()->isChecked());
    EXPECT_FALSE(form->scanFolderAction()->isChecked());
    EXPECT_FALSE(form->advancedSearchAction()->isChecked());
    EXPECT_TRUE(form->advancedSearchPanel()->isHidden());
    EXPECT_FALSE(form->advancedSearchPanel()->isSearchEnabled());
    EXPECT_EQ(form->advancedSearchPanel()->layoutMode(), 1);

    EXPECT_EQ(toolBarTexts(form->toolBar()),
              QStringList({"Open DICOM CD/DVD", "Scan DICOM folder", "|", "Advanced search", "|",
                           "Save studies list to the folder"}));
    EXPECT_TRUE(form->seriesToolBar()->isHidden());
    EXPECT_TRUE(form->studyToolBar()->isHidden());
    EXPECT_EQ(form->seriesToolBar()->objectName(), "m_seriesToolbar");
    EXPECT_EQ(form->studyToolBar()->orientation(), Qt::Vertical);

    StudyListView *view = form->studyView();
    EXPECT_EQ(view->objectName(), "StudyListView");
    EXPECT_EQ(view->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(view->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
    const int widths[] = {250, 200, 50, 120, 50, 50, 100, 120, 400};
    for (int column = 0; column < 8; ++column)
        EXPECT_EQ(view->columnWidth(column), widths[column]) << column;
    EXPECT_EQ(form->studyProxy()->sortColumn(), 0);

    EXPECT_EQ(form->sortByDescriptionAction()->text(), "Sort by description");
    EXPECT_TRUE(form->sortByTimeAction()->isCheckable());
}

TEST_F(StudyListFormTest, SearchPanelLayoutFollowsTheMonitorSetting)
{
    // Each pair holds the stored setting and the layout mode it must give: 101 gives 0, 102 gives
    // 2, and the plain counts 1 and 2 both give 1. The setting is written before the form is
    // built, and each case builds a new form, so no case depends on a form following a later
    // change.
    const QList<QPair<int, int>> cases = {{101, 0}, {102, 2}, {1, 1}, {2, 1}};
    for (const auto &c : cases) {
        SettingsStore::instance()->setValue(QStringLiteral("Monitor/Monitor_count"), c.first);
        StudyListForm form(0);
        form.createContent();
        EXPECT_EQ(form.advancedSearchPanel()->layoutMode(), c.second) << c.first;
    }
    // The store outlives this test, so the value is set to 1 again; otherwise forms built by later
    // tests would take the layout of the last case's setting.
    SettingsStore::instance()->setValue(QStringLiteral("Monitor/Monitor_count"), 1);
}

TEST_F(StudyListFormTest, OpenDicomCdDvdLoadsTheMedia)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // A name with a space and letters outside Latin-1 shows that the path survives the way from
    // the dialog through the loader to the tab's tool tip.
    const QString cyrillic = temp.filePath(QStringLiteral("Диск пациента"));
    ASSERT_TRUE(copyTree(Sample, cyrillic));
    // The expected number is taken from the DICOMDIR by a helper rather than from the form.
    // Pinning it to 6 also guards the literal 6 that other tests here use for the same sample.
    const int expected = dcmdumpStudyRecords(Sample + QStringLiteral("/DICOMDIR"));
    ASSERT_EQ(expected, 6);
    // A study's link to its series patched past the first one: both of its
    // series and their 7 images stand outside the hierarchy.
    const QString skipping = temp.filePath(QStringLiteral("skipping"));
    ASSERT_TRUE(copyTree(Sample, skipping));
    {
        QFile file(skipping + QStringLiteral("/DICOMDIR"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        patchDicomDirOffset(&bytes, 3236, 0x1420, 4044);
        // The copy may have come out read-only, so it is made writable for its owner before the
        // patched bytes are written over it.
        QFile::setPermissions(file.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        writeTestFile(file.fileName(), bytes);
    }

    struct Case
    {
        QString folder;
        int records;
        // Left empty, the selected row's name is not checked; "<0 rows>" asks for a list with
        // nothing selected.
        QString firstName;
        // The patched folder has 9 here, its 2 series and 7 images that the changed link passes
        // over. The other cases keep 0, which means the status text must not mention unreached
        // records at all.
        int unreached = 0;
    };
    const Case cases[] = {
        {Sample, expected, "Doe Archibald"},
        {Sample + QStringLiteral("/TINY_ALPHA"), 1, ""},
        {cyrillic, expected, "Doe Archibald"},
        {temp.path(), 0, "<0 rows>"}, // no DICOMDIR: an empty list, no error
        {skipping, expected, "Doe Archibald", 9},
    };
    // One form goes through all the cases in turn, so each load must also replace the rows, path
    // and tool tips left by the one before. The empty folder comes after a full one and has to
    // clear the list, and the last case has to fill it again.
    for (const Case &c : cases) {
        FolderChoice choice;
        choice.folder = c.folder;
        answerFolderDialog(&choice);
        m_form->openDicomDirAction()->trigger();
        // The old list goes at once; the new one shows when the load has ended.
        EXPECT_EQ(m_form->studyProxy()->rowCount(), 0);
        ASSERT_TRUE(waitForLoad(m_form));

        EXPECT_TRUE(choice.seen);
        EXPECT_TRUE(choice.nativeOff);
        EXPECT_TRUE(choice.dirsOnly);
        EXPECT_EQ(choice.fileMode, int(QFileDialog::Directory));
        // A source that lists nothing says so.
        QString note = c.records == 0 ? QStringLiteral("; the DICOMDIR lists no study") : QString();
        // The notes follow the record count in the status text. The empty folder gives "Found
        // records: 0; the DICOMDIR lists no study" and the patched copy "Found records: 6;
        // unreached DICOMDIR records: 9", for its studies are all still listed.
        if (c.unreached > 0)
            note += QStringLiteral("; unreached DICOMDIR records: %1").arg(c.unreached);
        EXPECT_EQ(m_form->statusText(), QStringLiteral("Found records: %1").arg(c.records) + note)
            << c.folder.toStdString();
        if (!c.firstName.isEmpty()) {
            EXPECT_EQ(firstRowName(m_form), c.firstName);
        }
        EXPECT_EQ(m_form->sourceType(), 1);
        EXPECT_EQ(m_form->sourcePath(), c.folder);
        // Returns to 0 after a load that ended well. After a thread error it stays at 1, as
        // AThreadErrorShowsAMessageBox checks.
        EXPECT_EQ(m_form->currentOperation(), 0);
        EXPECT_EQ(m_manager->tabText(tabOf(m_form)), "DICOM CD/DVD");
        EXPECT_EQ(m_manager->tabToolTip(tabOf(m_form)), c.folder);
        EXPECT_FALSE(m_manager->tabIcon(tabOf(m_form)).isNull());
        EXPECT_EQ(m_form->windowTitle(), "DICOM CD/DVD");
        EXPECT_EQ(m_form->toolTip(), c.folder);
        EXPECT_TRUE(m_form->openDicomDirAction()->isChecked());
        EXPECT_FALSE(m_form->scanFolderAction()->isChecked());
        // Saving follows the selection: the first study is selected after a load.
        EXPECT_EQ(m_form->saveAction()->isEnabled(), c.records > 0);
        EXPECT_TRUE(m_form->advancedSearchPanel()->isSearchEnabled());
        EXPECT_TRUE(m_form->studyProxy()->isFilterEnabled());
        // A load runs on a worker thread, but the studies must belong to the GUI thread once it is
        // done. Objects left bound to a finished thread would no longer have their queued events
        // delivered.
        for (int i = 0; i < m_form->studyCollection()->count(); ++i)
            EXPECT_EQ(m_form->studyCollection()->studyAt(i)->thread(), QThread::currentThread());
    }
}

// Images a killed save left behind are skipped where they do not read and
// listed where they do, and either way the status bar, not only the log,
// says where the save kept the first one's original; the others are counted
// there and named in the log.
TEST_F(StudyListFormTest, AScanNamesTheOriginalKeptBesideAFileLeftByAKilledSave)
{
    struct Case
    {
        int killed;
        bool readable;
        // The beginning of the status text; the sentence about the kept original is added to it
        // below. An unreadable leftover counts as a skipped file, a readable one as a found
        // record.
        QString counts;
    };
    const Case cases[] = {
        {1, false, QStringLiteral("Found records: 0; skipped files: 1")},
        {2, false, QStringLiteral("Found records: 0; skipped files: 2")},
        {1, true, QStringLiteral("Found records: 1")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.killed) + (c.readable ? " readable" : ""));
        QTemporaryDir temp;
        QList<KilledSave::Left> left;
        // The files are named IM1, IM2 and so on, and the list keeps that order. The form must
        // name the first entry in its status text, so the expectation also fixes which of several
        // leftovers is reported.
        for (int i = 0; i < c.killed; ++i) {
            left << KilledSave::leave(temp.path(), QStringLiteral("IM%1").arg(i + 1), "2", QStringLiteral("Ab12Cz"),
                                      c.readable);
        }
        FolderChoice choice;
        choice.folder = temp.path();
        answerFolderDialog(&choice);
        m_form->scanFolderAction()->trigger();
        ASSERT_TRUE(waitForLoad(m_form));
        // With two unreadable leftovers the parts read: "Found records: 0; skipped files: 2", then
        // the sentence on the first file with its original and new content, then the hint, then ";
        // and 1 more named in the log". The fixed 1 fits because no case leaves more than two.
        const QString expected =
            c.counts
            + QStringLiteral("; %1: an unfinished save kept its original in %2; the new content it wrote is in %3")
                  .arg(left.first().file, left.first().original, left.first().newContent)
            + KilledSave::putBackHint() + (c.killed > 1 ? QStringLiteral("; and 1 more named in the log") : QString());
        // Compared as std::string so that a failure prints both texts legibly.
        EXPECT_EQ(m_form->statusText().toStdString(), expected.toStdString());
    }
}

TEST_F(StudyListFormTest, ScanDialogRemembersItsPlaceAndIgnoresGarbage)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // The extra level makes the scanned folder's parent differ from the temporary folder itself,
    // so the remembered path can be told from both.
    const QString parent = temp.filePath(QStringLiteral("studies"));
    const QString folder = parent + QStringLiteral("/dicomdirtests");
    ASSERT_TRUE(copyTree(Sample, folder));

    // None of the three stored values can be used: a text where a rectangle belongs, nine bytes
    // that are no saved dialog state, and a path that does not exist. The dialog must open all the
    // same, and accepting it must replace all three with usable values, as checked after the scan.
    SettingsStore *settings = SettingsStore::instance();
    settings->setValue(QStringLiteral("Dialogs/FileDialogSize"), QStringLiteral("not a rectangle"));
    settings->setValue(QStringLiteral("Dialogs/FileDialogState"), QByteArray("\x01\x02garbage", 9));
    settings->setValue(QStringLiteral("Dialogs/FileDialogLastPath"), QStringLiteral("/nonexistent/\x01/path"));

    FolderChoice first;
    first.folder = folder;
    answerFolderDialog(&first);
    m_form->scanFolderAction()->trigger();
    ASSERT_TRUE(waitForLoad(m_form));
    EXPECT_TRUE(first.seen);
    // This dialog may be the platform's own, unlike the one for DICOM CD/DVD, which turns native
    // dialogs off.
    EXPECT_FALSE(first.nativeOff);
    EXPECT_EQ(first.fileMode, int(QFileDialog::Directory));

    EXPECT_EQ(m_form->sourceType(), 2);
    EXPECT_EQ(m_form->sourcePath(), folder);
    EXPECT_GT(m_form->studyProxy()->rowCount(), 0);
    // The six DICOMDIR variants under other names and the two READMEs are no
    // images; the DICOMDIRs themselves are not counted.
    EXPECT_EQ(m_form->statusText(), QStringLiteral("Found records: %1; skipped files: 8")
                                        .arg(m_form->studyProxy()->rowCount()));
    EXPECT_EQ(m_manager->tabText(tabOf(m_form)), "DICOM data in the folder");
    EXPECT_EQ(m_manager->tabToolTip(tabOf(m_form)), folder);
    // The scan leaves the form's own title alone.
    EXPECT_EQ(m_form->windowTitle(), "No data source");
    EXPECT_TRUE(m_form->scanFolderAction()->isChecked());
    // What is stored is the folder above the chosen one: scanning ".../studies/dicomdirtests"
    // leaves ".../studies", from where the scanned folder and its neighbours can be picked next
    // time.
    EXPECT_EQ(settings->value(QStringLiteral("Dialogs/FileDialogLastPath")).toString(), parent);
    EXPECT_TRUE(settings->value(QStringLiteral("Dialogs/FileDialogSize")).toRect().isValid());
    EXPECT_FALSE(settings->value(QStringLiteral("Dialogs/FileDialogState")).toByteArray().isEmpty());

    // The next dialog opens above the folder scanned last; a rectangle off
    // every screen is not used.
    const QRect offScreen(-30000, -30000, 400, 300);
    settings->setValue(QStringLiteral("Dialogs/FileDialogSize"), offScreen);
    FolderChoice second; // cancelled
    answerFolderDialog(&second);
    // No wait follows, because a cancelled dialog starts no scan. The trigger returns after the
    // dialog has closed, so the recorded values can be read straight away.
    m_form->scanFolderAction()->trigger();
    EXPECT_TRUE(second.seen);
    EXPECT_EQ(second.openedAt, parent);
    EXPECT_NE(second.geometry, offScreen);
    // Cancelled: the stored geometry stays as it was.
    EXPECT_EQ(settings->value(QStringLiteral("Dialogs/FileDialogSize")).toRect(), offScreen);

    // A rectangle on the screen is used.
    const QRect onScreen(QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(20, 30),
                         QSize(640, 420));
    settings->setValue(QStringLiteral("Dialogs/FileDialogSize"), onScreen);
    FolderChoice third;
    answerFolderDialog(&third);
    m_form->scanFolderAction()->trigger();
    // Only the size is compared, since the window manager has a say in where a window is placed.
    EXPECT_EQ(third.geometry.size(), onScreen.size());
}

TEST_F(StudyListFormTest, CancellingADialogKeepsTheSourceAndItsCheck)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // Holding a single study, this folder gives a row count that cannot be mistaken for the six
    // rows of the whole sample.
    const QString folder = temp.filePath(QStringLiteral("scan"));
    ASSERT_TRUE(copyTree(Sample + QStringLiteral("/TINY_ALPHA"), folder));

    // No source yet: the triggered action stays checked though nothing loaded.
    FolderChoice cancelFirst;
    answerFolderDialog(&cancelFirst);
    m_form->openDicomDirAction()->trigger();
    EXPECT_TRUE(cancelFirst.seen);
    EXPECT_EQ(m_form->sourceType(), 0);
    EXPECT_EQ(m_form->statusText(), "OK");

    FolderChoice scan;
    scan.folder = folder;
    answerFolderDialog(&scan);
    m_form->scanFolderAction()->trigger();
    ASSERT_TRUE(waitForLoad(m_form));
    ASSERT_EQ(m_form->studyProxy()->rowCount(), 1);
    // Keeps the collection alive as well as its address, so the comparison after the cancelled
    // dialog can only succeed if the form still holds this very object, not a reloaded one with
    // equal content.
    const QSharedPointer<StudyCollection> shown = m_form->studyCollection();

    // The scan action was the checked one. Triggering the other action and cancelling must put the
    // check back, so that the tool bar still tells where the list on show came from. In the
    // cancelled attempt above there was no earlier source to go back to.
    FolderChoice cancel;
    answerFolderDialog(&cancel);
    m_form->openDicomDirAction()->trigger();
    EXPECT_TRUE(cancel.seen);
    EXPECT_TRUE(m_form->scanFolderAction()->isChecked());
    EXPECT_FALSE(m_form->openDicomDirAction()->isChecked());
    EXPECT_EQ(m_form->sourceType(), 2);
    EXPECT_EQ(m_form->sourcePath(), folder);
    EXPECT_EQ(m_form->studyCollection(), shown);
    EXPECT_EQ(m_form->studyProxy()->rowCount(), 1);
}

TEST_F(StudyListFormTest, SaveStudiesToFolderCopiesTheSelectionAndRefusesAFullTarget)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // Setting type and path and then calling initialize() again loads a source without any dialog.
    // The call in SetUp did nothing of the kind because the type was still 0.
    m_form->setSourceType(1);
    m_form->setSourcePath(Sample);
    m_form->initialize();
    ASSERT_TRUE(waitForLoad(m_form));
    ASSERT_EQ(m_form->studyProxy()->rowCount(), 6);

    m_form->studyView()->selectionModel()->clearSelection();
    EXPECT_FALSE(m_form->saveAction()->isEnabled());
    m_form->studyView()->selectAll();
    EXPECT_TRUE(m_form->saveAction()->isEnabled());

    // The dialog proposes the patients' names; the target is set in it.
    const QString target = temp.path();
    // Queues the answer for the next save dialog. The first line edit holds the target folder and
    // the second the name of the folder to make in it, so this depends on the order in which the
    // dialog creates them. The proposal is read before it is overwritten, and an empty path stands
    // for the temporary folder.
    const auto answerSaveDialog = [target](const QString &name, QString *proposal, const QString &path = QString()) {
        const QString folder = path.isEmpty() ? target : path;
        whenModal([=](QWidget *modal) {
            auto *dialog = qobject_cast<SaveStudyListToFolderDialog *>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            const QList<QLineEdit *> edits = dialog->findChildren<QLineEdit *>();
            *proposal = edits.value(1)->text();
            edits.value(0)->setText(folder);
            edits.value(1)->setText(name);
            dialog->accept();
        });
    };
    QString proposal;
    answerSaveDialog(QStringLiteral("N"), &proposal);
    m_form->saveAction()->trigger();
    ASSERT_TRUE(waitForLoad(m_form));
    // Six studies are selected but only two names appear, joined by an underscore: a patient with
    // several studies is named once.
    EXPECT_EQ(proposal, QStringLiteral("Doe^Archibald_Doe^Peter"));
    EXPECT_TRUE(QFileInfo::exists(temp.filePath("N/DICOMDIR")));
    EXPECT_EQ(dcmdumpStudyRecords(temp.filePath("N/DICOMDIR")), 6);
    EXPECT_EQ(m_form->currentOperation(), 0);

    // The same target again now holds files: refused before anything is copied.
    const auto expectRefused = [&](const QString &path) {
        // The title also signals that the message box has been seen, so both strings start out
        // empty on each call.
        QString title, text;
        answerSaveDialog(QStringLiteral("N"), &proposal, path);
        // The message box comes up once the dialog has gone.
        QTimer::singleShot(0, [&] {
            // The handler for the box is queued only when the save dialog is no longer the active
            // modal window. Queued earlier, it could be handed the save dialog itself and close
            // that instead.
            if (!QTest::qWaitFor(
                    [] { return !qobject_cast<SaveStudyListToFolderDialog *>(QApplication::activeModalWidget()); },
                    60000))
                ADD_FAILURE() << "the save dialog stayed open";
            whenModal([&](QWidget *modal) {
                if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                    title = box->windowTitle();
                    text = box->text();
                    box->accept();
                } else {
                    modal->close();
                }
            });
        });
        m_form->saveAction()->trigger();
        // The handlers write to locals of this lambda, so it has to wait for the box before it
        // returns. Title and text are set in the same handler, which makes the title enough to
        // wait for. A failed ASSERT leaves this lambda only, not the test.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !title.isEmpty(); }, 60000));
        EXPECT_EQ(title, QStringLiteral("Saving studies list to the folder"));
        EXPECT_EQ(text, QStringLiteral("Target directory is not empty. Select empty directory"));
        EXPECT_FALSE(m_form->isAsyncOperationRunning());
    };
    // The empty path means the temporary folder, where "N" is the export just made.
    expectRefused(QString());

    // Through a linked folder ".." is the linked folder's real parent, as the
    // system takes it: the check looks where the files would go, here the
    // full export made above, and an export goes there too.
    ASSERT_TRUE(QDir().mkpath(temp.filePath("deep/real")));
    ASSERT_TRUE(QFile::link(temp.filePath("deep/real"), temp.filePath("link")));
    // "link" points to deep/real, so "link/.." is really "deep", while shortening the text alone
    // would give the temporary folder. With the export moved to deep/N, only a check that follows
    // the link finds a full target; the textual reading would find no "N" and export there. The
    // later export "M" must therefore appear as deep/M.
    ASSERT_TRUE(QFile::rename(temp.filePath("N"), temp.filePath("deep/N")));
    expectRefused(temp.filePath("link/.."));
    EXPECT_FALSE(QFileInfo::exists(temp.filePath("N")));
    answerSaveDialog(QStringLiteral("M"), &proposal, temp.filePath("link/.."));
    m_form->saveAction()->trigger();
    ASSERT_TRUE(waitForLoad(m_form));
    EXPECT_TRUE(QFileInfo::exists(temp.filePath("deep/M/DICOMDIR")));
    EXPECT_FALSE(QFileInfo::exists(temp.filePath("M")));

    // A folder holding only hidden entries counts as empty.
    ASSERT_TRUE(QDir().mkpath(temp.filePath("hidden/.cache")));
    answerSaveDialog(QStringLiteral("hidden"), &proposal);
    m_form->saveAction()->trigger();
    ASSERT_TRUE(waitForLoad(m_form));
    EXPECT_TRUE(QFileInfo::exists(temp.filePath("hidden/DICOMDIR")));
}

// While a floating frame (an undocked tab, a form shown at a monitor) is on
// show, every modal window the study list opens comes up in the floating
// frames' stay-on-top layer, to the window manager too: the folder dialog of
// "Scan DICOM folder", the save dialog and the message box refusing its
// target. The platform's own dialogs, which take no such layer, give way to
// Qt's meanwhile. With the floating frame hidden, the windows open as usual.
TEST_F(StudyListFormTest, ModalWindowsOpenInFrontOfAShownFloatingFrame)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    ASSERT_TRUE(QDir().mkpath(temp.filePath("full/N")));
    // One file is enough to make the target "full/N" count as taken, which brings up the refusal
    // in both passes.
    QFile taken(temp.filePath("full/N/taken"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    m_form->setSourceType(1);
    m_form->setSourcePath(Sample);
    m_form->initialize();
    ASSERT_TRUE(waitForLoad(m_form));
    m_form->studyView()->selectAll();

    ASSERT_TRUE(FrameManager::createInstance());
    struct FramesReset
    {
        // Runs even when an ASSERT leaves the test early. The floating frame goes first, then
        // pending deletions are carried out while the frame manager still exists, and the manager
        // itself goes last.
        ~FramesReset()
        {
            FrameManager::instance()->removeFloatingFrame(0);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            FrameManager::deleteInstance();
        }
    } reset;
    FrameManager *frames = FrameManager::instance();
    frames->createFloatingFrame(QPoint(100, 100));

    // One entry for each modal window, in the order of opening. The flag is taken twice, from the
    // widget and from its native window, because the widget's flags alone do not show what the
    // window manager was told. A widget without a native window counts as not on top.
    struct Opened
    {
        QString title;
        bool onTop;
        bool windowOnTop;
    };
    QList<Opened> opened;
    const auto record = [&opened](QWidget *modal) {
        opened.append({modal->windowTitle(), modal->windowFlags().testFlag(Qt::WindowStaysOnTopHint),
                       modal->windowHandle() && modal->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint)});
    };
    // The shown pass comes first, so the hidden pass also proves that the stay-on-top flag and the
    // application-wide switch against native dialogs are taken back.
    for (const bool floatingShown : {true, false}) {
        SCOPED_TRACE(floatingShown ? "floating frame shown" : "floating frame hidden");
        frames->setActiveFloatingFrameVisible(floatingShown);
        EXPECT_EQ(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs), floatingShown);
        opened.clear();

        whenModal([&](QWidget *modal) {
            record(modal);
            modal->close();
        });
        m_form->scanFolderAction()->trigger();

        whenModal([&](QWidget *modal) {
            record(modal);
            auto *dialog = qobject_cast<SaveStudyListToFolderDialog *>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            const QList<QLineEdit *> edits = dialog->findChildren<QLineEdit *>();
            edits.value(0)->setText(temp.filePath("full"));
            edits.value(1)->setText(QStringLiteral("N"));
            // The refusal comes up once the dialog has gone.
            QTimer::singleShot(0, [&] {
                // The zero timer fires when the event loop next turns, after the accept() below,
                // so this handler waits for the refusal and not for the save dialog being
                // answered.
                whenModal([&](QWidget *box) {
                    record(box);
                    box->close();
                });
            });
            dialog->accept();
        });
        m_form->saveAction()->trigger();
        // Three windows are due in each pass: the folder dialog, the save dialog and the refusal.
        // The handlers refer to locals of this test, so the pass must not end before the last of
        // them has run.
        ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 3; }, 60000)) << opened.size();

        // In order of opening. The save dialog and the refusal share a title, so the order and the
        // count tell them apart.
        const QStringList titles{"Find Directory", "Saving studies list to the folder",
                                 "Saving studies list to the folder"};
        for (int i = 0; i < opened.size(); ++i) {
            EXPECT_EQ(opened.at(i).title, titles.at(i));
            EXPECT_EQ(opened.at(i).onTop, floatingShown) << i;
            EXPECT_EQ(opened.at(i).windowOnTop, floatingShown) << i;
        }
    }
}

TEST_F(StudyListFormTest, AdvancedSearchRoadOnTheSample)
{
    m_form->setSourceType(1);
    m_form->setSourcePath(Sample);
    m_form->initialize();
    ASSERT_TRUE(waitForLoad(m_form));
    m_form->showAdvancedSearchPanel(true);
    AdvancedStudySearchPanel *panel = m_form->advancedSearchPanel();
    DateSearchWidget *dates = panel->studyDateWidget();
    // The list shows the codes in the order of modalities(), so a code's index there is its row.
    // Codes must come from that list: an unknown one gives -1, for which the widget has no item.
    // The old selection is cleared first because setSelected() adds to it.
    const auto selectModalities = [panel](const QStringList &codes) {
        panel->modalityList()->clearSelection();
        for (const QString &code : codes)
            panel->modalityList()->item(AdvancedStudySearchPanel::modalities().indexOf(code))->setSelected(true);
    };
    struct Step
    {
        const char *what;
        std::function<void()> set;
        int rows;
    };
    // Each step sets one criterion on cleared fields. Asterisks leave part of a date open, so
    // "2001-**-**" takes any day of 2001. The exact date after the interval step sets no radio
    // button and so relies on clearFields() to return to exact mode. Several modalities widen the
    // search: CT alone finds 2 studies, CT and MR together 5.
    const Step steps[] = {
        {"name peter", [&] { panel->nameEdit()->setText("peter"); }, 4},
        {"ID 7765", [&] { panel->patientIdEdit()->setText("7765"); }, 2},
        {"exact 2001", [&] { dates->exactEdit()->setText("2001-**-**"); }, 2},
        {"interval 1990 to 2000",
         [&] {
             dates->findChildren<QRadioButton *>().value(1)->setChecked(true);
             dates->lowerEdit()->setText("1990-01-01");
             dates->upperEdit()->setText("2000-12-31");
         },
         1},
        {"exact 2003-05-05", [&] { dates->exactEdit()->setText("2003-05-05"); }, 3},
        {"CT", [&] { selectModalities({"CT"}); }, 2},
        {"CT and MR", [&] { selectModalities({"CT", "MR"}); }, 5},
    };
    for (const Step &step : steps) {
        panel->clearFields();
        step.set();
        panel->searchButton()->click();
        EXPECT_EQ(m_form->studyProxy()->rowCount(), step.rows) << step.what;
    }
    // Clearing keeps the filter until the next search.
    panel->clearButton()->click();
    // Still the 5 rows of the last step, CT and MR. Only the search with the emptied fields brings
    // back all 6.
    EXPECT_EQ(m_form->studyProxy()->rowCount(), 5);
    panel->searchButton()->click();
    EXPECT_EQ(m_form->studyProxy()->rowCount(), 6);
}

TEST_F(StudyListFormTest, AThreadErrorShowsAMessageBox)
{
    // A form without a collection hands none to its thread.
    m_form->setStudyCollection(nullptr);
    m_form->setSourceType(1);
    m_form->setSourcePath(Sample);

    // The answer must be queued before initialize(), because the box appears once the thread has
    // reported its error, while the wait below keeps the event loop turning.
    QString title, text;
    whenModal([&](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            title = box->windowTitle();
            text = box->text();
            box->accept();
        }
    });
    m_form->initialize();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !title.isEmpty(); }, 60000));
    EXPECT_EQ(title, "Local Storage reading error");
    EXPECT_EQ(text, "Invalid thread parameters");
    // The operation keeps its number after a failure, but the content is enabled again, so the
    // user can go on working with the form.
    EXPECT_EQ(m_form->currentOperation(), 1);
    EXPECT_TRUE(m_form->contentWidget()->isEnabled());
}

TEST_F(StudyListFormTest, AdvancedSearchShowsThePanelAndFiltersWithItsCriteria)
{
    auto *collection = new StudyCollection();
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(Sample, collection, nullptr));
    m_form->setStudyCollection(collection);
    // The list is handed over directly here, without a load, which would have switched the filter
    // on by itself. Without this the criteria below would not narrow anything.
    m_form->studyProxy()->setFilterEnabled(true);
    StudySearchCriteria narrow;
    narrow.name = QStringLiteral("peter");
    m_form->applySearchCriteria(narrow);
    const int peters = m_form->studyProxy()->rowCount();
    // Strictly between none and all, so the filter has taken effect and the full 6 rows checked
    // later mean something.
    EXPECT_GT(peters, 0);
    EXPECT_LT(peters, 6);
    EXPECT_EQ(m_form->studyView()->selectionModel()->selectedRows().size(), 1);

    m_form->advancedSearchAction()->trigger();
    EXPECT_TRUE(m_form->advancedSearchAction()->isChecked());
    EXPECT_FALSE(m_form->advancedSearchPanel()->isHidden());
    EXPECT_EQ(m_form->advancedSearchAction()->toolTip(), "Hide advanced search panel");
    // The panel's criteria (the defaults) now hold.
    EXPECT_EQ(m_form->studyProxy()->rowCount(), 6);

    // The narrow criteria are applied once more so that the 6 rows after hiding come from the
    // hiding itself, not from the state that showing the panel left behind.
    m_form->applySearchCriteria(narrow);
    m_form->advancedSearchAction()->trigger();
    EXPECT_TRUE(m_form->advancedSearchPanel()->isHidden());
    EXPECT_EQ(m_form->advancedSearchAction()->toolTip(), "Show advanced search panel");
    EXPECT_EQ(m_form->studyProxy()->rowCount(), 6);
}

TEST_F(StudyListFormTest, StartFileCollectionShowsAsDicomCdDvd)
{
    auto *collection = new StudyCollection();
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(Sample, collection, nullptr));
    // The collection is already read, so no thread runs and the results can be checked without
    // waiting. The form must end up holding this same object, with the look of a DICOM CD/DVD
    // load.
    showStartupStudyList(m_form, Sample, collection);
    EXPECT_EQ(m_form->statusText(), "Found records: 6");
    EXPECT_EQ(firstRowName(m_form), "Doe Archibald");
    EXPECT_TRUE(m_form->openDicomDirAction()->isChecked());
    EXPECT_EQ(m_manager->tabText(tabOf(m_form)), "DICOM CD/DVD");
    EXPECT_EQ(m_form->studyCollection().data(), collection);
}

TEST_F(StudyListFormTest, ACollectionGivenBeforeTheContentIsShownWithIt)
{
    StudyListForm form(0);
    auto *collection = new StudyCollection();
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(Sample, collection, nullptr));
    // Comes before createContent(), when there is no view yet. The form has to keep the
    // collection, tolerate the two calls that follow, and show the list as soon as the content is
    // made.
    form.setStudyCollection(collection);
    form.selectFirstRow(); // nothing to show yet
    form.checkDicomDirSourceAction();
    form.createContent();
    form.selectFirstRow();
    EXPECT_EQ(form.statusText(), "Found records: 6");
    EXPECT_EQ(form.studyCollection().data(), collection);
}

TEST(StudyListModuleTest, DescriptorAndFileMenuCommand)
{
    ASSERT_TRUE(ModuleRegistry::createInstance());
    auto *module = new StudyListViewerModuleInfo();
    ModuleRegistry::instance()->addModule(module);
    ASSERT_TRUE(module->initialize());
    EXPECT_EQ(module->name(), "Study list");
    EXPECT_EQ(module->version(), "1.2.2.0");
    EXPECT_EQ(module->libraryName(), "StudyListViewerModule");
    EXPECT_TRUE(module->information().contains("1.2.2.0"));
    EXPECT_EQ(module->producedForms(), QStringList({"STUDY_LIST_FORM"}));
    const QStringList exported = {"DCM_IMAGE_FORM_OBJECT", "ECG_FORM_OBJECT", "MAPPING_FORM_OBJECT"};
    EXPECT_EQ(module->exportedObjects("STUDY_LIST_FORM"), exported);
    EXPECT_EQ(module->importedObjects("STUDY_LIST_FORM"), exported);
    EXPECT_TRUE(module->exportedObjects("IMAGE_VIEWER_FORM").isEmpty());
    EXPECT_TRUE(module->formObjectTypes("STUDY_LIST_FORM").isEmpty());
    EXPECT_EQ(module->createForm("IMAGE_VIEWER_FORM"), nullptr);
    // The module hands out the form without frame or parent, index -1 and a null parent widget, so
    // the caller owns it and has to delete it.
    std::unique_ptr<Form> created(module->createForm("STUDY_LIST_FORM"));
    ASSERT_TRUE(qobject_cast<StudyListForm *>(created.get()));
    EXPECT_EQ(created->frameIndex(), -1);
    EXPECT_EQ(created->parentWidget(), nullptr);

    ASSERT_TRUE(FrameManager::createInstance());
    FrameManager *frames = FrameManager::instance();
    ASSERT_TRUE(frames->initFrames());
    BaseFrame *frame = frames->frame(0);
    ASSERT_TRUE(frame);
    auto *first = new StudyListForm(0);
    FrameManager::addForm(first, 0);
    ASSERT_EQ(frame->formManager()->count(), 1);

    // Searched for by type through the drop-down menus of the frame, so the test does not depend
    // on which menu holds the command or where. Menu bar entries without a menu are passed over.
    CreateStudyListFormAction *command = nullptr;
    for (QAction *menu : frame->menuBar()->actions()) {
        if (!menu->menu())
            continue;
        for (QAction *action : menu->menu()->actions()) {
            if (auto *found = qobject_cast<CreateStudyListFormAction *>(action))
                command = found;
        }
    }
    ASSERT_TRUE(command);
    EXPECT_EQ(command->text(), "Study list");
    EXPECT_TRUE(command->isEnabled()); // no study is selected anywhere
    EXPECT_FALSE(command->icon().isNull());
    {
        // The copy shares the frame as parent; it goes before the frame does.
        std::unique_ptr<Action> copy(command->clone());
        EXPECT_TRUE(qobject_cast<CreateStudyListFormAction *>(copy.get()));
        EXPECT_EQ(copy->parent(), frame);
    }

    // The frame already has one study list. The command must add a second at index 1, not bring
    // the existing one to the front.
    command->trigger();
    ASSERT_EQ(frame->formManager()->count(), 2);
    EXPECT_TRUE(qobject_cast<StudyListForm *>(frame->formManager()->formAt(1)));

    // The frames are closed first and the deletions this leaves pending are carried out while the
    // frame manager and the module registry still exist; only then are the two taken down.
    frames->closeAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    FrameManager::deleteInstance();
    ModuleRegistry::destroyInstance();
}

// Joins the fixture with a base that supplies the folder to scan in s_tree and, in s_made, whether
// that folder is there to be used.
class StudyListFormScanTest : public WithDerivedCtTree<StudyListFormTest>
{
};

TEST_F(StudyListFormScanTest, ClosingTheFormMidScanStopsTheScan)
{
    ASSERT_TRUE(s_made);
    m_form->setSourceType(2);
    m_form->setSourcePath(s_tree);
    m_form->initialize();
    // Becomes null when the thread object is deleted, which is how the test notices the worker
    // removing itself after the form has gone.
    QPointer<StudyListServiceThread> thread = m_form->serviceThread();
    ASSERT_TRUE(thread);
    int steps = 0;
    QObject::connect(thread, &FormThread::reportCurrentStep, [&steps](int step) { steps = step; });
    // Fifty reported steps prove that the scan is well under way, so the closing below really
    // interrupts it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return steps >= 50; }, 120000));

    // Shares ownership, so the collection can still be counted after the form has been deleted.
    const QSharedPointer<StudyCollection> collection = m_form->studyCollection();
    // The form is told to close before it is deleted, and the deletion must neither wait for the
    // scan to run out nor take the thread object with it: the thread is expected to be there
    // still, then to finish and delete itself.
    m_form->prepareToClose();
    delete m_form;
    m_form = nullptr;
    ASSERT_TRUE(thread);
    ASSERT_TRUE(thread->wait(60000));
    // The worker deletes itself once finished.
    EXPECT_TRUE(QTest::qWaitFor([&] { return thread.isNull(); }, 10000));
    // The bound separates a scan that was cut short from one that went on reading after its form
    // was closed.
    EXPECT_LT(collection->objectCount(), 2000);
}

namespace {

// The least a Form needs to be created. It is no StudyListForm, which lets the test below trigger
// the source actions on a form they are not made for.
class OtherForm : public Form
{
public:
    OtherForm() : Form(0) {}
    void setFormObjects(const SharedFormObjectsList &) override {}
    QString formType() const override { return QStringLiteral("OTHER_FORM"); }
};

} // namespace

TEST(StudyListSourceActionsTest, IdentityAndOtherForms)
{
    StudyListViewerModuleInfo module;
    module.initialize();
    StudyListForm form(0);
    OtherForm other;
    struct Case
    {
        // A factory rather than an action, because each kind is built twice: once on a study list
        // form and once on the other form.
        std::function<FormAction *(Form *)> make;
        QString text;
        QString toolTip;
    };
    const QList<Case> cases = {
        {[](Form *f) { return new OpenDicomDirAction(f); }, "Open DICOM CD/DVD",
         "Open DICOM CD/DVD, which contains DICOMDIR metafile"},
        {[](Form *f) { return new ScanFolderForDcmAction(f); }, "Scan DICOM folder", "Scan a folder for DICOM data"},
        {[](Form *f) { return new ShowHideAdvancedSearchPanelAction(f); }, "Advanced search",
         "Show advanced search panel"},
        {[](Form *f) { return new ConnectRemoteServerAction(f); }, "Server search",
         "Search data on the remote PACS Server"},
        {[](Form *f) { return new SearchLocalStorageAction(f); }, "Local storage search",
         "Search data in the Local Storage"},
    };
    for (const Case &c : cases) {
        FormAction *action = c.make(&form);
        EXPECT_EQ(action->text(), c.text);
        EXPECT_EQ(action->toolTip(), c.toolTip);
        EXPECT_FALSE(action->icon().isNull()) << c.text.toStdString();
        EXPECT_TRUE(action->isCheckable());
        EXPECT_FALSE(action->isChecked());
        EXPECT_TRUE(action->shortcut().isEmpty());
        EXPECT_EQ(action->clone(), nullptr);
        EXPECT_FALSE(action->hasMenu());
        // The form is the parent and deletes the action, so nothing here does.
        EXPECT_EQ(action->parent(), &form);

        // On a form that is not a study list nothing happens: no dialog, no change.
        FormAction *elsewhere = c.make(&other);
        const QString title = other.windowTitle();
        // No answer is queued for a dialog, so the action must return by itself without opening
        // one.
        elsewhere->trigger();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(other.windowTitle(), title);
    }

    // The sources no module offers: the form changes kind and title but loads nothing.
    form.createContent();
    // Declared after the form and so destroyed before it. The action takes itself off its parent's
    // list of children, and the form does not try to delete an object on the stack.
    ConnectRemoteServerAction remote(&form);
    remote.trigger();
    EXPECT_EQ(form.sourceType(), 3);
    EXPECT_EQ(form.windowTitle(), "PACS Server");
    EXPECT_FALSE(form.isAsyncOperationRunning());
    SearchLocalStorageAction storage(&form);
    storage.trigger();
    EXPECT_EQ(form.sourceType(), 4);
    EXPECT_EQ(form.windowTitle(), "Local Storage");
}

TEST_F(StudyListFormTest, ARowShowsItsFileAsSavedAfterATagEdit)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString folder = temp.filePath(QStringLiteral("dicomdirtests"));
    ASSERT_TRUE(copyTree(Sample, folder));
    m_form->setSourceType(1);
    m_form->setSourcePath(folder);
    m_form->initialize();
    ASSERT_TRUE(waitForLoad(m_form));
    StudyListModel *model = m_form->studyModel();
    const QSharedPointer<StudyCollection> studies = m_form->studyCollection();
    ASSERT_GT(studies->count(), 1);
    // The names before the edit serve to show that the other rows stay as they were.
    QStringList namesBefore;
    for (int row = 0; row < model->rowCount(); ++row)
        namesBefore << model->index(row, StudyListModel::NameColumn).data().toString();

    // The tag editor rewrites one file of the second study and says so.
    const QSharedPointer<Series> series = studies->studyAt(1)->seriesAt(0);
    ASSERT_TRUE(series && series->objectAt(0));
    const QString file = series->objectAt(0)->filePath();
    DcmFileFormat format;
    // DCMTK takes the path as bytes, so it is encoded the way the file system expects. Name and
    // description are then changed and saved over the same file, without the form being involved.
    ASSERT_TRUE(format.loadFile(QFile::encodeName(file).constData()).good());
    ASSERT_TRUE(format.getDataset()->putAndInsertString(DCM_PatientName, "Edited^Name").good());
    ASSERT_TRUE(format.getDataset()->putAndInsertString(DCM_StudyDescription, "Edited study").good());
    ASSERT_TRUE(format.saveFile(QFile::encodeName(file).constData()).good());
    int changedRows = 0;
    // Adds up rows, not signals, with both ends of a range included: a change from row 1 to row 1
    // adds 1 - 1 + 1 = 1. Connected after the load, it counts only what the announcements below
    // cause.
    QObject::connect(model, &QAbstractItemModel::dataChanged, [&](const QModelIndex &from, const QModelIndex &to) {
        changedRows += to.row() - from.row() + 1;
    });

    // Another path, and the file through a path of its own spelling.
    DicomFileEvents::instance()->announceSaved(temp.filePath(QStringLiteral("elsewhere.dcm")));
    // The order matters: first the background reading has to finish, then the results it posted
    // are delivered to this thread. Only after both does an unchanged count show that the unknown
    // path was ignored.
    SavedFileWork::waitForIdle();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(changedRows, 0);
    // Names the edited file by another spelling: for "/t/dicomdirtests/A/IM" it builds
    // "/t/dicomdirtests/.//A/IM". A plain comparison of the texts would miss it, so the row
    // changes only if the paths are matched as files.
    DicomFileEvents::instance()->announceSaved(folder + QStringLiteral("/./") + QFileInfo(file).path().mid(folder.size()) + QLatin1Char('/') + QFileInfo(file).fileName());
    // The file is read again off the GUI thread.
    EXPECT_EQ(changedRows, 0);
    SavedFileWork::waitForIdle();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(changedRows, 1);
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString name = model->index(row, StudyListModel::NameColumn).data().toString();
        // The list shows the caret between the parts of a name as a space, while the study itself
        // keeps "Edited^Name", as checked below.
        EXPECT_EQ(name, row == 1 ? QStringLiteral("Edited Name") : namesBefore.at(row)) << row;
    }
    EXPECT_EQ(model->index(1, StudyListModel::DescriptionColumn).data().toString(), "Edited study");
    EXPECT_EQ(studies->studyAt(1)->patientName(), "Edited^Name");
}
