/*
 * Tests the Monitor and Modules pages, and what becomes of a settings dialog when the frames close
 * beneath it. The monitor settings are a flat list of numbers, two for each screen in sorted
 * order: whether it is used and whether it is split. The page shows them as two columns of check
 * boxes that depend on each other. Saving that page asks for a restart, then closes the frames,
 * and writes the list only if they all went. The Modules page shows the contents of ModuleRegistry
 * and opens the selected module's own dialog.
 */
#include "FrameFixtures.h"
#include "ModulesListModel.h"
#include "ModulesSettingsPage.h"
#include "MonitorPainterWidget.h"
#include "MonitorSettingsPage.h"
#include "SettingsDialog.h"
#include "SettingsFixtures.h"

#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>

namespace {

// Deliberately not in order from left to right: the x positions are 1280, 0 and 2560, so the table
// rows show entries 1, 0 and 2.
const QVector<DesktopScreen> kThreeScreens = {
    {QRect(1280, 0, 1280, 1024), QRect(1280, 0, 1280, 1024)},
    {QRect(0, 0, 1280, 1024), QRect(0, 0, 1280, 1024)},
    {QRect(2560, 0, 1024, 768), QRect(2560, 0, 1024, 768)},
};

MonitorSettingsPage *monitorPage(SettingsDialog &dialog)
{
    return qobject_cast<MonitorSettingsPage *>(dialog.pages()->widget(SettingsDialog::MonitorPage));
}

// Column 0 holds the label, column 1 the Use box and column 2 the Split box.
QList<bool> column(MonitorSettingsPage *page, int col)
{
    QList<bool> states;
    for (int row = 0; row < page->table()->rowCount(); ++row)
        states.append(page->table()->item(row, col)->checkState() == Qt::Checked);
    return states;
}

void setChecked(MonitorSettingsPage *page, int row, int col, bool checked)
{
    // Changing the state on the item makes the table report it as it would a click, so the page
    // updates the dependent boxes. It ignores the item's flags, so even a locked box could be
    // changed this way.
    page->table()->item(row, col)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

bool enabled(MonitorSettingsPage *page, int row, int col)
{
    return page->table()->item(row, col)->flags().testFlag(Qt::ItemIsEnabled);
}

// A module with a settings dialog of its own, when asked to have one.
class ConfigurableModule : public TestModule
{
public:
    ConfigurableModule(const QString &name, bool hasConfig, bool available = true)
        : m_hasConfig(hasConfig), m_available(available)
    {
        setName(name);
        setLibraryName(name.toLower() + QStringLiteral(".so"));
        // The version ends in the length of the name, so each row gets a value that can be
        // foretold: Image viewer has 12 characters and becomes 1.2.12.
        setVersion(QStringLiteral("1.2.%1").arg(name.size()));
    }
    QDialog *createConfigDialog(QWidget *parent) override
    {
        // A null result tells the page that the module has nothing to set. Otherwise the parent
        // owns the new dialog, and its object name lets a test recognise it.
        if (!m_hasConfig)
            return nullptr;
        auto *dialog = new QDialog(parent);
        dialog->setObjectName(name() + QStringLiteral(" settings"));
        return dialog;
    }

    bool isAvailable() const override { return m_available; }

private:
    bool m_hasConfig;
    bool m_available;
};

} // namespace

using MonitorPageTest = FramesTest;

TEST_F(MonitorPageTest, UseAndSplitBoxesFollowEachOtherAndTheLastUseIsLocked)
{
    loadCommonResources();
    // Desktop order puts the primary second; the rows follow the sorted order.
    buildFrames({1, 0, 0, 0, 0, 0}, kThreeScreens, 0);
    SettingsDialog dialog(nullptr);
    MonitorSettingsPage *page = monitorPage(dialog);
    ASSERT_EQ(page->table()->rowCount(), 3);
    EXPECT_EQ(page->table()->item(0, 0)->text(), "Monitor #1");
    // The primary is entry 0 of the desktop order, at x = 1280. Sorted by position it comes
    // second, and the mark moves with it.
    EXPECT_EQ(page->table()->item(1, 0)->text(), "Monitor #2 (Primary)");
    EXPECT_EQ(page->table()->item(2, 0)->text(), "Monitor #3");
    EXPECT_FALSE(page->table()->verticalHeader()->isVisible());

    EXPECT_EQ(column(page, 1), (QList<bool>{true, false, false}));
    // The last Use box that is checked gets locked, so the user cannot end up with no screen at
    // all.
    EXPECT_FALSE(enabled(page, 0, 1)) << "the only screen in use";
    EXPECT_EQ(page->drawing()->monitorCount(), 1);
    EXPECT_FALSE(page->isModified());

    setChecked(page, 2, 1, true);
    EXPECT_TRUE(enabled(page, 0, 1));
    EXPECT_EQ(page->drawing()->monitorCount(), 2);

    setChecked(page, 1, 2, true); // Split checks Use
    EXPECT_EQ(column(page, 1), (QList<bool>{true, true, true}));
    EXPECT_EQ(column(page, 2), (QList<bool>{false, true, false}));
    EXPECT_EQ(page->drawing()->monitorCount(), 3);
    EXPECT_EQ(MonitorPainterWidget::imageNames(3),
              (QStringList{":/Common/images/monitor-left", ":/Common/images/monitor", ":/Common/images/monitor-right"}));
    EXPECT_EQ(MonitorPainterWidget::imageNames(2), (QStringList{":/Common/images/monitor", ":/Common/images/monitor"}));
    EXPECT_TRUE(page->isModified());

    setChecked(page, 1, 1, false); // clearing Use clears Split
    EXPECT_EQ(column(page, 2), (QList<bool>{false, false, false}));
    // Rows 0 and 2 are in use at this point. Clearing row 0 leaves row 2 alone, so the lock moves
    // there.
    setChecked(page, 0, 1, false);
    EXPECT_FALSE(enabled(page, 2, 1)) << "the only screen left in use";
    EXPECT_EQ(page->drawing()->monitorCount(), 1);

    // Loading again brings back the stored boxes and also works out the lock anew: row 0 is
    // locked, row 2 is free.
    page->load(); // discard
    EXPECT_EQ(column(page, 1), (QList<bool>{true, false, false}));
    EXPECT_FALSE(enabled(page, 0, 1));
    EXPECT_TRUE(enabled(page, 2, 1));
    EXPECT_EQ(page->drawing()->monitorCount(), 1);
    EXPECT_FALSE(page->isModified());

    QImage shot(page->drawing()->size(), QImage::Format_ARGB32);
    page->drawing()->render(&shot);
    // One monitor in the middle, its screen blue over the patterned background.
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, 30), QColor(70, 110, 160));
    EXPECT_NE(shot.pixelColor(20, 30), QColor(70, 110, 160));
}

TEST_F(MonitorPageTest, StoredArraysThatDoNotFitTheScreens)
{
    struct Case
    {
        const char *name;
        QList<int> stored;
        QList<bool> use;
        QList<bool> split;
    };
    // The first list is read in pairs: 0,0 then 1,1 then 0,0 fill the three rows, and the other
    // four numbers are ignored. In the second list only an exact 1 counts as checked, so 2, 7 and
    // -1 leave their boxes clear. An empty list checks nothing.
    const Case cases[] = {
        {"longer than the screens", {0, 0, 1, 1, 0, 0, 1, 1, 1, 0}, {false, true, false}, {false, true, false}},
        {"values other than 0 and 1", {1, 0, 2, 7, -1, 0}, {true, false, false}, {false, false, false}},
        {"empty", {}, {false, false, false}, {false, false, false}},
    };
    DesktopScreens::setOverride(kThreeScreens, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeMonitorSettings(c.stored);
        SettingsDialog dialog(nullptr);
        MonitorSettingsPage *page = monitorPage(dialog);
        EXPECT_EQ(column(page, 1), c.use);
        EXPECT_EQ(column(page, 2), c.split);
        // Stored values that had to be adapted to the screens do not count as an edit.
        EXPECT_FALSE(page->isModified());
    }
    // With nothing stored, edits are not reported as changes.
    writeMonitorSettings({});
    SettingsDialog dialog(nullptr);
    setChecked(monitorPage(dialog), 0, 1, true);
    EXPECT_FALSE(monitorPage(dialog)->isModified());
}

TEST_F(MonitorPageTest, SaveAsksForTheRestartAndWritesOnlyWhenItGoesAhead)
{
    buildFrames({1, 0, 0, 0}, {kThreeScreens.at(1), kThreeScreens.at(0)}, 0);
    // This form can refuse to close, which decides below whether the restart goes ahead.
    ObjectsForm *form = addForm(0, QStringLiteral("Open study"));
    ScriptedDialogs boxes;
    SettingsDialog dialog(nullptr);
    dialog.show();
    dialog.switchPage(SettingsDialog::MonitorPage, SettingsDialog::GeneralPage);
    // Split on row 0 changes the second number, so a completed save turns 1,0,0,0 into 1,1,0,0.
    setChecked(monitorPage(dialog), 0, 2, true);

    boxes.answers = {QMessageBox::No};
    dialog.onSaveSettings();
    EXPECT_EQ(boxes.questions, QStringList{kRestartQuestion});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(readMonitorSettings(), (QList<int>{1, 0, 0, 0}));

    // The user agrees but the form refuses. The frame stays, no restart is requested and the
    // stored list is untouched, so a restart that did not happen leaves no new layout behind.
    form->allowClose = false;
    boxes.answers = {QMessageBox::Yes};
    dialog.onApplySettings();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(frames->frameCount(), 1);
    EXPECT_EQ(readMonitorSettings(), (QList<int>{1, 0, 0, 0}));
    EXPECT_FALSE(frames->isRestartRequested());

    // With the form willing, the same answer closes the frame first and then writes the list; the
    // dialog ends as accepted.
    form->allowClose = true;
    boxes.answers = {QMessageBox::Yes};
    dialog.onApplySettings();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(frames->frameCount(), 0);
    EXPECT_TRUE(frames->isRestartRequested());
    EXPECT_EQ(readMonitorSettings(), (QList<int>{1, 1, 0, 0}));
    EXPECT_EQ(boxes.questions.size(), 3);
}

TEST_F(MonitorPageTest, UnchangedOkFromARealFrameStillAsksAndRestarts)
{
    buildFrames({1, 0});
    ScriptedDialogs boxes;
    boxes.answers = {QMessageBox::Yes};
    // Takes the place of the dialog's own event loop: it goes to the Monitor page, presses OK and
    // hands the result back to the frame that opened the dialog.
    boxes.otherDialog = [](QDialog *dialog) {
        auto *settings = qobject_cast<SettingsDialog *>(dialog);
        settings->switchPage(SettingsDialog::MonitorPage, SettingsDialog::GeneralPage);
        settings->onSaveSettings();
        return settings->result();
    };
    // A guarded pointer, because the frame is deleted in the course of the test and a plain one
    // would be left dangling.
    QPointer<BaseFrame> frame = frames->frame(0);
    // The dialog is the frame's child; the frame closes under it.
    ASSERT_TRUE(QMetaObject::invokeMethod(frame.data(), "onShowSettings", Qt::DirectConnection));
    EXPECT_EQ(boxes.questions, QStringList{kRestartQuestion});
    EXPECT_TRUE(frames->isRestartRequested());
    EXPECT_EQ(readMonitorSettings(), (QList<int>{1, 0}));
    // The frame is deleted later, through a posted event. No event loop runs here, so the event
    // has to be delivered by hand before the pointer can turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame.isNull());
}

// Frames close under a running settings dialog (a monitor goes, a page asks
// for the restart) and take it along: it is deleted once, with its frame.
TEST_F(MonitorPageTest, SettingsDialogGoesOnceWithTheFrameClosedUnderIt)
{
    buildFrames({1, 0});
    ScriptedDialogs dialogs;
    QPointer<QDialog> shown;
    dialogs.otherDialog = [this, &shown](QDialog *dialog) {
        shown = dialog;
        // The timer fires once exec() below runs its event loop, so the frames close while the
        // dialog is truly running. With the dialog as context the call is dropped if the dialog is
        // gone by then.
        QTimer::singleShot(0, dialog, [this] {
            frames->setRestart(true);
            frames->closeAll();
        });
        return dialog->exec();
    };
    QPointer<BaseFrame> frame = frames->frame(0);
    ASSERT_TRUE(QMetaObject::invokeMethod(frame.data(), "onShowSettings", Qt::DirectConnection));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Both guarded pointers are null, so the dialog went with its frame. A second deletion by the
    // code that opened it would be likely to crash here.
    EXPECT_TRUE(shown.isNull());
    EXPECT_TRUE(frame.isNull());
}

using ModulesPageTest = FramesTest;

TEST_F(ModulesPageTest, ListsModulesAndSettingsFollowsTheSelection)
{
    // The fixture registered one module without a dialog first.
    module->setName(QStringLiteral("Study list"));
    auto *viewer = new ConfigurableModule(QStringLiteral("Image viewer"), true);
    ModuleRegistry::instance()->addModule(viewer);
    ModuleRegistry::instance()->addModule(new ConfigurableModule(QStringLiteral("Tag editor"), false));
    ModuleRegistry::instance()->addModule(new ConfigurableModule(QStringLiteral("Volume 3D"), false, false));

    ScriptedDialogs dialogs;
    QStringList shown; // the settings dialog is gone once it has run
    dialogs.otherDialog = [&shown](QDialog *run) {
        // Dialogs of the modules are noted by object name. The information box has none and is
        // noted by its class, QDialog.
        shown.append(run->objectName().isEmpty() ? QString::fromLatin1(run->metaObject()->className()) : run->objectName());
        return int(QDialog::Rejected);
    };
    SettingsDialog dialog(nullptr);
    auto *page = qobject_cast<ModulesSettingsPage *>(dialog.pages()->widget(SettingsDialog::ModulesPage));
    QAbstractItemModel *model = page->view()->model();
    ASSERT_EQ(model->rowCount(), 4);
    ASSERT_EQ(model->columnCount(), 3);
    // Joins the cells of each row with a bar, so that one comparison covers contents and order;
    // the rows follow the order of registration.
    QStringList rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c)
            cells.append(model->index(r, c).data().toString());
        rows.append(cells.join('|'));
    }
    EXPECT_EQ(rows, (QStringList{"Study list|noname|" + module->version(), "Image viewer|image viewer.so|1.2.12",
                                 "Tag editor|tag editor.so|1.2.10",
                                 // Registered, but its viewer is not built.
                                 "Volume 3D|volume 3d.so|not available"}));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Shared library name");
    EXPECT_FALSE(model->headerData(0, Qt::Vertical).isValid());
    EXPECT_FALSE(page->view()->verticalHeader()->isVisible());

    EXPECT_EQ(page->view()->currentIndex().row(), 0);
    // Row 0 is current from the start and its module has no dialog, so the button is disabled
    // without any selection having been made.
    EXPECT_FALSE(page->settingsButton()->isEnabled());
    page->view()->selectRow(1);
    EXPECT_TRUE(page->settingsButton()->isEnabled());
    page->settingsButton()->click();
    EXPECT_EQ(shown, QStringList{"Image viewer settings"});

    // Clearing the selection leaves the current row in place, and the button goes on serving Image
    // viewer.
    page->view()->selectionModel()->clearSelection(); // changes nothing
    EXPECT_TRUE(page->settingsButton()->isEnabled());
    page->findChildren<QPushButton *>().first()->click(); // "Module Info"
    EXPECT_EQ(shown, (QStringList{"Image viewer settings", "QDialog"}));

    page->view()->selectRow(2);
    EXPECT_FALSE(page->settingsButton()->isEnabled());
    dialog.onApplySettings();
    dialog.show();
    dialog.switchPage(SettingsDialog::ModulesPage, SettingsDialog::GeneralPage);
    // Apply on the Modules page has nothing to close for and leaves the dialog open, whereas OK
    // closes it.
    dialog.onApplySettings();
    EXPECT_TRUE(dialog.isVisible());
    dialog.onSaveSettings();
    EXPECT_FALSE(dialog.isVisible());
}
