/*
 * Drives the viewer's commands as a user would and checks what they do to the series and image
 * grids. Each test builds studies in memory, opens a form over them, fetches a command from the
 * form, the tool bar or the module registry, triggers it and reads the state back from the views.
 * Stored settings and hotkeys are read when a form is opened, so the tests that depend on them
 * write them first. Dialogs are answered by a runner installed before the command that opens them.
 */
#include "ImageViewerFixtures.h"

#include "ActionGroup.h"
#include "DSAAction.h"
#include "DicomObject.h"
#include "DwiAdcAction.h"
#include "DicomTagEditorAction.h"
#include "ImageArrangementAction.h"
#include "HotkeySettings.h"
#include "ImageNavigationAction.h"
#include "QuickSeriesViewAction.h"
#include "AnnotationAction.h"
#include "PrintableImageListAction.h"
#include "RenderConfigSelectPanel.h"
#include "RotationToolAction.h"
#include "ScalingToolAction.h"
#include "RowColumnDialog.h"
#include "SeriesArrangementAction.h"
#include "SeriesNavigationAction.h"
#include "ToolWidgetAction.h"

#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>

#include <memory>

namespace {

// Finds a command by its class and direction together, since both directions share one class. The
// callers pass 0 for next and 1 for previous. The result is null when the form has no such
// command, so callers assert it before use.
template <typename T>
T *formAction(ImageViewerForm *form, int direction)
{
    for (QAction *action : form->formActions()->actions()) {
        auto *typed = qobject_cast<T *>(action);
        if (typed && typed->direction() == direction)
            return typed;
    }
    return nullptr;
}

// Answers the next row/column dialog with a grid, or cancels it.
void answerGrid(bool accept, int rows = 1, int columns = 1)
{
    // The lambda captures by value because it runs later, when the command opens its dialog and
    // this function has already returned. A dialog of another class is rejected, so an unexpected
    // one cannot pass for an accepted grid.
    DialogRunner::setRunner([=](QDialog *dialog) {
        auto *grid = qobject_cast<RowColumnDialog *>(dialog);
        if (!grid || !accept)
            return int(QDialog::Rejected);
        grid->rowsSpinBox()->setValue(rows);
        grid->columnsSpinBox()->setValue(columns);
        return int(QDialog::Accepted);
    });
}

} // namespace

TEST_F(ImageViewerTest, ImageNavigationPagesAndSkipsEmptyCells)
{
    // One row of two series cells leaves the second cell empty for a study with one series. Four
    // images per cell make a page of four, which is the scroll step asserted below.
    store(QStringLiteral("View/Series_arrangement/Row_count"), 1);
    store(QStringLiteral("View/Series_arrangement/Column_count"), 2);
    store(QStringLiteral("View/Image_arrangement/Row_count"), 2);
    store(QStringLiteral("View/Image_arrangement/Column_count"), 2);
    const QSharedPointer<Study> a = study(1, 10, QStringLiteral("7.1"), QStringLiteral("Doe^John"));
    ImageViewerForm *form = openForm({imageObject(a, 0)});
    ASSERT_NE(form, nullptr);
    StudyView *studyView = form->studyViews().first();
    ImageSeriesView *view = cell(studyView, 0);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitFor([&] { return !view->isLoading(); }));
    ASSERT_EQ(view->scrollStep(), 4);
    ImageSeriesView *empty = cell(studyView, 1);
    ASSERT_EQ(empty->objectName(), QStringLiteral("EmptySeriesView"));

    ImageNavigationAction *next = formAction<ImageNavigationAction>(form, 0);
    ImageNavigationAction *previous = formAction<ImageNavigationAction>(form, 1);
    ASSERT_NE(next, nullptr);
    ASSERT_NE(previous, nullptr);
    EXPECT_EQ(next->toolTip(), QStringLiteral("Switch to next image (])"));
    // The spatial order may have moved the first image: start from the top.
    view->setStartImage(0, 0, -1);
    // With a page of four, next goes from image 0 to image 4. The empty cell gets the same command
    // and has to stay at 0.
    next->trigger();
    EXPECT_EQ(view->startImage(), 4);
    EXPECT_EQ(empty->startImage(), 0);
    previous->trigger();
    EXPECT_EQ(view->startImage(), 0);
    // Back from the first page wraps to the last one.
    previous->trigger();
    // The last page is a full one: 10 images less a page of 4 gives a start at 6, not at 8 as
    // counting whole pages from 0 would.
    EXPECT_EQ(view->startImage(), 6);
}

TEST_F(ImageViewerTest, SeriesNavigationShowsTheNeighbourSeries)
{
    const QSharedPointer<Study> a = study(3, 2, QStringLiteral("7.1"), QStringLiteral("Doe^John"));
    ImageViewerForm *form = openForm({imageObject(a, 0)});
    ASSERT_NE(form, nullptr);
    SeriesView *view = form->studyViews().first()->seriesView(0);
    auto *next = formAction<SeriesNavigationAction>(form, 0);
    auto *previous = formAction<SeriesNavigationAction>(form, 1);
    ASSERT_NE(next, nullptr);
    // No key for these commands: the tool tip stands alone.
    EXPECT_EQ(previous->toolTip(), QStringLiteral("Switch to previous series"));
    next->trigger();
    EXPECT_EQ(view->series(), a->seriesAt(1));
    previous->trigger();
    // The second step back is taken at the first series already. It has to stay there: unlike the
    // image pages, the series do not wrap round to the last of the three.
    previous->trigger();
    EXPECT_EQ(view->series(), a->seriesAt(0));
}

TEST_F(ImageViewerTest, ImageArrangementKindsAndTheCustomDialog)
{
    const QSharedPointer<Study> a = study(1, 10, QStringLiteral("7.1"), QStringLiteral("Doe^John"));
    ImageViewerForm *form = openForm({imageObject(a, 0)});
    ASSERT_NE(form, nullptr);
    ImageSeriesView *view = cell(form->studyViews().first(), 0);

    ImageArrangementAction arrangement(form);
    EXPECT_EQ(arrangement.menuTitle(), QStringLiteral("Image arrangement"));
    // The entries are created on request, so this call has to come before they are read. A null
    // entry stands for a separator and is written as a bar in the joined text; the loops below
    // must skip it as well.
    arrangement.ensureSubActions();
    QStringList texts;
    for (Action *entry : arrangement.subActions())
        texts.append(entry ? entry->text() : QStringLiteral("|"));
    EXPECT_EQ(texts.join(QLatin1Char(',')), QStringLiteral("Stacked,2 below,2 near,2x2,2x3,3x2,3x3,4x4,|,Custom arrangement..."));

    struct Case
    {
        const char *text;
        int rows;
        int columns;
    };
    // In these texts the first number counts columns.
    for (const Case &c : {Case{"2x3", 3, 2}, Case{"3x2", 2, 3}, Case{"2 below", 2, 1}, Case{"Stacked", 1, 1}}) {
        for (Action *entry : arrangement.subActions()) {
            if (entry && entry->text() == QLatin1String(c.text))
                entry->trigger();
        }
        EXPECT_EQ(view->rowCount(), c.rows) << c.text;
        EXPECT_EQ(view->columnCount(), c.columns) << c.text;
    }

    // The loop above ended with "Stacked", so the cell is at 1x1 and a cancelled dialog must leave
    // it there. The accepted 3 by 4 then differs from both that state and the menu's own grids.
    answerGrid(false);
    arrangement.trigger();
    EXPECT_EQ(view->rowCount(), 1);
    EXPECT_EQ(view->columnCount(), 1);
    answerGrid(true, 3, 4);
    arrangement.trigger();
    EXPECT_EQ(view->rowCount(), 3);
    EXPECT_EQ(view->columnCount(), 4);
}

TEST_F(ImageViewerTest, SeriesArrangementKindsAndTheCustomDialog)
{
    const QSharedPointer<Study> a = study(3, 2, QStringLiteral("7.1"), QStringLiteral("Doe^John"));
    ImageViewerForm *form = openForm({imageObject(a, 0)});
    ASSERT_NE(form, nullptr);
    StudyView *studyView = form->studyViews().first();
    EXPECT_EQ(form->arrangementAction(4)->text(), QStringLiteral("2x3 series arrangement"));
    EXPECT_EQ(form->arrangementAction(0)->menuTitle(), QStringLiteral("Series arrangement"));

    // Index 4 is the 2x3 command. Here the first number counts rows, so the study view gets 2 rows
    // and 3 columns, the reverse of the image arrangement texts.
    form->arrangementAction(4)->trigger();
    EXPECT_EQ(studyView->rowCount(), 2);
    EXPECT_EQ(studyView->columnCount(), 3);
    EXPECT_EQ(studyView->seriesViewCount(), 6);

    answerGrid(false);
    // Index 5 asks for a grid through the dialog. Cancelling must keep the 2x3 from the step
    // before, while accepting 1 by 3 replaces it.
    form->arrangementAction(5)->trigger();
    EXPECT_EQ(studyView->rowCount(), 2);
    EXPECT_EQ(studyView->columnCount(), 3);

    answerGrid(true, 1, 3);
    form->arrangementAction(5)->trigger();
    EXPECT_EQ(studyView->rowCount(), 1);
    EXPECT_EQ(studyView->columnCount(), 3);

    form->arrangementAction(0)->trigger();
    EXPECT_TRUE(studyView->isAutomaticLayout());
    // An automatic layout is reported as 0 rows and 0 columns, the same pair that stands for the
    // automatic kind in the next test.
    EXPECT_EQ(studyView->rowCount(), 0);
    EXPECT_EQ(studyView->columnCount(), 0);
}

TEST_F(ImageViewerTest, ArrangementCommandFollowsTheGrid)
{
    const QSharedPointer<Study> a = study(1, 2, QStringLiteral("7.1"), QStringLiteral("Doe^John"));
    ImageViewerForm *form = openForm({imageObject(a, 0)});
    ASSERT_NE(form, nullptr);
    // Nothing selected: the stored arrangement, automatic by default.
    EXPECT_TRUE(form->arrangementAction(0)->isChecked());
    struct Case
    {
        int rows;
        int columns;
        int kind;
    };
    // 3x3 and 2x1 have no command of their own and fall to the custom one, kind 5. 0x0 comes last
    // and must move the mark from custom back to automatic, kind 0.
    for (const Case &c : {Case{1, 1, 1}, Case{1, 2, 2}, Case{2, 2, 3}, Case{2, 3, 4}, Case{3, 3, 5}, Case{2, 1, 5},
                          Case{0, 0, 0}}) {
        form->onSetRowsColsArrangement(c.rows, c.columns);
        // All six commands are compared, so a mark left over from the previous grid fails the test
        // just as a missing one does.
        for (int kind = 0; kind < 6; ++kind)
            EXPECT_EQ(form->arrangementAction(kind)->isChecked(), kind == c.kind) << c.rows << "x" << c.columns;
    }
}

TEST_F(ImageViewerTest, ToolBarOrderAndQuickSeriesCommand)
{
    const QSharedPointer<Study> a = study(1, 2, QStringLiteral("7.1"), QStringLiteral("Doe^John"));
    ImageViewerForm *form = openForm({imageObject(a, 0)});
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->toolBar(), nullptr);
    EXPECT_EQ(form->toolBar()->iconSize(), QSize(32, 32));
    QStringList shown;
    for (QAction *entry : form->toolBar()->actions()) {
        // Some entries wrap another action to give it a widget. The wrapped action is what gets
        // compared with the form's commands, while the entry itself is kept because the tool bar
        // knows its widgets by the entry.
        QAction *action = entry;
        if (auto *wrapper = qobject_cast<ToolWidgetAction *>(entry))
            action = wrapper->shownAction();
        // The order of these tests matters: commands with a special look are recognised by class
        // or identity before the plain text is used, and an entry without text ends up as a
        // widget.
        if (action->isSeparator())
            shown.append(QStringLiteral("|"));
        else if (action == form->renderConfigPanel())
            shown.append(QStringLiteral("<panel>"));
        else if (qobject_cast<RotationToolAction *>(action))
            shown.append(QStringLiteral("<rotation>"));
        else if (qobject_cast<ScalingToolAction *>(action))
            shown.append(QStringLiteral("<zoom>"));
        else if (action == form->annotationAction())
            shown.append(QStringLiteral("<annotations>"));
        else if (action == form->measurementAction())
            shown.append(QStringLiteral("<measurements>"));
        else if (action == form->printableListAction())
            shown.append(action->toolTip());
        else if (form->toolBar()->widgetForAction(entry) == form->flipButton())
            shown.append(QStringLiteral("<flip>"));
        else if (!action->text().isEmpty())
            shown.append(action->text());
        else
            shown.append(QStringLiteral("<widget>"));
    }
    // Module commands, object commands, flip, the view tools, arrangements,
    // the two drop-downs, the own group, scout lines, synchronisation, DSA
    // and ADC, labels, quick series list, export, print list, selector.
    EXPECT_EQ(shown.join(QLatin1Char(',')),
              QStringLiteral("Previous image,Next image,|,Previous series,Next series,|,"
                             "<flip>,<rotation>,<zoom>,Image shift,Adjust W/L,|,"
                             "Automatic series arrangement,Stacked series arrangement,2 near series arrangement,"
                             "2x2 series arrangement,2x3 series arrangement,Custom series arrangement...,|,"
                             "<annotations>,<measurements>,"
                             "Delete markers and measurements,|,Calibration,|,Sync by point,"
                             "Show series scout lines,Sync series (different studies),Sync series (Same study),|,"
                             "Digital Subtraction Angiography (DSA),Apparent diffusion coefficient (ADC) map,|,"
                             "Show labels,Quick series list,|,Quick export images,Add to print list,<widget>,<panel>"));

    QuickSeriesViewAction *quick = form->quickSeriesViewAction();
    EXPECT_EQ(quick->toolTip(), QStringLiteral("Quick series list"));
    // The content performs it once: the list starts shown.
    EXPECT_TRUE(quick->isChecked());
    quick->trigger();
    EXPECT_FALSE(quick->isChecked());
    EXPECT_FALSE(quick->isListVisible());
    quick->trigger();
    EXPECT_TRUE(quick->isChecked());
    // Closing the list from its own side has to clear the command's mark too, or the next trigger
    // would start from the wrong state.
    quick->onSeriesViewClose();
    EXPECT_FALSE(quick->isChecked());
}

// "Show image tags" names the file of the object's image, else of the
// series' first image, and stays disabled while there is none.
TEST_F(ImageViewerTest, ShowImageTagsTakesTheImagesFile)
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.dcm"));
    const QString second = dir.filePath(QStringLiteral("second.dcm"));
    for (const QString &path : {first, second}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Four bytes are enough here, since the test looks at the path and at whether the command
        // is enabled, not at any decoded content.
        file.write("DICM");
    }
    const QSharedPointer<Study> images = study(1, 2, QStringLiteral("7.1"), QStringLiteral("Doe^Tags"));
    const QSharedPointer<Series> series = images->seriesAt(0);

    // The group is created without a parent, so the unique pointer owns it and its actions.
    std::unique_ptr<ActionGroup> group(
        ModuleRegistry::instance()->objectActions(QStringLiteral("DCM_IMAGE_FORM_OBJECT"), nullptr));
    ASSERT_NE(group, nullptr);
    // The tag command is expected at the end of the object group; the cast gives null if another
    // command takes that place.
    auto *tags = qobject_cast<DicomTagEditorAction *>(group->actions().last());
    ASSERT_NE(tags, nullptr);
    EXPECT_EQ(tags->text(), QStringLiteral("Show image tags"));
    EXPECT_FALSE(tags->hasMenu());

    // Records that point at no file.
    tags->setFormObjects({imageObject(images, 0)});
    EXPECT_FALSE(tags->isEnabled());

    // The paths are set on the records the study already holds. The objects are then handed over
    // again, which is when the command is expected to work out its file and its enabled state.
    series->objectAt(0)->setFilePath(first);
    series->objectAt(1)->setFilePath(second);
    QSharedPointer<BaseFormObject> object = imageObject(images, 0);
    tags->setFormObjects({object});
    EXPECT_TRUE(tags->isEnabled());
    EXPECT_EQ(tags->filePath(), first);

    // An object index names one image by its SOP instance UID. With it the command must choose the
    // second file; without it, as above, it took the file of the first image.
    qSharedPointerCast<DcmImageFormObject>(object)->setObjectIdx(series->objectAt(1)->sopInstanceUid());
    tags->setFormObjects({object});
    EXPECT_EQ(tags->filePath(), second);

    // Without any frame the form has nowhere to go and is not kept.
    tags->trigger();
    // No override cursor may be left behind once the trigger has returned.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ImageViewerTest, ACustomKeySavedFromTheSettingsReachesANewForm)
{
    HotkeySettings *hotkeys = HotkeySettings::instance();
    // Dropping the stored group and loading again clears custom keys that may be held from before,
    // so the one set below is the only change.
    SettingsStore::instance()->remove(HotkeySettings::customKeysGroup());
    hotkeys->loadHotkeys();
    hotkeys->setCustomKeySequence(QStringLiteral("next_image"), QKeySequence(Qt::CTRL | Qt::Key_N));
    hotkeys->saveCustomKeys();
    hotkeys->loadHotkeys(); // as the restart does

    // The form is opened after the reload, because its commands take their keys from what the
    // hotkey settings hold at that time.
    const QSharedPointer<Study> a = study(1, 2, QStringLiteral("7.2"), QStringLiteral("Doe^Jane"));
    ImageViewerForm *form = openForm({imageObject(a, 0)});
    ASSERT_NE(form, nullptr);
    ImageNavigationAction *next = formAction<ImageNavigationAction>(form, 0);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->toolTip(), QStringLiteral("Switch to next image (Ctrl+N)"));
    EXPECT_EQ(next->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));

    // The settings and the hotkeys are shared by the whole process. A leftover Ctrl+N would break
    // the paging test, which expects the default key in its tool tip.
    SettingsStore::instance()->remove(HotkeySettings::customKeysGroup());
    hotkeys->loadHotkeys();
}
