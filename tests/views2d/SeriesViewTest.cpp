// The series cell: title, selection, buttons, drags and drops, and the rule
// that a cell never goes away while its loader thread runs.
#include "BaseControllerTool.h"
#include "BaseFormObject.h"
#include "DicomCodecs.h"
#include "DicomObject.h"
#include "Form.h"
#include "FormThread.h"
#include "LoadSeriesImagesThread.h"
#include "MimeData.h"
#include "PixelDataCache.h"
#include "Series.h"
#include "SeriesView.h"
#include "SeriesViewMimeData.h"
#include "Study.h"
#include "StudyView.h"
#include "TestData.h"
#include "ViewsTestSupport.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <atomic>

namespace {

class TestSeriesView : public SeriesView
{
    Q_OBJECT

public:
    using SeriesView::SeriesView;
    void refreshSeries(const QString &) override {}
    void onSliderValueChanged(int) override {}
    void updateViewFromSeries() override { ++seriesUpdates; }
    int lastPageIndex() override { return 0; }
    void adoptLoader(FormThread *loader) { m_loader = loader; }
    QToolButton *closeButton() const { return m_closeButton; }
    QToolButton *maximizeButton() const { return m_maximizeButton; }
    QToolButton *restoreButton() const { return m_restoreButton; }
    int seriesUpdates = 0;
};

// Works until it is asked to stop, a little at a time.
class BusyLoader : public FormThread
{
    Q_OBJECT

protected:
    void run() override
    {
        running = true;
        while (!isStopped())
            QThread::msleep(1);
        QThread::msleep(30);   // the last object's decode
        done = true;
    }

public:
    std::atomic<bool> running{ false };
    std::atomic<bool> done{ false };
};

class PlainForm : public Form
{
    Q_OBJECT

public:
    PlainForm() : Form(0) {}
    void setFormObjects(const SharedFormObjectsList &) override {}
    QString formType() const override { return QStringLiteral("TEST_FORM"); }
};

class PlainTool : public BaseControllerTool
{
    Q_OBJECT

public:
    using BaseControllerTool::BaseControllerTool;
    QString id() const override { return QStringLiteral("0b6c4a52-93c1-4b0e-8f61-2d1f1c7b9e11"); }
    QString name() const override { return QStringLiteral("Tool"); }
    QIcon icon() const override { return QIcon(); }
};

class PlainFormObject : public BaseFormObject
{
    Q_OBJECT

public:
    QString typeName() const override { return QStringLiteral("DCM_IMAGE_FORM_OBJECT"); }
};

QSharedPointer<Study> studyOfThreeSeries()
{
    auto study = QSharedPointer<Study>::create(QStringLiteral("1.2.3"), nullptr);
    for (int i = 1; i <= 3; ++i)
        Study::addSeries(study, QSharedPointer<Series>::create(QStringLiteral("1.2.3.%1").arg(i),
                                                              QWeakPointer<Study>()));
    return study;
}

// Counts the drags a cell starts; a drag that does start is cancelled at once.
int dragsStartedBy(SeriesView &cell, const QPoint &from, const QPoint &to)
{
    const int before = cell.findChildren<QDrag *>().size();
    QTimer::singleShot(0, [] { QDrag::cancel(); });
    QMouseEvent press(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&cell, &press);
    QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&cell, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&cell, &release);
    const int drags = cell.findChildren<QDrag *>().size() - before;
    runDeferredDeletes();
    return drags;
}

bool acceptsEnter(SeriesView &cell, QMimeData *data)
{
    QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction | Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&cell, &enter);
    return enter.isAccepted();
}

// Drops go to the widget that accepted the drag's enter, as in a real drag.
void drop(SeriesView &cell, QMimeData *data)
{
    acceptsEnter(cell, data);
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&cell, &event);
}

} // namespace

TEST(SeriesView, TitleIsThePositionInTheStudy)
{
    const QSharedPointer<Study> study = studyOfThreeSeries();
    TestSeriesView cell;
    cell.setSeries(study, QStringLiteral("1.2.3.3"), 0);
    EXPECT_EQ(cell.titleText(), QStringLiteral("Series #3"));
    EXPECT_EQ(cell.series(), study->series(QStringLiteral("1.2.3.3")));
    EXPECT_EQ(cell.objectName(), QStringLiteral("SeriesView"));
    EXPECT_EQ(cell.frameStyle(), 22);

    // The series' modification signal reaches the cell.
    emit study->series(QStringLiteral("1.2.3.3"))->seriesModifyed();
    EXPECT_EQ(cell.seriesUpdates, 1);

    cell.replaceSeries(study->series(QStringLiteral("1.2.3.1")), 4);
    EXPECT_EQ(cell.titleText(), QStringLiteral("Series #1"));
    EXPECT_EQ(cell.seriesUid(), QStringLiteral("1.2.3.1"));
    EXPECT_EQ(cell.startImage(), 4);
    emit study->series(QStringLiteral("1.2.3.3"))->seriesModifyed();   // no longer attached
    EXPECT_EQ(cell.seriesUpdates, 1);

    TestSeriesView unknown;
    unknown.setSeries(study, QStringLiteral("9.9.9"), 0);
    EXPECT_EQ(unknown.titleText(), QString());
    EXPECT_TRUE(unknown.series().isNull());
    EXPECT_EQ(unknown.loader(), nullptr);
}

TEST(SeriesView, SelectionByPressAndObjectName)
{
    QWidget parent;
    parent.setStyleSheet(QStringLiteral("QFrame#SeriesView_selected { min-width: 77px; }"));
    auto *cell = new TestSeriesView(&parent);
    QSignalSpy selected(cell, &SeriesView::seriesViewSelected);

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(cell, &press);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).value<SeriesView *>(), cell);

    cell->setSelected(true);
    EXPECT_EQ(cell->objectName(), QStringLiteral("SeriesView_selected"));
    EXPECT_GE(cell->minimumWidth(), 77);   // the rule for the new name applies at once
    QCoreApplication::sendEvent(cell, &press);
    EXPECT_EQ(selected.count(), 1);

    cell->setSelected(false);
    EXPECT_EQ(cell->objectName(), QStringLiteral("SeriesView"));
    cell->onTitleClicked();
    EXPECT_EQ(selected.count(), 2);
}

TEST(SeriesView, TitleButtons)
{
    const QSharedPointer<Study> study = studyOfThreeSeries();
    TestSeriesView cell;
    cell.setSeries(study, QStringLiteral("1.2.3.1"), 0);
    cell.createControls();
    ASSERT_NE(cell.closeButton(), nullptr);
    EXPECT_EQ(cell.closeButton()->size(), QSize(16, 16));
    EXPECT_FALSE(cell.closeButton()->icon().isNull());
    EXPECT_FALSE(cell.maximizeButton()->icon().isNull());
    EXPECT_FALSE(cell.restoreButton()->icon().isNull());
    EXPECT_TRUE(cell.restoreButton()->isHidden());

    QSignalSpy maximized(&cell, &SeriesView::seriesViewMaximized);
    QSignalSpy restored(&cell, &SeriesView::seriesViewUnmaximized);
    QSignalSpy closed(&cell, &SeriesView::seriesViewClosed);
    cell.maximizeButton()->click();
    EXPECT_EQ(maximized.count(), 1);
    EXPECT_TRUE(cell.maximizeButton()->isHidden());
    EXPECT_FALSE(cell.restoreButton()->isHidden());
    cell.restoreButton()->click();
    EXPECT_EQ(restored.count(), 1);
    EXPECT_FALSE(cell.maximizeButton()->isHidden());
    cell.closeButton()->click();
    EXPECT_EQ(closed.count(), 1);

    TestSeriesView embedded;
    embedded.setTitleButtonsVisible(false);
    embedded.setSeries(study, QStringLiteral("1.2.3.1"), 0);
    embedded.createControls();
    EXPECT_EQ(embedded.closeButton(), nullptr);
}

TEST(SeriesView, DragsStartOnlyWithoutToolFromARealCell)
{
    const QSharedPointer<Study> study = studyOfThreeSeries();
    PlainForm form;
    TestSeriesView cell;
    cell.resize(100, 100);
    cell.setForm(&form);
    cell.setSeries(study, QStringLiteral("1.2.3.1"), 0);

    EXPECT_EQ(dragsStartedBy(cell, QPoint(10, 10), QPoint(10, 10)), 0);   // no movement
    EXPECT_EQ(dragsStartedBy(cell, QPoint(10, 10), QPoint(30, 10)), 1);

    PlainTool tool(&form);
    form.setActiveTool(&tool);
    EXPECT_EQ(dragsStartedBy(cell, QPoint(10, 10), QPoint(30, 10)), 0);
    form.setActiveTool(nullptr);

    cell.setObjectName(QStringLiteral("EmptySeriesView"));
    EXPECT_EQ(dragsStartedBy(cell, QPoint(10, 10), QPoint(30, 10)), 0);
    runDeferredDeletes();
}

TEST(SeriesView, DragEnterAcceptsCellsOfTheSameStudyViewAndFormObjects)
{
    StudyView studyView, otherStudyView;
    TestSeriesView cell, neighbour, stranger;
    cell.setStudyView(&studyView);
    neighbour.setStudyView(&studyView);
    stranger.setStudyView(&otherStudyView);

    struct Case { const char *what; SeriesView *dragged; bool accepted; };
    const Case cases[] = {
        { "neighbour", &neighbour, true },
        { "itself", &cell, false },
        { "another study view's cell", &stranger, false },
        { "no cell", nullptr, false },
    };
    for (const Case &c : cases) {
        SeriesViewMimeData data;
        data.setSeriesView(c.dragged);
        EXPECT_EQ(acceptsEnter(cell, &data), c.accepted) << c.what;
    }

    // Another process's data of the same format carries no pointer.
    QMimeData foreign;
    foreign.setData(QStringLiteral("application/tarvelon.seriesview.obj"), QByteArray("0x1234"));
    EXPECT_FALSE(acceptsEnter(cell, &foreign));
    QMimeData text;
    text.setText(QStringLiteral("Series #1"));
    EXPECT_FALSE(acceptsEnter(cell, &text));
    MimeData objects;
    EXPECT_TRUE(acceptsEnter(cell, &objects));
    EXPECT_EQ(SeriesViewMimeData().formats(), QStringList{ QStringLiteral("application/tarvelon.seriesview.obj") });
}

TEST(SeriesView, DropsHandOnFormObjectsOnly)
{
    qRegisterMetaType<SharedFormObjectsList>("SharedFormObjectsList");
    TestSeriesView cell;
    QSignalSpy dropped(&cell, &SeriesView::baseFormObjectsDropped);

    MimeData empty;
    drop(cell, &empty);
    QMimeData foreign;
    foreign.setData(QStringLiteral("application/tarvelon.obj"), QByteArray("objects"));
    drop(cell, &foreign);
    EXPECT_EQ(dropped.count(), 0);

    MimeData objects;
    const SharedFormObjectsList list{ QSharedPointer<BaseFormObject>(new PlainFormObject) };
    objects.setFormObjects(list);
    drop(cell, &objects);
    ASSERT_EQ(dropped.count(), 1);
    EXPECT_EQ(dropped.at(0).at(0).value<SeriesView *>(), &cell);
    EXPECT_EQ(dropped.at(0).at(1).value<SharedFormObjectsList>(), list);

    // A cell dropped onto a cell of an automatic study view changes nothing.
    StudyView studyView;
    TestSeriesView other;
    cell.setStudyView(&studyView);
    other.setStudyView(&studyView);
    SeriesViewMimeData data;
    data.setSeriesView(&other);
    drop(cell, &data);
    EXPECT_EQ(dropped.count(), 1);
}

TEST(SeriesView, ClosingOrReplacingWaitsForTheLoader)
{
    const QSharedPointer<Study> study = studyOfThreeSeries();
    struct Case { const char *what; std::function<void(TestSeriesView *&)> leave; };
    const Case cases[] = {
        { "close", [](TestSeriesView *&cell) { delete cell; cell = nullptr; } },
        { "replace", [&](TestSeriesView *&cell) { cell->replaceSeries(study->series(QStringLiteral("1.2.3.2")), 0); } },
        { "cancel", [](TestSeriesView *&cell) { EXPECT_FALSE(cell->cancelLoading()); } },
    };
    for (const Case &c : cases) {
        auto *cell = new TestSeriesView;
        cell->setSeries(study, QStringLiteral("1.2.3.1"), 0);
        auto *loader = new BusyLoader;
        QPointer<BusyLoader> watch(loader);
        cell->adoptLoader(loader);
        loader->start();
        ASSERT_TRUE(waitFor([&] { return loader->running.load(); }));

        c.leave(cell);
        EXPECT_TRUE(loader->done) << c.what;
        EXPECT_TRUE(loader->isFinished()) << c.what;
        if (cell) {
            EXPECT_EQ(cell->loader(), nullptr) << c.what;
            EXPECT_FALSE(cell->cancelLoading());
        }
        runDeferredDeletes();
        EXPECT_TRUE(watch.isNull()) << c.what;
        delete cell;
    }
}

TEST(SeriesView, FinishedLoaderAnnouncesTheSeries)
{
    const QSharedPointer<Study> study = studyOfThreeSeries();
    TestSeriesView cell;
    cell.setSeries(study, QStringLiteral("1.2.3.2"), 0);
    auto *loader = new BusyLoader;
    QPointer<BusyLoader> watch(loader);
    cell.adoptLoader(loader);
    QSignalSpy loaded(&cell, &SeriesView::seriesLoaded);
    cell.onAsyncOperationCompleted();
    EXPECT_EQ(cell.loader(), nullptr);
    ASSERT_EQ(loaded.count(), 1);
    EXPECT_EQ(loaded.at(0).at(0).toString(), QStringLiteral("1.2.3.2"));
    runDeferredDeletes();
    EXPECT_TRUE(watch.isNull());

    TestSeriesView empty;
    QSignalSpy none(&empty, &SeriesView::seriesLoaded);
    empty.onAsyncOperationCompleted();
    EXPECT_EQ(none.count(), 0);
}

TEST(SeriesView, ClosingWhileTheSeriesLoaderDecodesWaitsForIt)
{
    ASSERT_NE(PixelDataCache::create(), nullptr);
    ASSERT_TRUE(DicomObject::registerCacheTypes());
    DicomUtils::registerCodecs();
    {
        // Many records of one real file: the load is still running when the cell closes.
        const QSharedPointer<Study> study = studyOfThreeSeries();
        const QSharedPointer<Series> series = study->series(QStringLiteral("1.2.3.1"));
        for (int i = 0; i < 400; ++i) {
            auto *object = new DicomObject(QStringLiteral("1.2.826.0.1.3680043.10.999.7.%1").arg(i), 1);
            object->setFilePath(pydicomTestFile(QStringLiteral("CT_small.dcm")));
            series->addObject(object);
        }
        auto *cell = new TestSeriesView;
        cell->setSeries(study, QStringLiteral("1.2.3.1"), 0);
        auto *loader = new LoadSeriesImagesThread(series, 1);
        QPointer<LoadSeriesImagesThread> watch(loader);
        int loaded = 0;
        QObject::connect(loader, &LoadSeriesThread::imageLoaded, [&] { ++loaded; });
        cell->adoptLoader(loader);
        loader->start();
        ASSERT_TRUE(waitFor([&] { return loaded > 0; }));

        delete cell;
        ASSERT_FALSE(watch.isNull());
        EXPECT_TRUE(loader->isFinished());
        EXPECT_FALSE(series->hasFrameSequence(1));   // stopped before the end
        runDeferredDeletes();
        EXPECT_TRUE(watch.isNull());
        QCoreApplication::processEvents();
    }
    DicomUtils::cleanupCodecs();
    PixelDataCache::destroy();
}

#include "SeriesViewTest.moc"
