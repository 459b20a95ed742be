// Series synchronisation on studies derived from pydicom's CT_small with
// DCMTK's dcmodify. Study 1: an axial stack at z = 0, 5, ..., 45 mm, a second
// axial series at z + 2.5 mm and a coronal stack. Study 2: the axial stack
// 10 mm further on, and a series without image orientation, which no lookup
// can place.
#include "DicomFolderScan.h"
#include "ImageViewerFixtures.h"

#include "ActionGroup.h"
#include "StudyCollection.h"
#include "SyncDistanceDialog.h"
#include "TestData.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QMenu>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeView>

#include <cmath>
#include <memory>

namespace {

const QString kAxial = QStringLiteral("1.2.826.0.1.3680043.10.999.601");
const QString kAxialShifted = QStringLiteral("1.2.826.0.1.3680043.10.999.602");
const QString kCoronal = QStringLiteral("1.2.826.0.1.3680043.10.999.603");
const QString kOtherAxial = QStringLiteral("1.2.826.0.1.3680043.10.999.604");
const QString kNoOrientation = QStringLiteral("1.2.826.0.1.3680043.10.999.605");
const QString kOtherStudy = QStringLiteral("1.2.826.0.1.3680043.10.999.700");

// Makes one derived file: copies CT_small to path and lets dcmodify edit the copy in place.
// QFile::copy does not overwrite, so path must not exist yet. A tool that cannot start, crashes or
// exits with an error gives a nonzero code and so false.
bool derive(const QString &path, const QStringList &arguments)
{
    if (!QFile::copy(pydicomTestFile(QStringLiteral("CT_small.dcm")), path))
        return false;
    // -nb stops dcmodify from leaving a backup of each file in the folder that is scanned later.
    // -gin gives each copy its own SOP instance UID; without it all files would carry the UID of
    // the one source image.
    QStringList all = { QStringLiteral("-nb"), QStringLiteral("-gin") };
    all << arguments << path;
    return QProcess::execute(QStringLiteral("dcmodify"), all) == 0;
}

// Builds the dcmodify arguments for one axial image; -i inserts a tag or replaces its value. z
// goes both into the image position, which places the slice in space, and into the slice location,
// which locationOf() reads back, so the two must stay equal. Number 3 at z = 10 gives the position
// -158.135803\-179.035797\10 and the location 10.
QStringList axialSlice(const QString &seriesUid, int number, double z)
{
    return { QStringLiteral("-i"), QStringLiteral("(0020,000E)=") + seriesUid,
             QStringLiteral("-i"), QStringLiteral("(0020,0013)=%1").arg(number),
             QStringLiteral("-i"), QStringLiteral("(0020,0032)=-158.135803\\-179.035797\\%1").arg(z),
             QStringLiteral("-i"), QStringLiteral("(0020,1041)=%1").arg(z) };
}

// Writes 43 files: ten rounds of four axial images, then three coronal ones. It stops with false
// at the first file that fails, which leaves the folder half filled, so the caller must drop it.
bool writeDerivedStudies(const QString &folder)
{
    const QDir dir(folder);
    for (int i = 0; i < 10; ++i) {
        // z runs from 0 to 45, so the shifted series covers 2.5 to 47.5 and the other study's
        // series 10 to 55. Both overlap the source series for most of its length.
        const double z = 5.0 * i;
        const QString n = QString::number(i + 1);
        QStringList other = axialSlice(kOtherAxial, i + 1, z + 10.0);
        // The study UID is replaced only for these two series; the remaining files keep the one
        // from CT_small and so form a single study together.
        other << QStringLiteral("-i") << QStringLiteral("(0020,000D)=") + kOtherStudy;
        QStringList unplaced = axialSlice(kNoOrientation, i + 1, z);
        // -e erases the orientation tag. The position stays in the file, but without row and
        // column directions the plane of the slice is undefined.
        unplaced << QStringLiteral("-i") << QStringLiteral("(0020,000D)=") + kOtherStudy << QStringLiteral("-e")
                 << QStringLiteral("(0020,0037)");
        if (!derive(dir.filePath(QStringLiteral("derived_axial_%1.dcm").arg(n)), axialSlice(kAxial, i + 1, z))
            || !derive(dir.filePath(QStringLiteral("derived_shifted_%1.dcm").arg(n)),
                       axialSlice(kAxialShifted, i + 1, z + 2.5))
            || !derive(dir.filePath(QStringLiteral("derived_other_%1.dcm").arg(n)), other)
            || !derive(dir.filePath(QStringLiteral("derived_unplaced_%1.dcm").arg(n)), unplaced))
            return false;
    }
    for (int i = 0; i < 3; ++i) {
        // With rows along x and columns along -z, the normal of these images points along y, at
        // right angles to the axial normal. Hence y, here -150, -140 and -130, is what tells the
        // slices apart and what goes into the slice location.
        const double y = -150.0 + 10.0 * i;
        if (!derive(QDir(folder).filePath(QStringLiteral("derived_coronal_%1.dcm").arg(i + 1)),
                    { QStringLiteral("-i"), QStringLiteral("(0020,000E)=") + kCoronal,
                      QStringLiteral("-i"), QStringLiteral("(0020,0013)=%1").arg(i + 1),
                      QStringLiteral("-i"), QStringLiteral("(0020,0037)=1\\0\\0\\0\\0\\-1"),
                      QStringLiteral("-i"), QStringLiteral("(0020,0032)=-158.135803\\%1\\20").arg(y),
                      QStringLiteral("-i"), QStringLiteral("(0020,1041)=%1").arg(y) }))
            return false;
    }
    return true;
}

} // namespace

class ImageViewerSyncTest : public ImageViewerTest
{
protected:
    // Derives the files once for all tests of the suite, as every file costs a dcmodify process.
    // The folder pointer stays null both when the tool is absent and when writing failed; SetUp()
    // tells the two cases apart.
    static void SetUpTestSuite()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dcmodify")).isEmpty())
            return;
        s_folder = std::make_unique<QTemporaryDir>();
        if (!s_folder->isValid() || !writeDerivedStudies(s_folder->path()))
            s_folder.reset();
    }

    // Destroying the QTemporaryDir removes the folder and its files from disk.
    static void TearDownTestSuite() { s_folder.reset(); }

    // Scans the shared folder into a collection of this test's own, opens one series from each
    // study, adds the remaining three and waits until all five cells can be used.
    void SetUp() override
    {
        ImageViewerTest::SetUp();
        // A missing tool skips the test. Past this check a null folder can only mean that deriving
        // the files failed, and that is reported as a failure.
        if (QStandardPaths::findExecutable(QStringLiteral("dcmodify")).isEmpty())
            GTEST_SKIP() << "DCMTK's tools are not installed";
        ASSERT_TRUE(s_folder);
        ASSERT_TRUE(DicomUtils::createStudyListByFolder(s_folder->path(), &m_collection, nullptr));
        ASSERT_EQ(m_collection.count(), 2);
        QSharedPointer<Study> first = m_collection.studyAt(0);
        QSharedPointer<Study> second = m_collection.studyAt(1);
        // The order in which the scan lists the studies is not relied on; the study UID decides
        // which is which. The study views are sorted out the same way below.
        if (first->studyInstanceUid() == kOtherStudy)
            std::swap(first, second);
        ImageViewerForm *form = openForm({ imageObject(first, first->seriesIndex(kAxial)),
                                           imageObject(second, second->seriesIndex(kOtherAxial)) });
        ASSERT_NE(form, nullptr);
        ASSERT_EQ(form->studyViews().size(), 2);
        m_own = form->studyViews().at(0);
        m_other = form->studyViews().at(1);
        if (m_own->study()->studyInstanceUid() == kOtherStudy)
            std::swap(m_own, m_other);
        m_own->openSeries(0, kAxialShifted, -1);
        m_own->openSeries(0, kCoronal, -1);
        m_other->openSeries(0, kNoOrientation, -1);
        // The tests read positions and frame data straight away, so each cell has to exist, be
        // done loading and have its first image view.
        ASSERT_TRUE(waitFor([&] {
            for (const QString &uid : { kAxial, kAxialShifted, kCoronal, kOtherAxial, kNoOrientation }) {
                ImageSeriesView *view = cellOf(uid);
                if (!view || view->isLoading() || !view->imageView(0))
                    return false;
            }
            return true;
        }));
        // Lets events still queued by the loading run now, before a test records its starting
        // positions.
        QCoreApplication::processEvents();
    }

    // Finds the cell showing a series in either study view, passing over cells without one. Null
    // means that the series is in no cell, or not yet, which is why the wait in SetUp() tests for
    // it.
    ImageSeriesView *cellOf(const QString &uid) const
    {
        for (StudyView *studyView : { m_own, m_other }) {
            for (int i = 0; i < studyView->seriesViewCount(); ++i) {
                ImageSeriesView *images = cell(studyView, i);
                if (images && images->series() && images->series()->seriesInstanceUid() == uid)
                    return images;
            }
        }
        return nullptr;
    }

    // The slice location in mm of the image a cell starts with. It equals the z, or y for the
    // coronal series, written by writeDerivedStudies().
    static double locationOf(ImageSeriesView *view)
    {
        return view->frameInfo(view->startImage()).attributes.sliceLocation();
    }

    // Browses the axial source by two images (10 mm); answers the step taken.
    double browseSource(int images = 2)
    {
        ImageSeriesView *source = cellOf(kAxial);
        const double before = locationOf(source);
        // The series has indexes 0 to 9. From 0 a step of 2 goes to 2, which is +10 mm; from 8 it
        // would reach 10, so it goes back to 6, which is -10 mm. Callers must therefore expect
        // either sign.
        const int target = source->startImage() + images <= 9 ? source->startImage() + images
                                                                : source->startImage() - images;
        source->setStartImage(target, source->phase(), 0);
        return locationOf(source) - before;
    }

    // A snapshot of the start image of each series, for comparison after browsing. It uses the
    // cells without a null check, relying on SetUp() having waited for all five.
    QHash<QString, int> startImages() const
    {
        QHash<QString, int> starts;
        for (const QString &uid : { kAxial, kAxialShifted, kCoronal, kOtherAxial, kNoOrientation })
            starts.insert(uid, cellOf(uid)->startImage());
        return starts;
    }

    static std::unique_ptr<QTemporaryDir> s_folder;
    StudyCollection m_collection;
    // After SetUp() m_own shows the study with the browsed series and m_other the one with
    // kOtherStudy.
    StudyView *m_own = nullptr;
    StudyView *m_other = nullptr;
};

std::unique_ptr<QTemporaryDir> ImageViewerSyncTest::s_folder;

TEST_F(ImageViewerSyncTest, SameStudyMovesParallelSeriesToTheNearestSlice)
{
    m_form->syncSameStudyAction()->trigger();
    ASSERT_TRUE(m_form->syncSameStudyAction()->isChecked());
    const QHash<QString, int> before = startImages();
    browseSource(3);
    const double centre = locationOf(cellOf(kAxial));
    // Slices 2.5 mm off either side of the centre are equally near.
    EXPECT_NEAR(locationOf(cellOf(kAxialShifted)), centre, 2.5 + 1e-3);
    EXPECT_NE(cellOf(kAxialShifted)->startImage(), before.value(kAxialShifted));
    // The coronal planes are perpendicular to the browsed ones, so no coronal slice corresponds to
    // the new position.
    EXPECT_EQ(cellOf(kCoronal)->startImage(), before.value(kCoronal));
    // Other studies are not part of this mode.
    EXPECT_EQ(cellOf(kOtherAxial)->startImage(), before.value(kOtherAxial));
}

TEST_F(ImageViewerSyncTest, DifferentStudiesCarryTheStepFromTheCurrentPositions)
{
    const QHash<QString, int> initial = startImages();
    const double shiftedBefore = locationOf(cellOf(kAxialShifted));
    const double otherBefore = locationOf(cellOf(kOtherAxial));
    ASSERT_TRUE(m_form->syncFromCurrentPositionAction()->isChecked());
    m_form->syncDifferentStudiesAction()->trigger();
    ASSERT_TRUE(m_form->syncDifferentStudiesAction()->isChecked());

    const double step = browseSource();
    // The sign depends on where the source started, so only the size of the step is fixed; the
    // checks below compare with the signed value.
    ASSERT_NEAR(std::fabs(step), 10.0, 1e-3);
    // The offset between the series is kept instead of being levelled out: if the source goes from
    // 0 to 10, a series standing at 10 goes to 20 and one at 2.5 to 12.5.
    EXPECT_NEAR(locationOf(cellOf(kOtherAxial)) - otherBefore, step, 1e-3);
    // This series belongs to the browsed study itself, so the mode reaches beyond the other
    // studies.
    EXPECT_NEAR(locationOf(cellOf(kAxialShifted)) - shiftedBefore, step, 1e-3);
    EXPECT_EQ(cellOf(kCoronal)->startImage(), initial.value(kCoronal));
    // Its lookup finds nothing: it stays while the others moved.
    EXPECT_EQ(cellOf(kNoOrientation)->startImage(), initial.value(kNoOrientation));
}

TEST_F(ImageViewerSyncTest, WithBothModesOffOnlyTheBrowsedSeriesMoves)
{
    const QHash<QString, int> before = startImages();
    EXPECT_FALSE(m_form->syncSameStudyAction()->isChecked());
    EXPECT_FALSE(m_form->syncDifferentStudiesAction()->isChecked());
    browseSource();
    const QHash<QString, int> after = startImages();
    for (const QString &uid : { kAxialShifted, kCoronal, kOtherAxial, kNoOrientation })
        EXPECT_EQ(after.value(uid), before.value(uid)) << uid.toStdString();
    EXPECT_NE(after.value(kAxial), before.value(kAxial));
}

TEST_F(ImageViewerSyncTest, AcceptingTheDistanceDialogSwitchesTheModeOnWithTheEditedOffsets)
{
    m_form->syncSameStudyAction()->trigger();
    ImageSeriesView *other = cellOf(kOtherAxial);
    // The runner below accepts the dialog without editing anything, so this value has to come back
    // unchanged.
    other->setSyncDistance(123.0);
    // Stays -1 if the distance dialog never opens, which an empty table with its 0 rows would not.
    int topRows = -1;
    DialogRunner::setRunner([&topRows](QDialog *dialog) {
        auto *distances = qobject_cast<SyncDistanceDialog *>(dialog);
        if (!distances)
            return int(QDialog::Rejected);
        EXPECT_EQ(distances->windowTitle(), QStringLiteral("Set distance to sync series"));
        topRows = distances->table()->model()->rowCount();
        return int(QDialog::Accepted);
    });
    QMenu *menu = m_form->syncDifferentStudiesAction()->menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions().at(2)->text(), QStringLiteral("Set distance to sync series..."));
    menu->actions().at(2)->trigger();

    EXPECT_EQ(topRows, 2);
    EXPECT_FALSE(m_form->syncFromCurrentPositionAction()->isChecked());
    EXPECT_TRUE(m_form->syncDifferentStudiesAction()->isChecked());
    // This mode was switched on at the start of the test, so accepting the dialog has to turn it
    // off.
    EXPECT_FALSE(m_form->syncSameStudyAction()->isChecked());
    EXPECT_DOUBLE_EQ(other->syncDistance(), 123.0);

    // Cancel leaves the mode as it was.
    m_form->syncDifferentStudiesAction()->trigger();
    DialogRunner::setRunner([](QDialog *) { return int(QDialog::Rejected); });
    menu->actions().at(2)->trigger();
    EXPECT_FALSE(m_form->syncDifferentStudiesAction()->isChecked());
}
