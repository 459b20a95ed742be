/*
 * Checks which cells a display command reaches: window, flip, rotation, zoom, DSA and ADC. A
 * selected series view limits a command to its cell, a selected study view to its study, and with
 * no selection every cell follows. Most tests open two studies of two series, select something,
 * issue a command on the form and compare all four cells with the expected pattern, so that a cell
 * wrongly changed shows up as well as one missed. Real size zoom is computed from an overridden
 * screen size to be independent of the machine.
 */
#include "ImageViewerFixtures.h"

#include "DesktopPhysicalSize.h"
#include "DSAAction.h"
#include "FlipImageAction.h"
#include "ImageView.h"
#include "RenderConfigSelectPanel.h"

#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {

// Replaces the screen's physical size for one scope. The destructor clears the override even when
// an assertion leaves the test early, so later tests see the real screen again. Two of these must
// not be nested, as the inner one would clear the outer one's size too.
struct DesktopOverride
{
    explicit DesktopOverride(double widthMM, int widthPixels)
    {
        DesktopPhysicalSize size;
        size.widthMM = widthMM;
        size.widthPixels = widthPixels;
        DesktopPhysicalSize::setOverride(size);
    }
    ~DesktopOverride() { DesktopPhysicalSize::clearOverride(); }
};

double widthOf(ImageSeriesView *view)
{
    return view->windowLevel().width();
}

} // namespace

// Two studies of two series each, both study views shown.
class ImageViewerDisplayTest : public ImageViewerTest
{
protected:
    void openTwoStudies()
    {
        m_a = study(2, 2, QStringLiteral("7.1"), QStringLiteral("Doe^John"));
        m_b = study(2, 2, QStringLiteral("7.2"), QStringLiteral("Roe^Jane"));
        ImageViewerForm *form = openForm({imageObject(m_a, 0), imageObject(m_b, 0)});
        ASSERT_NE(form, nullptr);
        // The form opens with the first series of each study and gets the second ones added.
        // Events are processed before the cells are counted, and both study views must then hold
        // two.
        form->addFormObjects({imageObject(m_a, 1), imageObject(m_b, 1)});
        QCoreApplication::processEvents();
        ASSERT_EQ(form->studyViews().size(), 2);
        for (StudyView *studyView : form->studyViews()) {
            ASSERT_EQ(studyView->seriesViewCount(), 2);
            for (int i = 0; i < 2; ++i) {
                ASSERT_NE(cell(studyView, i), nullptr);
                // A common window of 40/400 gives every cell the same known start, so any other
                // width seen later comes from the test's own command.
                cell(studyView, i)->setWindowLevel(WindowLevel(40.0f, 400.0f));
            }
        }
    }

    // The order is fixed: both cells of the first study, then both of the second. The four-element
    // vectors in the tests rely on it, so index 2 is the first cell of the second study.
    QList<ImageSeriesView *> allCells() const
    {
        QList<ImageSeriesView *> cells;
        for (StudyView *studyView : m_form->studyViews()) {
            for (int i = 0; i < studyView->seriesViewCount(); ++i)
                cells.append(cell(studyView, i));
        }
        return cells;
    }

    // Which cells, in study order, carry the width.
    QVector<bool> cellsWithWidth(double width) const
    {
        QVector<bool> result;
        for (ImageSeriesView *view : allCells())
            result.append(widthOf(view) == width);
        return result;
    }

    QSharedPointer<Study> m_a;
    QSharedPointer<Study> m_b;
};

TEST_F(ImageViewerDisplayTest, APresetReachesTheSeriesTheSelectionDesignates)
{
    openTwoStudies();
    ImageViewerForm *form = m_form.get();
    StudyView *first = form->studyViews().at(0);
    StudyView *second = form->studyViews().at(1);

    struct Case {
        const char *name;
        std::function<void()> select;
        QVector<bool> changed;
    };
    const QVector<Case> cases = {
        {"nothing selected", [] {}, {true, true, true, true}},
        {"a study view", [&] { form->onStudyViewSelected(second); }, {false, false, true, true}},
        {"a series view", [&] { form->onSeriesViewSelected(first->seriesView(1)); }, {false, true, false, false}},
    };
    // Each case uses a width of its own, 110, 120 and 130, and starts from cells reset to 400. A
    // value left from an earlier case therefore cannot count as a change.
    double width = 100.0;
    for (const Case &c : cases) {
        for (ImageSeriesView *view : allCells())
            view->setWindowLevel(WindowLevel(40.0f, 400.0f));
        // The cases share one form and run in this order: the one without a selection has to be
        // first, and selecting a series view must narrow the study selection made before it.
        c.select();
        width += 10.0;
        form->renderConfigPanel()->setWindowLevel(WindowLevel(50.0f, float(width)));
        EXPECT_EQ(cellsWithWidth(width), c.changed) << c.name;
    }
}

TEST_F(ImageViewerDisplayTest, AWindowLevelDragOutsideTheSelectionChangesThatSeriesAlone)
{
    openTwoStudies();
    ImageViewerForm *form = m_form.get();
    ImageViewerFormInterface *viewer = ImageViewerFormInterface::of(form);
    ASSERT_EQ(viewer, form);
    StudyView *first = form->studyViews().at(0);
    StudyView *second = form->studyViews().at(1);
    form->onStudyViewSelected(first);
    // Taken before the drag, to prove that a change outside the selection leaves the selector's
    // window as it was.
    const WindowLevel shown = form->renderConfigPanel()->windowLevel();

    ImageView *outside = cell(second, 0)->imageView(0);
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(viewer->windowLevelOf(outside).width(), 400.0);
    viewer->setWindowLevel(outside, WindowLevel(10.0f, 77.0f));
    EXPECT_EQ(cellsWithWidth(77.0), QVector<bool>({false, false, true, false}));
    EXPECT_EQ(form->renderConfigPanel()->windowLevel().width(), shown.width());

    // Inside the selection: the whole selection follows and the selector shows it.
    viewer->setWindowLevel(cell(first, 1)->imageView(0), WindowLevel(12.0f, 88.0f));
    EXPECT_EQ(cellsWithWidth(88.0), QVector<bool>({true, true, false, false}));
    EXPECT_EQ(form->renderConfigPanel()->windowLevel().width(), 88.0);
    EXPECT_EQ(form->renderConfigPanel()->windowLevel().center(), 12.0);
}

TEST_F(ImageViewerDisplayTest, AnInvalidWindowIsAnsweredWithTheInitialOneAndAViewOutsideASeriesWithNone)
{
    openTwoStudies();
    ImageSeriesView *view = cell(m_form->studyViews().at(0), 0);
    // A width of 0 makes the window invalid, so the form must answer with the cell's default
    // instead of passing it on.
    view->setWindowLevel(WindowLevel(10.0f, 0.0f));
    const WindowLevel answer = m_form->windowLevelOf(view->imageView(0));
    EXPECT_EQ(answer.width(), view->defaultWindowLevel().width());
    EXPECT_EQ(answer.center(), view->defaultWindowLevel().center());

    // This view belongs to no series cell. It gets a window of zero width, and so does a null view
    // one of zero centre, rather than a default.
    ImageView lonely;
    EXPECT_EQ(m_form->windowLevelOf(&lonely).width(), 0.0);
    EXPECT_EQ(m_form->windowLevelOf(nullptr).center(), 0.0);
}

TEST_F(ImageViewerDisplayTest, AnEditedConfigurationRerendersEverySeriesUsingItWhateverIsSelected)
{
    openTwoStudies();
    ImageViewerForm *form = m_form.get();
    form->onSeriesViewSelected(form->studyViews().at(0)->seriesView(0));
    // Paint once so that nothing is waiting to be rebuilt.
    for (ImageSeriesView *view : allCells())
        view->repaint();
    QCoreApplication::processEvents();
    for (ImageSeriesView *view : allCells())
        ASSERT_FALSE(view->layersDirty());
    const int id = form->renderConfigPanel()->currentConfigId();
    ASSERT_EQ(allCells().first()->renderConfigId(), id);

    // Emitting the signal directly stands for an edit of the configuration. The selected series
    // must not narrow its effect, since all the cells share that configuration.
    emit form->renderConfigPanel()->currentConfigChanged();
    for (ImageSeriesView *view : allCells())
        EXPECT_TRUE(view->layersDirty());
}

TEST_F(ImageViewerDisplayTest, TheFlipButtonRepeatsTheLastFlipAndTheCommandsShowTheSelection)
{
    openTwoStudies();
    ImageViewerForm *form = m_form.get();
    StudyView *second = form->studyViews().at(1);
    ASSERT_NE(form->flipButton(), nullptr);
    EXPECT_EQ(form->flipButton()->defaultAction(), form->flipAction(Qt::YAxis));

    form->onStudyViewSelected(second);
    form->flipAction(Qt::XAxis)->trigger();
    EXPECT_EQ(form->flipButton()->defaultAction(), form->flipAction(Qt::XAxis));
    for (ImageSeriesView *view : allCells())
        EXPECT_EQ(view->isFlipped(Qt::XAxis), view->studyView() == second);

    // The button's click repeats the vertical flip: this time it unflips.
    form->flipButton()->click();
    for (ImageSeriesView *view : allCells())
        EXPECT_FALSE(view->isFlipped(Qt::XAxis));

    // Nothing selected, only the second study flipped horizontally.
    second->flip(Qt::YAxis, true);
    form->onSeriesViewSelected(form->studyViews().at(0)->seriesView(0));
    EXPECT_FALSE(form->flipAction(Qt::YAxis)->isChecked());
    // Deselecting the cell is not enough for the form; the call after it makes the form drop its
    // selected series. Both selections must be null before the marks are checked for the case
    // without one.
    form->studyViews().at(0)->seriesView(0)->setSelected(false);
    form->onSeriesViewReplaced(form->selectedSeriesView());
    ASSERT_EQ(form->selectedSeriesView(), nullptr);
    ASSERT_EQ(form->selectedStudyView(), nullptr);
    // With nothing selected, one flipped study out of two is enough to mark the horizontal
    // command.
    form->updateFlipActions();
    EXPECT_TRUE(form->flipAction(Qt::YAxis)->isChecked());
    EXPECT_FALSE(form->flipAction(Qt::XAxis)->isChecked());
}

TEST_F(ImageViewerDisplayTest, RotationZoomAndModesFollowTheSelection)
{
    openTwoStudies();
    ImageViewerForm *form = m_form.get();
    StudyView *first = form->studyViews().at(0);
    form->onSeriesViewSelected(first->seriesView(1));
    // Rotations add up, 90 - 45 = 45, and reach the selected cell alone.
    form->rotateImages(90.0);
    form->rotateImages(-45.0);
    form->setZoom(2.0);
    EXPECT_TRUE(form->setAdcMode(true, 1000.0));
    QVector<int> angles;
    QVector<double> zooms;
    QVector<int> modes;
    for (ImageSeriesView *view : allCells()) {
        angles.append(view->rotationAngle());
        zooms.append(view->zoom());
        modes.append(view->displayMode());
    }
    EXPECT_EQ(angles, QVector<int>({0, 45, 0, 0}));
    // A zoom of -1 is what a cell reports while no zoom has been set on it.
    EXPECT_EQ(zooms, QVector<double>({-1.0, 2.0, -1.0, -1.0}));
    // The display modes seen here are 0 for plain images, 1 for DSA and 2 for ADC.
    EXPECT_EQ(modes, QVector<int>({0, 2, 0, 0}));

    form->onStudyViewSelected(first);
    // Unlike rotating, setting the angle is absolute: the cell at 45 degrees ends at -90 like its
    // neighbour, not at -45. DSA likewise replaces the ADC mode that cell was in.
    form->setRotationAngle(-90.0);
    form->setDsaEnabled(true, true);
    angles.clear();
    modes.clear();
    for (ImageSeriesView *view : allCells()) {
        angles.append(view->rotationAngle());
        modes.append(view->displayMode());
        if (view->studyView() == first) {
            EXPECT_EQ(view->dsaMaskIndex(), 1);
            EXPECT_TRUE(view->isDsaAutoAdjust());
        }
    }
    EXPECT_EQ(angles, QVector<int>({-90, -90, 0, 0}));
    EXPECT_EQ(modes, QVector<int>({1, 1, 0, 0}));
}

TEST_F(ImageViewerTest, WithoutStudyViewsTheDisplayOperationsDoNothingAndAdcIsRefused)
{
    // The form has no study views, so each call must get by without a cell to work on, and the
    // real size zoom falls back to 1.
    ImageViewerForm form(0);
    EXPECT_FALSE(form.setAdcMode(true, 1000.0));
    form.rotateImages(90.0);
    form.setDsaEnabled(true, false);
    form.flipImages(Qt::YAxis, true);
    form.setZoom(2.0);
    EXPECT_EQ(form.realSizeZoom(), 1.0);
}

TEST_F(ImageViewerDisplayTest, RealSizeZoomComesFromTheSpacingAndTheScreensPhysicalWidth)
{
    {
        DesktopOverride desktop(500.0, 2000);
        ImageViewerForm empty(0);
        EXPECT_EQ(empty.realSizeZoom(), 1.0);
    }
    openTwoStudies();
    {
        // Fixture frames have 0.5 mm pixels.
        DesktopOverride desktop(500.0, 2000);
        // 500 mm over 2000 pixels is 0.25 mm per screen pixel. An image pixel of 0.5 mm needs two
        // of them, hence 2.0.
        EXPECT_DOUBLE_EQ(m_form->realSizeZoom(), 2.0);
    }
    {
        // A screen that does not know its size gives no true size.
        DesktopOverride desktop(0.0, 2000);
        // Zero means that no true size can be given, as opposed to the 1.0 of a form without
        // images.
        EXPECT_EQ(m_form->realSizeZoom(), 0.0);
    }
}

TEST_F(ImageViewerDisplayTest, ACellSelectedByAPressTakesTheFlipAndTheWindowDrag)
{
    openTwoStudies();
    ImageViewerForm *form = m_form.get();
    ImageSeriesView *target = cell(form->studyViews().at(0), 1);
    ImageView *image = target->imageView(0);
    ASSERT_NE(image, nullptr);
    // As a user does it: DSA on for everything first.
    form->dsaAction()->trigger();
    ASSERT_EQ(target->displayMode(), 1);
    // Set after DSA is on, so that the drag starts from a width of exactly 400.
    target->setWindowLevel(WindowLevel(40.0f, 400.0f));
    QTest::mousePress(image, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
    // The event names no button of its own but reports the right one as held, which makes it a
    // drag. Going from x 20 to 50 widens the window by 30, from 400 to 430, and the unchanged y
    // leaves no vertical movement.
    QMouseEvent move(QEvent::MouseMove, QPointF(50, 20), Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(image, &move);
    QTest::mouseRelease(image, Qt::RightButton, Qt::NoModifier, QPoint(50, 20));
    ASSERT_EQ(form->selectedSeriesView(), target);
    EXPECT_EQ(target->windowLevel().width(), 430.0);
    // No flip was used before, so the button still holds its initial command, the flip about the Y
    // axis, and applies it to the cell the press selected.
    form->flipButton()->click();
    EXPECT_TRUE(target->isFlipped(Qt::YAxis));
}
