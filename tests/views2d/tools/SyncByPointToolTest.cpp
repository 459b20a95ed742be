// Synchronisation by point on derived axial and coronal series of one study
// (see ToolFixtures.h), in a study view as the image viewer shows them, and a
// view of another study beside it. ORBILUX_SCREENSHOT_SYNC names a PNG file
// that keeps the pair after the click.
#include "ToolEvents.h"
#include "ToolFixtures.h"

#include "DicomFolderScan.h"
#include "DicomFrameAttributes.h"
#include "GeometryHelpers.h"
#include "RenderConfigManager.h"
#include "Series.h"
#include "SettingsStore.h"
#include "StudyView.h"
#include "SyncByPointPaintTool.h"
#include "SyncByPointTool.h"

#include <QPainter>

#include <cmath>
#include <memory>

using namespace ToolEvents;
using namespace ToolFixtures;

namespace {

::testing::Environment *const s_syncByPointToolTestEnvironment = ::testing::AddGlobalTestEnvironment(new DecoderEnvironment);

class SyncByPointTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SettingsStore *settings = SettingsStore::instance();
        settings->setValue(QStringLiteral("View/Series_arrangement/Row_count"), 1);
        settings->setValue(QStringLiteral("View/Series_arrangement/Column_count"), 2);
        settings->setValue(QStringLiteral("View/Image_arrangement/Row_count"), 1);
        settings->setValue(QStringLiteral("View/Image_arrangement/Column_count"), 1);
        RenderConfigManager::setSaveEnabled(false);
        ASSERT_TRUE(RenderConfigManager::createInstance());
        const QString folder = syncFixture();
        ASSERT_FALSE(folder.isEmpty());
        ASSERT_TRUE(DicomUtils::createStudyListByFolder(folder, &m_collection, nullptr));
        ASSERT_EQ(m_collection.count(), 2);
        for (int i = 0; i < m_collection.count(); ++i) {
            const QSharedPointer<Study> study = m_collection.studyAt(i);
            (study->studyInstanceUid() == kOtherStudy ? m_other : m_study) = study;
        }
        ASSERT_TRUE(m_study && m_other);
        ASSERT_EQ(m_study->seriesCount(), 2);
    }

    void TearDown() override
    {
        m_studyView.reset();
        m_otherView.reset();
        runDeferredDeletes();
        SettingsStore *settings = SettingsStore::instance();
        for (const char *key : { "View/Series_arrangement/Row_count", "View/Series_arrangement/Column_count",
                                 "View/Image_arrangement/Row_count", "View/Image_arrangement/Column_count" })
            settings->remove(QString::fromLatin1(key));
    }

    // The axial series in the first cell, the coronal one in the second; the
    // other study in a study view of its own. Every image view gets a painter
    // of the tool.
    void open()
    {
        m_studyView = std::make_unique<StudyView>(nullptr, nullptr);
        m_studyView->setStudy(m_study);
        m_studyView->resize(900, 450);
        m_studyView->setupStudy(0, kAxialSeries);
        m_studyView->openSeries(0, kCoronalSeries, 1);
        m_studyView->show();
        m_otherView = std::make_unique<StudyView>(nullptr, nullptr);
        m_otherView->setStudy(m_other);
        m_otherView->resize(450, 450);
        m_otherView->setupStudy(0, m_other->seriesAt(0)->seriesInstanceUid());
        m_otherView->show();
        axial = cellShowing(m_studyView.get(), kAxialSeries);
        coronal = cellShowing(m_studyView.get(), kCoronalSeries);
        other = qobject_cast<ImageSeriesView *>(m_otherView->seriesView(0));
        ASSERT_TRUE(axial && coronal && other);
        for (ImageSeriesView *view : { axial, coronal, other }) {
            ASSERT_TRUE(waitUntilShown(view));
            view->imageView(0)->addPaintTool(tool.createPaintTool());
        }
    }

    static ImageSeriesView *cellShowing(StudyView *studyView, const QString &seriesUid)
    {
        for (int i = 0; i < studyView->seriesViewCount(); ++i) {
            auto *cell = qobject_cast<ImageSeriesView *>(studyView->seriesView(i));
            if (cell && cell->series() && cell->series()->seriesInstanceUid() == seriesUid)
                return cell;
        }
        return nullptr;
    }

    static SyncByPointPaintTool *painterOf(ImageSeriesView *view)
    {
        return qobject_cast<SyncByPointPaintTool *>(view->imageView(0)->paintTool(SyncByPointPaintTool::toolId()));
    }

    // Whether the view's painter draws its cross now.
    static bool drawsCross(ImageSeriesView *view)
    {
        QImage image(view->imageView(0)->size(), QImage::Format_RGB32);
        QPainter painter(&image);
        return painterOf(view)->paint(view->imageView(0)->viewportInfo(), &painter);
    }

    StudyCollection m_collection;
    QSharedPointer<Study> m_study;
    QSharedPointer<Study> m_other;
    std::unique_ptr<StudyView> m_studyView;
    std::unique_ptr<StudyView> m_otherView;
    SyncByPointTool tool;
    ImageSeriesView *axial = nullptr;
    ImageSeriesView *coronal = nullptr;
    ImageSeriesView *other = nullptr;
};

} // namespace

TEST_F(SyncByPointTest, AClickOnTheAxialImageMovesTheCoronalSeriesToTheNearestImage)
{
    open();
    tool.activate();
    axial->setStartImage(3, axial->phase(), 0);
    axial->grab();
    const QVector3D elsewhere(1.0f, 2.0f, 3.0f);
    painterOf(other)->setPointPos(kOtherStudy, elsewhere);
    // Before the first click no view of the study shows a cross.
    EXPECT_FALSE(drawsCross(axial));
    EXPECT_FALSE(drawsCross(coronal));
    const int coronalStart = coronal->imageIndex(0);

    ImageView *clicked = axial->imageView(0);
    const QPointF at(clicked->width() * 0.5, clicked->height() * 0.7);
    QSignalSpy changed(&tool, &SyncByPointTool::pointChanged);
    ASSERT_TRUE(press(&tool, clicked, at));
    ASSERT_EQ(changed.count(), 1);

    // The point by hand: the pixel under the click on the shown axial plane.
    const QPointF pixel = clicked->mapToWorld(clicked->viewportInfo(), at);
    const double shownZ = clicked->frameInfo().attributes.position.z;
    const QVector3D expected(float(pixel.x() * kSpacing), float(pixel.y() * kSpacing), float(shownZ));
    const QVector3D point = changed.at(0).at(1).value<QVector3D>();
    EXPECT_EQ(changed.at(0).at(0).toString(), m_study->studyInstanceUid());
    EXPECT_LT((point - expected).length(), 1e-3f);

    // The coronal image whose plane y lies nearest to the point's y.
    const QSharedPointer<Series> series = coronal->series();
    const int count = series->frameCount(coronal->sequenceKind(), 0);
    ASSERT_EQ(count, 10);
    int nearest = -1;
    double best = 1e9;
    for (int i = 0; i < count; ++i) {
        const double y = series->frameInfo(coronal->sequenceKind(), i, 0, 0).attributes.position.y;
        if (std::fabs(y - point.y()) < best) {
            best = std::fabs(y - point.y());
            nearest = i;
        }
    }
    EXPECT_NE(nearest, coronalStart);
    EXPECT_EQ(coronal->imageIndex(0), nearest);
    EXPECT_EQ(axial->imageIndex(0), 3);

    // Crosses on both images of the study: on the axial one under the click.
    EXPECT_TRUE(drawsCross(axial));
    coronal->grab();
    EXPECT_TRUE(drawsCross(coronal));
    EXPECT_EQ(painterOf(axial)->pointPos(), point);
    EXPECT_EQ(painterOf(other)->pointPos(), elsewhere);

    const QString keep = qEnvironmentVariable("ORBILUX_SCREENSHOT_SYNC");
    if (!keep.isEmpty()) {
        EXPECT_TRUE(m_studyView->grab().save(keep));
    }
}

TEST_F(SyncByPointTest, OnlyAPlainLeftPressOnAnImageOfAStudyViewSynchronises)
{
    open();
    tool.activate();
    ImageView *clicked = axial->imageView(0);
    const QPointF at(clicked->width() * 0.5, clicked->height() * 0.5);
    QSignalSpy changed(&tool, &SyncByPointTool::pointChanged);
    EXPECT_FALSE(press(&tool, clicked, at, Qt::RightButton, Qt::RightButton));
    EXPECT_FALSE(press(&tool, clicked, at, Qt::LeftButton, Qt::LeftButton | Qt::RightButton));
    EXPECT_EQ(changed.count(), 0);

    // An image view outside any study view has nothing to synchronise.
    ImageView alone;
    EXPECT_FALSE(press(&tool, &alone, at));
    EXPECT_EQ(changed.count(), 0);

    // A move over another view makes it the tool's view, with the cross cursor.
    EXPECT_TRUE(move(&tool, clicked, at, Qt::NoButton));
    EXPECT_EQ(clicked->cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(tool.view(), clicked);
}

TEST_F(SyncByPointTest, AnEmptyCellOrAPointWithoutPlaneDrawsNoCross)
{
    open();
    painterOf(axial)->setPointPos(m_study->studyInstanceUid(), QVector3D(20, 20, 15));
    EXPECT_TRUE(drawsCross(axial));
    axial->setObjectName(QStringLiteral("EmptySeriesView"));
    EXPECT_FALSE(drawsCross(axial));
    axial->setObjectName(QString());

    // A frame that does not lie in the patient maps no point to it or from it,
    // not even the origin.
    const DicomFrameAttributes none;
    EXPECT_FALSE(isFinite(SyncByPointTool::toPatient(none, QVector3D(1, 2, 0))));
    EXPECT_FALSE(isFinite(SyncByPointTool::fromPatient(none, QVector3D(1, 2, 3))));
    painterOf(axial)->setPointPos(m_study->studyInstanceUid(), invalidVector3D());
    EXPECT_FALSE(drawsCross(axial));

    // An image of the study whose frame has no plane: a click there names no
    // point, so no series moves, and a point of the study draws no cross on it.
    ImageView planeless;
    planeless.resize(300, 300);
    planeless.setSeriesView(axial);
    planeless.setFrame(0, DicomFrameRef(), ImageFrameInfo());
    planeless.addPaintTool(tool.createPaintTool());
    tool.activate();
    const int coronalStart = coronal->imageIndex(0);
    QSignalSpy changed(&tool, &SyncByPointTool::pointChanged);
    EXPECT_TRUE(press(&tool, &planeless, QPointF(150, 150)));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_FALSE(isFinite(changed.at(0).at(1).value<QVector3D>()));
    EXPECT_EQ(coronal->imageIndex(0), coronalStart);
    auto *painter = qobject_cast<SyncByPointPaintTool *>(planeless.paintTool(SyncByPointPaintTool::toolId()));
    painter->setPointPos(m_study->studyInstanceUid(), QVector3D(20, 20, 15));
    QImage image(planeless.size(), QImage::Format_RGB32);
    QPainter onImage(&image);
    EXPECT_FALSE(painter->paint(planeless.viewportInfo(), &onImage));
}
