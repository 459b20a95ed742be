/*
 * Drives the study list form as a user would: a selected study fills the series tiles, selected
 * tiles yield form objects, and those open a viewer by double click, by drag to the study table or
 * by a drop on the monitor chooser. The fixture registers the modules, writes the monitor settings
 * and creates the frames, in that order, and showMedia() then puts a loaded form on one frame. A
 * stub viewer module records the forms it creates and the objects they receive, which is where
 * most tests look for the result. Other tests cover the context menus, edits that must not reach
 * the disk, and files that must be closed when another medium is opened.
 */
#include "TileTestSupport.h"

#include "BaseFrame.h"
#include "DicomDirReader.h"
#include "FormManager.h"
#include "FrameManager.h"
#include "MimeData.h"
#include "ModuleRegistry.h"
#include "MonitorSelectButton.h"
#include "MonitorSelectWidget.h"
#include "ObjectActionGroup.h"
#include "SeriesListModel.h"
#include "SeriesListView.h"
#include "SeriesSortFilterProxyModel.h"
#include "SettingsStore.h"
#include "StudyCollection.h"
#include "StudyFormObject.h"
#include "StudyListForm.h"
#include "StudyListModel.h"
#include "StudyListView.h"
#include "StudyListViewerModuleInfo.h"
#include "StudySortFilterProxyModel.h"
#include "ThumbnailsLoadThreadContext.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>

#include <utility>
#include <vector>

namespace {

// Initialised before main() runs the tests, which is when googletest wants its environments
// registered. googletest owns the object; the variable exists so that the call can stand at
// namespace level.
const auto *const s_cache = ::testing::AddGlobalTestEnvironment(new ThumbnailCacheEnvironment);

// Writes one array entry for each given number. It has to run before initFrames(): SetUp() passes
// {1, 1} and then expects two frames.
void writeMonitorSettings(const QList<int> &entries)
{
    SettingsStore *settings = SettingsStore::instance();
    // Clears the array first, so that entries of an earlier, longer one do not stay behind.
    settings->remove(QStringLiteral("countMonitorUse"));
    settings->beginWriteArray(QStringLiteral("countMonitorUse"), entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        settings->setArrayIndex(i);
        settings->setValue(QStringLiteral("Monitors"), entries.at(i));
    }
    settings->endArray();
}

// Lists the entries in menu order with "|" for a separator, so one comparison checks texts, order
// and grouping.
QStringList menuTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("|") : action->text());
    return texts;
}

// A native multi-frame image, whose read is kept for its other frames (its
// tile's thumbnail keeps it), of the given study and series.
bool writeMultiFrameImage(const QString &path, const QByteArray &studyUid, const QByteArray &seriesUid,
                          const QByteArray &instanceUid)
{
    // Small enough to write quickly, yet with more than one frame, on which the kept read depends.
    constexpr int Frames = 3;
    constexpr int Side = 16;
    DcmFileFormat fileFormat;
    DcmDataset *dataset = fileFormat.getDataset();
    dataset->putAndInsertString(DCM_SOPClassUID, UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage);
    dataset->putAndInsertString(DCM_SOPInstanceUID, instanceUid.constData());
    dataset->putAndInsertString(DCM_StudyInstanceUID, studyUid.constData());
    dataset->putAndInsertString(DCM_SeriesInstanceUID, seriesUid.constData());
    dataset->putAndInsertString(DCM_PatientName, "Kept^Reads");
    dataset->putAndInsertString(DCM_Modality, "OT");
    dataset->putAndInsertUint16(DCM_Rows, Side);
    dataset->putAndInsertUint16(DCM_Columns, Side);
    dataset->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(Frames).constData());
    // All 16 allocated bits are stored, unsigned and with one sample per pixel, so the Uint16
    // values below go in unchanged. The high bit is the stored bits less one, 15; these elements
    // have to change together.
    dataset->putAndInsertUint16(DCM_BitsAllocated, 16);
    dataset->putAndInsertUint16(DCM_BitsStored, 16);
    dataset->putAndInsertUint16(DCM_HighBit, 15);
    dataset->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset->putAndInsertUint16(DCM_PixelRepresentation, 0);
    dataset->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    // 3 frames of 16 by 16 make 768 values. The largest is 767 * 37 = 28379, so the cast to 16
    // bits cuts nothing off.
    std::vector<Uint16> pixels(Frames * Side * Side);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = Uint16(i * 37);
    // The length counts 16-bit values, not bytes.
    dataset->putAndInsertUint16Array(DCM_PixelData, pixels.data(), Uint32(pixels.size()));
    return fileFormat.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

// A text report of its own study, sorted before the images' patient: its
// tile yields an object no image viewer takes.
bool writeTextReport(const QString &path, const QByteArray &studyUid)
{
    // Series and instance take the study's UID with ".1" and ".2" added, so a caller has to supply
    // just one unique UID. "Aa^Report" sorts ahead of the "Kept^Reads" of the image files.
    DcmFileFormat fileFormat;
    DcmDataset *dataset = fileFormat.getDataset();
    dataset->putAndInsertString(DCM_SOPClassUID, UID_BasicTextSRStorage);
    dataset->putAndInsertString(DCM_SOPInstanceUID, (studyUid + ".2").constData());
    dataset->putAndInsertString(DCM_StudyInstanceUID, studyUid.constData());
    dataset->putAndInsertString(DCM_SeriesInstanceUID, (studyUid + ".1").constData());
    dataset->putAndInsertString(DCM_PatientName, "Aa^Report");
    dataset->putAndInsertString(DCM_Modality, "SR");
    return fileFormat.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

// The descriptors the process holds on files under the folder.
QStringList descriptorsUnder(const QString &folder)
{
    // Reads the links in /proc/self/fd, so it works on Linux. A file opened twice is listed twice.
    QStringList open;
    // Link targets are real paths, so the folder is resolved too in case it is reached through a
    // link. The closing slash keeps "/tmp/ab" from matching files in "/tmp/abc". The folder must
    // exist: canonicalPath() is empty otherwise, and the prefix "/" would fit any absolute path.
    const QString prefix = QDir(folder).canonicalPath() + QLatin1Char('/');
    for (const QFileInfo &entry : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files)) {
        const QString target = entry.symLinkTarget();
        if (target.startsWith(prefix))
            open.append(target);
    }
    return open;
}

// Gives an empty string for a null object or one of another type, so a comparison with a real UID
// fails instead of crashing.
QString seriesUidOf(const QSharedPointer<BaseFormObject> &object)
{
    auto *study = qobject_cast<StudyFormObject *>(object.data());
    return study ? study->seriesUID() : QString();
}

// The study list and a stub viewer registered, the primary screen split into
// two frames, a study list form on the given frame showing pydicom's media.
class StudyListSelectionTest : public ::testing::Test
{
protected:
    // Each step needs the one before: modules are added before they are initialised, and the
    // settings are written before the frames are made from them. A failed ASSERT here skips the
    // test body, but TearDown() still runs.
    void SetUp() override
    {
        ASSERT_TRUE(ModuleRegistry::createInstance());
        // Kept as a plain pointer so that the tests can read what the module created; the fixture
        // itself does not delete it.
        m_stub = new StubViewerModule;
        ModuleRegistry::instance()->addModule(new StudyListViewerModuleInfo);
        ModuleRegistry::instance()->addModule(m_stub);
        ASSERT_TRUE(ModuleRegistry::instance()->initializeModules());
        writeMonitorSettings({1, 1});
        ASSERT_TRUE(FrameManager::createInstance());
        ASSERT_TRUE(FrameManager::instance()->initFrames());
        ASSERT_EQ(FrameManager::instance()->frameCount(), 2);
    }
    void TearDown() override
    {
        // The runner is static and outlives the test. Those set in the tests capture local
        // variables by reference, so one left in place would refer to variables that are gone.
        SeriesListView::setDragRunner(nullptr);
        // Absent when SetUp() stopped before creating it.
        if (FrameManager *frames = FrameManager::instance()) {
            frames->closeAll();
            // No event loop runs between tests, so objects given to deleteLater() are deleted here
            // by hand, while the frame manager still exists.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            FrameManager::deleteInstance();
        }
        // Goes after the frames, so the forms are closed before the modules behind them are torn
        // down.
        ModuleRegistry::destroyInstance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Loads the DICOMDIR in the folder into a new form on the frame and selects its first row, so
    // callers start with tiles and objects present. It uses EXPECT because the ASSERT macros need
    // a function that returns void; a failed read is reported and the form is returned all the
    // same.
    StudyListForm *showMedia(int frame, const QString &folder = dicomDirSample())
    {
        auto *form = new StudyListForm(frame);
        FrameManager::addForm(form, frame);
        auto *collection = new StudyCollection();
        EXPECT_TRUE(DicomUtils::createStudyListByDicomDir(folder, collection, nullptr));
        form->setStudyCollection(collection);
        form->selectFirstRow();
        // Lets posted events, such as delayed layouts, run before the caller looks at the form.
        QApplication::processEvents();
        return form;
    }

    // Selects the study row whose patient name is given.
    static QSharedPointer<Study> selectStudy(StudyListForm *form, const QString &name)
    {
        // Searches in the order shown and takes the first match. The name is the displayed one,
        // "Empty Series" for "Empty^Series". The result is null when no row fits.
        for (int row = 0; row < form->studyProxy()->rowCount(); ++row) {
            const QModelIndex index = form->studyProxy()->index(row, 0);
            if (index.data().toString() != name)
                continue;
            form->studyView()->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect
                                                                   | QItemSelectionModel::Rows);
            // Read straight after the selection, without running events: the tiles have to follow
            // a selection at once.
            return form->seriesModel()->study();
        }
        return QSharedPointer<Study>();
    }

    // The study with the most series.
    static QString richestStudyName(StudyListForm *form)
    {
        // Returns the formatted name because selectStudy() compares displayed text. On a tie the
        // first study in the collection wins, and without any series the name stays empty.
        QString name;
        int most = 0;
        for (int i = 0; i < form->studyCollection()->count(); ++i) {
            const QSharedPointer<Study> study = form->studyCollection()->studyAt(i);
            if (study->seriesCount() > most) {
                most = study->seriesCount();
                name = study->formattedPatientName();
            }
        }
        return name;
    }

    QAction *stubAction(StudyListForm *form) const
    {
        // Looks up the actions offered for image objects. Callers get null when there is no such
        // group or it is empty, and have to check before use.
        QActionGroup *group = form->objectActionGroup()->group(QStringLiteral("DCM_IMAGE_FORM_OBJECT"));
        return group && !group->actions().isEmpty() ? group->actions().first() : nullptr;
    }

    StubViewerModule *m_stub = nullptr;
};

} // namespace

TEST_F(StudyListSelectionTest, SelectingOneStudyShowsItsTilesAndMakesTheirObjects)
{
    // Frame 0, which the object's monitor index below has to repeat.
    StudyListForm *form = showMedia(0);
    SeriesListView *tiles = form->seriesView();
    EXPECT_EQ(tiles->viewMode(), QListView::IconMode);
    EXPECT_EQ(tiles->iconSize(), QSize(96, 96));
    EXPECT_EQ(tiles->spacing(), 10);
    EXPECT_EQ(tiles->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_TRUE(form->sortByTimeAction()->isChecked());

    // The first row is selected by the load: its tiles, the first one selected.
    const QSharedPointer<Study> first = form->seriesModel()->study();
    ASSERT_TRUE(first);
    // One tile for each series of the selected study.
    EXPECT_EQ(tiles->model()->rowCount(), first->seriesCount());
    ASSERT_EQ(tiles->selectionModel()->selectedIndexes().size(), 1);
    EXPECT_EQ(tiles->selectionModel()->selectedIndexes().first().row(), 0);
    ASSERT_EQ(form->selectedObjects().size(), 1);
    const QSharedPointer<BaseFormObject> object = form->selectedObjects().first();
    EXPECT_EQ(object->monitorIndex(), 0);
    EXPECT_EQ(object->sourceForm(), form);
    EXPECT_EQ(form->selectedObjectTypeNames(), object->typeNames());
    // A drag has to carry the same objects as the selection, not a second set made for it.
    EXPECT_EQ(tiles->dragObjects(), form->selectedObjects());
    QAction *create = stubAction(form);
    ASSERT_TRUE(create);
    EXPECT_TRUE(create->isEnabled());

    // Selecting all tiles: one object each, in the selection's order.
    tiles->selectAll();
    EXPECT_EQ(form->selectedObjects().size(), first->seriesCount());

    // The same study again changes nothing.
    form->studyView()->selectionModel()->select(form->studyProxy()->index(0, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // A reload would select the first tile again and leave one object, so for a study with several
    // series the full count shows that the tile selection survived.
    EXPECT_EQ(form->selectedObjects().size(), first->seriesCount());

    // Two studies: no tiles, no objects, the viewer's action disabled.
    form->studyView()->selectAll();
    EXPECT_EQ(tiles->model()->rowCount(), 0);
    EXPECT_TRUE(form->selectedObjects().isEmpty());
    // The action pointer was fetched while one tile was selected; the same action has to follow
    // the selection into the disabled state.
    EXPECT_FALSE(create->isEnabled());
    EXPECT_TRUE(form->selectedObjectTypeNames().isEmpty());

    // None: the same.
    form->studyView()->clearSelection();
    EXPECT_EQ(tiles->model()->rowCount(), 0);
    EXPECT_FALSE(form->seriesModel()->study());
}

TEST_F(StudyListSelectionTest, DoubleClicksOpenViewersOnTheStudyListsOwnFrame)
{
    // The second frame is used so that a viewer opened on the default first frame would be
    // noticed.
    StudyListForm *form = showMedia(1);
    ASSERT_EQ(form->frameIndex(), 1);
    FormManager *own = FrameManager::instance()->frame(1)->formManager();
    FormManager *other = FrameManager::instance()->frame(0)->formManager();
    // Taken before the double click, to show later that the other frame gained no tab.
    const int otherTabs = other->count();
    const QSharedPointer<Study> study = selectStudy(form, richestStudyName(form));
    ASSERT_TRUE(study);
    // The test clicks the second tile, so the chosen study needs at least two.
    ASSERT_GE(study->seriesCount(), 2);
    SeriesListView *tiles = form->seriesView();
    // Gives the tiles room side by side; the events are then run so that visualRect() reflects the
    // new layout.
    tiles->resize(900, 300);
    QApplication::processEvents();

    // A double click on the second tile opens a tab beside the study list.
    const QModelIndex second = tiles->model()->index(1, 0);
    // With n tabs before, the new one is expected at index n, the last place.
    const int tabs = own->count();
    userDoubleClick(tiles->viewport(), Qt::LeftButton, Qt::NoModifier, tiles->visualRect(second).center());
    ASSERT_EQ(m_stub->created.size(), 1);
    StubViewerForm *opened = m_stub->created.last();
    ASSERT_TRUE(opened);
    EXPECT_EQ(own->count(), tabs + 1);
    EXPECT_EQ(own->indexOf(opened), tabs);
    EXPECT_EQ(other->count(), otherTabs);
    ASSERT_EQ(opened->received.size(), 1);
    EXPECT_EQ(opened->received.first()->monitorIndex(), 1);
    // The proxy orders the tiles, while seriesUidAt() counts in the order of the study, so the
    // clicked row is mapped back to the source first.
    EXPECT_EQ(seriesUidOf(opened->received.first()),
              study->seriesUidAt(form->seriesProxy()->mapToSource(second).row()));

    // A double-clicked study opens its first tile in the order shown.
    for (QAction *sort : {form->sortByDescriptionAction(), form->sortByTimeAction()}) {
        // Description comes first and time last, so the form ends on the order by time that the
        // stored setting is compared with at the end.
        sort->trigger();
        // Worked out after the sort has been triggered, since the first tile may now be another
        // series.
        const QString expected = study->seriesUidAt(form->seriesProxy()->mapToSource(form->seriesProxy()->index(0, 0)).row());
        const QModelIndex row = form->studyView()->selectionModel()->selectedRows(0).first();
        form->onStudyItemDoubleClicked(row);
        ASSERT_TRUE(m_stub->created.last());
        EXPECT_EQ(seriesUidOf(m_stub->created.last()->received.value(0)), expected) << sort->text().toStdString();
    }
    // One viewer from the tile and one from each of the two sort orders.
    EXPECT_EQ(m_stub->created.size(), 3);
    EXPECT_EQ(SettingsStore::instance()->value("Miscellaneous/Series_sort_key").toString(), "SeriesTime");
}

TEST_F(StudyListSelectionTest, ASeriesWithoutObjectsOpensNothing)
{
    StudyListForm *form = showMedia(0);
    // Takes the place of the sample media that showMedia() loaded, so the list holds just the two
    // studies made here.
    auto *collection = new StudyCollection();
    auto study = QSharedPointer<Study>::create(QStringLiteral("1.2.826.0.1.3680043.10.999.23"), collection);
    study->setPatientName(QStringLiteral("Empty^Series"));
    // The series has a UID but no images: it gets a tile, yet there is nothing to build an object
    // from.
    Study::getOrCreateSeries(study, QStringLiteral("1.2.826.0.1.3680043.10.999.23.1"));
    collection->addStudy(study);
    // One step emptier than the first study: no series, so no tiles either.
    auto bare = QSharedPointer<Study>::create(QStringLiteral("1.2.826.0.1.3680043.10.999.24"), collection);
    bare->setPatientName(QStringLiteral("No^Series"));
    collection->addStudy(bare);
    form->setStudyCollection(collection);
    form->selectFirstRow();

    ASSERT_EQ(selectStudy(form, "Empty Series"), study);
    EXPECT_EQ(form->seriesView()->model()->rowCount(), 1);
    EXPECT_TRUE(form->selectedObjects().isEmpty());
    form->onSeriesItemDoubleClicked(form->seriesProxy()->index(0, 0));
    EXPECT_TRUE(m_stub->created.isEmpty());
    // No objects: a drag from the tile does not start.
    int drags = 0;
    // Counts the attempts and returns at once, so that no real drag would block the test.
    SeriesListView::setDragRunner([&](QDrag *) { ++drags; return Qt::IgnoreAction; });
    form->seriesView()->startSeriesDrag(form->seriesModel()->index(0, 0));
    EXPECT_EQ(drags, 0);

    ASSERT_EQ(selectStudy(form, "No Series"), bare);
    form->onStudyItemDoubleClicked(form->studyView()->currentIndex());
    EXPECT_TRUE(m_stub->created.isEmpty());
}

TEST_F(StudyListSelectionTest, TileDragsCarryTheObjectsToTheStudyTable)
{
    // On frame 1, so that the dropped objects must open beside this list and not on the first
    // frame.
    StudyListForm *form = showMedia(1);
    const QSharedPointer<Study> study = selectStudy(form, richestStudyName(form));
    ASSERT_TRUE(study);
    SeriesListView *tiles = form->seriesView();
    tiles->resize(900, 300);
    QApplication::processEvents();
    const QRect firstTile = tiles->visualRect(tiles->model()->index(0, 0));
    const QRect secondTile = tiles->visualRect(tiles->model()->index(1, 0));
    // The moves below tell one tile from the next, which needs tiles that do not overlap.
    ASSERT_FALSE(firstTile.intersects(secondTile));

    // The drag drops its data on the study table, as a user would.
    StudyListView *table = form->studyView();
    int drags = 0;
    QPixmap dragImage;
    // Stands in for the blocking drag loop: it runs inside the mouse move and sends the enter and
    // drop events itself, so the viewer is already open when sendEvent() returns. The events go to
    // the viewport, which is where an item view receives drops.
    SeriesListView::setDragRunner([&](QDrag *drag) {
        ++drags;
        // Copied out because the drag may be gone by the time the image is checked.
        dragImage = drag->pixmap();
        const QPoint at = table->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table->viewport(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table->viewport(), &drop);
        return drop.dropAction();
    });

    // A short move over a tile: neither a drag nor a rubber band.
    const QPoint press = firstTile.center();
    // Half the start distance, so a distance of 10 gives a move of 5. The minimum of 1 keeps it a
    // real move when the distance is very small.
    const int near = std::max(1, QApplication::startDragDistance() / 2);
    QTest::mousePress(tiles->viewport(), Qt::LeftButton, Qt::NoModifier, press);
    // A move event has no button of its own; the held left button is passed in the second button
    // argument, without which this would be a hover.
    QMouseEvent shortMove(QEvent::MouseMove, press + QPoint(near, 0), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tiles->viewport(), &shortMove);
    EXPECT_EQ(drags, 0);
    // A rubber band or a moving selection would change this count.
    EXPECT_EQ(tiles->selectionModel()->selectedIndexes().size(), 1);

    // Beyond the distance, onto the next tile: a drag, and still one tile selected.
    QMouseEvent longMove(QEvent::MouseMove, secondTile.center(), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    // The pointer is now over the second tile with the button still down, the place where an
    // extended selection would otherwise grow to two tiles.
    QApplication::sendEvent(tiles->viewport(), &longMove);
    QTest::mouseRelease(tiles->viewport(), Qt::LeftButton, Qt::NoModifier, secondTile.center());
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(tiles->selectionModel()->selectedIndexes().size(), 1);
    EXPECT_FALSE(dragImage.isNull());
    ASSERT_EQ(m_stub->created.size(), 1);
    StubViewerForm *opened = m_stub->created.first();
    ASSERT_TRUE(opened);
    // indexOf() gives -1 for a form that is not among the frame's tabs.
    EXPECT_EQ(FrameManager::instance()->frame(1)->formManager()->indexOf(opened) >= 0, true);
    EXPECT_EQ(opened->received.first()->monitorIndex(), 1);

    // Other data is refused by the table.
    QMimeData text;
    text.setText(QStringLiteral("not objects"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
}

TEST_F(StudyListSelectionTest, ContextMenusOfTheTableAndTheTiles)
{
    StudyListForm *form = showMedia(0);
    SettingsStore *settings = SettingsStore::instance();
    // The same form is asked again after each change of this setting, so the menu has to follow
    // the value at the time it is filled.
    const QString allow = QStringLiteral("StudyList/Allow_edit_study_fields");

    settings->setValue(allow, false);
    // A new menu for each call, so that entries from one fill do not mix with the next.
    QMenu plain;
    form->fillStudyContextMenu(&plain);
    EXPECT_EQ(menuTexts(&plain), QStringList({"|", "Save studies list to the folder"}));

    settings->setValue(allow, true);
    QMenu editing;
    form->fillStudyContextMenu(&editing);
    // Allowing edits adds two entries and a separator ahead of the plain menu, hence the two
    // separators in a row.
    EXPECT_EQ(menuTexts(&editing),
              QStringList({"Edit patient name", "Edit description", "|", "|", "Save studies list to the folder"}));

    // Editing is still allowed here, but it applies to a single study, so with several selected
    // the edit entries disappear again.
    form->studyView()->selectAll();
    QMenu several;
    form->fillStudyContextMenu(&several);
    EXPECT_EQ(menuTexts(&several), QStringList({"|", "Save studies list to the folder"}));
    form->studyView()->clearSelection();
    QMenu none;
    form->fillStudyContextMenu(&none);
    EXPECT_TRUE(none.isEmpty());

    // Clearing the selection emptied the tiles, and the tile menus below need them back.
    form->selectFirstRow();
    SeriesListView *tiles = form->seriesView();
    tiles->resize(900, 300);
    QApplication::processEvents();
    QMenu empty;
    // A point near the lower right corner of the 900 by 300 view, meant to miss the tiles: there
    // the menu offers the sort orders.
    EXPECT_TRUE(tiles->fillContextMenu(&empty, QPoint(890, 290)));
    EXPECT_EQ(menuTexts(&empty), QStringList({"Sort by description", "Sort by time"}));
    QMenu onTile;
    EXPECT_TRUE(tiles->fillContextMenu(&onTile, tiles->visualRect(tiles->model()->index(0, 0)).center()));
    // Looks for the viewer's entry alone, so other entries on a tile do not matter.
    EXPECT_TRUE(menuTexts(&onTile).contains("Stub viewer"));
}

// Runs without the fixture: the study list's module is initialised by itself and no viewer is
// registered, so a tile has no action to offer.
TEST(StudyListTilesWithoutViewers, ATileWithNoActionShowsNoMenu)
{
    StudyListViewerModuleInfo module;
    module.initialize();
    StudyListForm form(0);
    // There is no frame to add the form to, so its content is created by hand before the
    // collection is set.
    form.createContent();
    auto *collection = new StudyCollection();
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(dicomDirSample(), collection, nullptr));
    form.setStudyCollection(collection);
    form.selectFirstRow();
    SeriesListView *tiles = form.seriesView();
    tiles->resize(900, 300);
    QMenu onTile;
    // False tells the caller that there is no menu to show.
    EXPECT_FALSE(tiles->fillContextMenu(&onTile, tiles->visualRect(tiles->model()->index(0, 0)).center()));
}

TEST_F(StudyListSelectionTest, EditingChangesTheStudyInMemoryOnly)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // Two copies of the sample: the form works on one and the other is kept for comparison, so the
    // shared test data is not opened for editing.
    const QString media = temp.filePath(QStringLiteral("media"));
    const QString pristine = temp.filePath(QStringLiteral("pristine"));
    ASSERT_TRUE(copyTree(dicomDirSample(), media));
    ASSERT_TRUE(copyTree(dicomDirSample(), pristine));
    StudyListForm *form = showMedia(0, media);
    // Set before the edit actions are triggered further down.
    SettingsStore::instance()->setValue(QStringLiteral("StudyList/Allow_edit_study_fields"), true);
    const QModelIndex row = form->studyView()->selectionModel()->selectedRows(0).first();
    // Mapped from the shown row to the collection's order. The study is held by pointer, so it can
    // still be checked if an edit moves its row.
    const QSharedPointer<Study> study = form->studyCollection()->studyAt(form->studyProxy()->mapToSource(row).row());

    struct Case
    {
        QAction *action;
        // Appears in the message if no editor opens; the action itself decides which cell is
        // edited.
        int column;
        QString typed;
    };
    // "<edited>" looks like markup and has to come back as plain text. The caret typed into the
    // name has to reach the study unchanged.
    const Case cases[] = {{form->editDescriptionAction(), StudyListModel::DescriptionColumn, "T2 <edited>"},
                          {form->editPatientNameAction(), StudyListModel::NameColumn, "Edited^Name"}};
    for (const Case &c : cases) {
        c.action->trigger();
        QApplication::processEvents();
        // The cell's editor is created as a child within the view once the action has run, so
        // finding a line edit there shows that editing began.
        auto *editor = form->studyView()->findChild<QLineEdit *>();
        ASSERT_TRUE(editor) << c.column;
        editor->setText(c.typed);
        // Return commits the text to the model.
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();
    }
    EXPECT_EQ(study->studyDescription(), "T2 <edited>");
    EXPECT_EQ(study->patientName(), "Edited^Name");
    // Fetched again because the edits may have changed the order of the rows.
    const QModelIndex shownRow = form->studyView()->selectionModel()->selectedRows(0).first();
    EXPECT_EQ(shownRow.sibling(shownRow.row(), StudyListModel::DescriptionColumn).data().toString(), "T2 <edited>");

    // Nothing was written: every file is byte-identical to a pristine copy.
    QProcess compare;
    // diff exits with 0 when the trees agree and 1 when they differ. With -r, a file added to or
    // missing from one side counts as a difference as well.
    compare.start(QStringLiteral("diff"), {QStringLiteral("-r"), QStringLiteral("-q"), media, pristine});
    ASSERT_TRUE(compare.waitForFinished(60000));
    EXPECT_EQ(compare.exitCode(), 0) << compare.readAllStandardOutput().toStdString();
}

TEST_F(StudyListSelectionTest, MonitorChooserOpensDroppedObjectsOnItsFrame)
{
    StudyListForm *form = showMedia(0);
    MonitorSelectWidget *chooser = form->monitorSelectWidget();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->width(), 100);
    // One button for each of the fixture's two frames.
    ASSERT_EQ(chooser->buttons().size(), 2);
    MonitorSelectButton *first = chooser->buttons()[0], *second = chooser->buttons()[1];
    // The list sits on frame 0, so its button is the active one.
    EXPECT_TRUE(first->isActive());
    EXPECT_FALSE(second->isActive());
    first->grab(); // painting shows the state
    EXPECT_TRUE(first->isChecked());

    chooser->setActiveMonitor(1);
    EXPECT_FALSE(first->isActive());
    EXPECT_TRUE(second->isActive());

    // Drops of other data, or of no objects, do nothing.
    QMimeData text;
    // A path to a DICOM file as plain text: it is the kind of data that decides, not what the text
    // says.
    text.setText(QStringLiteral("file:///tmp/x.dcm"));
    QDropEvent textDrop(QPointF(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(second, &textDrop);
    // The right type but without objects, so the drop handler has to cope with an empty list.
    MimeData empty;
    QDropEvent emptyDrop(QPointF(5, 5), Qt::CopyAction, &empty, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(second, &emptyDrop);
    EXPECT_TRUE(m_stub->created.isEmpty());

    // Guards the drop below, which would prove nothing without objects.
    ASSERT_FALSE(form->selectedObjects().isEmpty());
    MimeData objects;
    objects.setFormObjects(form->selectedObjects());
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &objects, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(second, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &objects, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(second, &drop);
    ASSERT_EQ(m_stub->created.size(), 1);
    StubViewerForm *opened = m_stub->created.first();
    EXPECT_GE(FrameManager::instance()->frame(1)->formManager()->indexOf(opened), 0);
    // The objects were made on frame 0 with monitor index 0, so the drop has to give them the
    // index of the button's frame.
    EXPECT_EQ(opened->received.first()->monitorIndex(), 1);
    // The viewer opens on the other frame, and the list stays where it was.
    EXPECT_GE(FrameManager::instance()->frame(0)->formManager()->indexOf(form), 0);

    // A button stays square and centred in the space it is given.
    QWidget host;
    host.resize(300, 200);
    auto *loose = new MonitorSelectButton(&host);
    host.show();
    loose->setGeometry(10, 20, 120, 40);
    // The space is 120 by 40, so the side is 40, and half of the remaining 80 moves x from 10 to
    // 50. The height is used up, so y stays at 20.
    EXPECT_EQ(loose->geometry(), QRect(50, 20, 40, 40));

    // Built directly with a count, independent of the frames that exist.
    MonitorSelectWidget grid(form, 2);
    ASSERT_EQ(grid.buttons().size(), 2);
    auto *gridLayout = qobject_cast<QGridLayout *>(grid.layout());
    ASSERT_NE(gridLayout, nullptr);
    int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
    // Fills the four variables with the button's place; with two buttons, the second stands to the
    // right of the first.
    gridLayout->getItemPosition(gridLayout->indexOf(grid.buttons()[1]), &row, &column, &rowSpan, &columnSpan);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, 1);
    // A count of five gives no buttons at all, where two gave a grid.
    MonitorSelectWidget unknown(form, 5);
    EXPECT_TRUE(unknown.buttons().isEmpty());
}

// Another medium opened in the list: nothing of the last one stays, its
// study and records gone and none of its files open, whatever the new list
// shows: a copy of the same study (with the same series, or listed after a
// study whose objects no viewer here takes), another study, or none. The
// tiles' thumbnails kept the reads of the first medium's multi-frame files
// and every tile was selected. The viewers' menu entries kept the objects
// of the last selection that fitted them, and the tiles' drag the last
// selection, until another took their place.
TEST_F(StudyListSelectionTest, AnotherMediumKeepsNothingOfTheLastOneOpen)
{
    const QByteArray study = "1.2.826.0.1.3680043.10.999.31";
    const QByteArray report = "1.2.826.0.1.3680043.10.999.32";
    const QByteArray series[] = {"1.2.826.0.1.3680043.10.999.31.1", "1.2.826.0.1.3680043.10.999.31.2"};
    enum class Next { SameSeries, AfterAReport, OtherStudy, NoStudy };
    const std::pair<Next, const char *> cases[] = {
        {Next::SameSeries, "the same study and series"},
        {Next::AfterAReport, "the same study after a report"},
        {Next::OtherStudy, "another study"},
        {Next::NoStudy, "no study"},
    };
    StudyListForm *form = showMedia(0);
    // Loads a folder the way the form does it itself: reset, set the source, initialize, then
    // wait. An ASSERT inside leaves just this lambda, which is why the calls are wrapped in
    // ASSERT_NO_FATAL_FAILURE.
    const auto open = [form](const QString &folder) {
        form->resetStudies();
        form->setSourceType(StudyListForm::FolderSource);
        form->setSourcePath(folder);
        form->initialize();
        ASSERT_TRUE(QTest::qWaitFor([form] { return !form->isAsyncOperationRunning(); }, 60000));
        // The tiles asked as a painted grid asks them, every one selected.
        SeriesListModel *model = form->seriesModel();
        // The answer is ignored: asking for the decoration is what makes the model start loading a
        // thumbnail.
        for (int row = 0; row < model->rowCount(); ++row)
            model->index(row, 0).data(Qt::DecorationRole);
        form->seriesView()->selectAll();
        // Both parts are needed: no loader thread may still be alive, and no request may be left
        // waiting, before open files are counted.
        ASSERT_TRUE(QTest::qWaitFor(
            [model] { return ThumbnailsLoadThread::liveCount() == 0 && model->thumbnailContext()->pendingCount() == 0; },
            60000));
        // Objects given to deleteLater() go now, so they do not hold studies or files during the
        // checks.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    for (const auto &[next, name] : cases) {
        SCOPED_TRACE(name);
        // New folders for each round, while the form is shared by all rounds: opening the first
        // folder also replaces what the round before left behind.
        QTemporaryDir first;
        QTemporaryDir second;
        ASSERT_TRUE(first.isValid() && second.isValid());
        for (int i = 0; i < 2; ++i) {
            const QByteArray number = QByteArray::number(i);
            ASSERT_TRUE(writeMultiFrameImage(first.filePath(QStringLiteral("MR%1").arg(i)), study, series[i],
                                             study + ".1." + number));
            // Leaves the second folder empty, which is the case with no study.
            if (next == Next::NoStudy)
                continue;
            // For the other study, ".9" is added to the UID. Its first image then has a series
            // ending in ".9.3.0" and an instance ending in ".9.2.0". With the same series, the
            // study and series UIDs repeat and the instance alone differs, ".2.0" against ".1.0".
            const QByteArray nextStudy = next == Next::OtherStudy ? QByteArray(study + ".9") : study;
            ASSERT_TRUE(writeMultiFrameImage(second.filePath(QStringLiteral("MR%1").arg(i)), nextStudy,
                                             next == Next::SameSeries ? series[i] : nextStudy + ".3." + number,
                                             nextStudy + ".2." + number));
        }
        if (next == Next::AfterAReport) {
            ASSERT_TRUE(writeTextReport(second.filePath(QStringLiteral("SR0")), report));
        }

        ASSERT_NO_FATAL_FAILURE(open(first.path()));
        ASSERT_EQ(form->seriesModel()->rowCount(), 2);
        ASSERT_EQ(form->selectedObjects().size(), 2);
        // Shows that both files are held open at this point; without that, an empty list at the
        // end would prove nothing.
        ASSERT_EQ(descriptorsUnder(first.path()).size(), 2);
        // Watches the study without keeping it alive and turns null when it is deleted. A shared
        // pointer held here would itself keep the study.
        const QPointer<Study> shown = form->seriesModel()->study().data();

        ASSERT_NO_FATAL_FAILURE(open(second.path()));
        if (next == Next::AfterAReport) {
            // Confirms that the report is the study shown, so the image viewers' menu entries get
            // no new objects to replace the old ones.
            ASSERT_EQ(form->seriesModel()->study()->studyInstanceUid(), QString::fromLatin1(report));
        }
        // Null once the last shared reference is gone, even where the new medium has a study with
        // the same UID.
        EXPECT_TRUE(shown.isNull());
        EXPECT_EQ(descriptorsUnder(first.path()), QStringList());
    }
}
