/*
 * Checks the orientation tool bar against a stub view that records the calls it receives and
 * reports whatever rotation a test gives it. Control runs both ways: a button or angle menu sets
 * the base orientation on the view and turns it from there, and onModelRotated() reads the view's
 * rotation back, emits the angles and checks the matching button. The tests call onModelRotated()
 * themselves after changing the stub's rotation. The angles of the two oblique buttons come from
 * their selectors, so both directions depend on the selected value.
 */
#include "StubBoxView.h"

#include "Halvex.h"
#include "IntegerValueSelector.h"
#include "OrientationPanel.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QSignalSpy>
#include <QToolButton>

#include <cmath>

namespace {

const double Pi = M_PI;

// Takes the angle in radians.
Matrix4d turn(HXEnum axis, double angle)
{
    Matrix4d m(nullptr);
    hxMatrixRotation(m.data(), axis, angle);
    return m;
}

// Returns the index of the checked button, or -1 if none is. A second checked button is reported
// as a failure, since the buttons are meant to exclude each other.
int checkedOrientation(const OrientationPanel &panel)
{
    int checked = -1;
    for (int i = 0; i < OrientationPanel::OrientationCount; ++i) {
        if (panel.orientationAction(i)->isChecked()) {
            EXPECT_EQ(checked, -1) << "two buttons checked";
            checked = i;
        }
    }
    return checked;
}

TEST(OrientationPanel, BuildsAVerticalBarWithFortyFiveDegreeObliques)
{
    OrientationPanel panel;
    EXPECT_EQ(panel.objectName(), QStringLiteral("orientationToolBar"));
    EXPECT_EQ(panel.orientation(), Qt::Vertical);
    EXPECT_EQ(panel.iconSize(), QSize(32, 32));
    // Listed in the order of the orientation indexes, which the loop below relies on.
    const char *texts[] = { "Anterior-posterior", "Posterior-anterior", "Left anterior oblique", "Right anterior oblique",
                            "Superior-Inferior", "Inferior-Superior", "Left lateral", "Right lateral" };
    for (int i = 0; i < OrientationPanel::OrientationCount; ++i) {
        EXPECT_EQ(panel.orientationAction(i)->text(), QString::fromLatin1(texts[i]));
        EXPECT_TRUE(panel.orientationAction(i)->isCheckable());
    }
    struct Selector {
        IntegerValueSelector *selector;
        const char *entries;
    };
    for (const Selector &s : { Selector { panel.laoSelector(), "LAO 30|LAO 45|LAO 120|Other angle..." },
                               Selector { panel.raoSelector(), "RAO 30|RAO 45|RAO 120|Other angle..." } }) {
        EXPECT_EQ(s.selector->value(), 45);
        ASSERT_NE(s.selector->menu(), nullptr);
        QStringList entries;
        for (QAction *action : s.selector->menu()->actions())
            entries << action->text();
        // Joining the entries compares their number, order and wording in one go.
        EXPECT_EQ(entries.join(QLatin1Char('|')), QString::fromLatin1(s.entries));
    }
    // The bar's buttons drop down the angle menus.
    auto *laoButton = qobject_cast<QToolButton *>(panel.widgetForAction(panel.orientationAction(OrientationPanel::LAO)));
    ASSERT_NE(laoButton, nullptr);
    EXPECT_EQ(laoButton->menu(), panel.laoSelector()->menu());
}

TEST(OrientationPanel, ButtonsTurnTheViewFromTheBaseOrientation)
{
    struct Case {
        int orientation;
        // Radians about x and y, as the view is expected to receive them. The obliques use the
        // selectors' initial 45 degrees, hence Pi / 4 with opposite signs for LAO and RAO.
        double ax, ay;
    };
    const Case cases[] = {
        { OrientationPanel::AP, 0, 0 },         { OrientationPanel::PA, 0, -Pi },
        { OrientationPanel::LAO, 0, Pi / 4 },   { OrientationPanel::RAO, 0, -Pi / 4 },
        { OrientationPanel::SUP, -Pi / 2, -Pi }, { OrientationPanel::INF, Pi / 2, 0 },
        { OrientationPanel::LL, 0, Pi / 2 },    { OrientationPanel::RL, 0, -Pi / 2 },
    };
    StubBoxView view;
    OrientationPanel panel;
    // A base other than the identity shows that the panel passes on the matrix it was given.
    const Matrix4d base = turn(HXXAxis, 0.3);
    panel.setModelMatrix(base);
    panel.setView(&view);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.orientation);
        // Clearing the records makes the counts below refer to this one button; the update counter
        // is not reset, so it is compared with its earlier value.
        view.rotateModelCalls.clear();
        view.rotateByAnglesCalls.clear();
        const int updates = view.updateCalls;
        panel.orientationAction(c.orientation)->trigger();
        // A press first puts the view back to the base and then turns it, so the result does not
        // depend on the orientation before. Without the reset, successive presses would add up.
        ASSERT_EQ(view.rotateModelCalls.size(), 1u);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(view.rotateModelCalls[0].data()[i], base.data()[i]);
        ASSERT_EQ(view.rotateByAnglesCalls.size(), 1u);
        EXPECT_DOUBLE_EQ(view.rotateByAnglesCalls[0].first, c.ax);
        EXPECT_DOUBLE_EQ(view.rotateByAnglesCalls[0].second, c.ay);
        EXPECT_EQ(view.updateCalls, updates + 1);
    }
}

TEST(OrientationPanel, CheckMarkFollowsTheReportedRotation)
{
    struct Case {
        bool volumeView;
        Matrix4d reported;
        // The expected index, or -1 if no button fits. A turn of 0.2 about y, some 11 degrees,
        // matches none, and the LAO turn no longer counts once it is tilted by 0.1 about x: both
        // angles have to agree.
        int checked;
    };
    // The volume render view measures y the other way round (s = -1).
    const Case cases[] = {
        { true, Matrix4d(), OrientationPanel::AP },
        { true, turn(HXYAxis, Pi), OrientationPanel::PA },
        { true, turn(HXYAxis, -Pi / 4), OrientationPanel::LAO },
        { false, turn(HXYAxis, Pi / 4), OrientationPanel::LAO },
        { true, turn(HXYAxis, Pi / 4), OrientationPanel::RAO },
        { false, turn(HXYAxis, -Pi / 4), OrientationPanel::RAO },
        { true, turn(HXXAxis, -Pi / 2), OrientationPanel::SUP },
        { false, turn(HXXAxis, Pi / 2), OrientationPanel::INF },
        { true, turn(HXYAxis, -Pi / 2), OrientationPanel::LL },
        { false, turn(HXYAxis, Pi / 2), OrientationPanel::LL },
        { true, turn(HXYAxis, Pi / 2), OrientationPanel::RL },
        { true, turn(HXYAxis, 0.2), -1 },
        { false, turn(HXXAxis, 0.1) * turn(HXYAxis, Pi / 4), -1 },
    };
    // The base turns about two axes, so the panel finds the reported turn only by taking the base
    // out of the view's rotation.
    const Matrix4d base = turn(HXXAxis, 0.7) * turn(HXYAxis, -0.2);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volumeView << ", expected " << c.checked);
        StubBoxView view;
        view.volumeView = c.volumeView;
        OrientationPanel panel;
        panel.setModelMatrix(base);
        panel.setView(&view);
        // A stale check must go when nothing matches.
        panel.orientationAction(OrientationPanel::INF)->setChecked(true);
        view.rotation = c.reported * base;
        panel.onModelRotated();
        EXPECT_EQ(checkedOrientation(panel), c.checked);
    }
}

TEST(OrientationPanel, QuarterTurnAboutZTakesTheSecondBranch)
{
    StubBoxView view;
    OrientationPanel panel;
    panel.setView(&view);
    // Receives the three angles about x, y and z, in radians.
    QSignalSpy angles(&panel, &OrientationPanel::orientationChanged);
    const double r[9] = { 0, 1, 0, -1, 0, 0, 0, 0, 1 }; // r4 exactly -1
    view.rotation = Matrix4d(r);
    panel.onModelRotated();
    ASSERT_EQ(angles.size(), 1);
    EXPECT_DOUBLE_EQ(angles[0][0].toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(angles[0][1].toDouble(), 0.0);
    // The whole quarter turn must land in the z angle, with x and y at 0. None of the buttons
    // stands for a turn about z, so none may be checked.
    EXPECT_DOUBLE_EQ(angles[0][2].toDouble(), Pi / 2);
    EXPECT_EQ(checkedOrientation(panel), -1);
}

TEST(OrientationPanel, NewRaoAngleCountsFromTheNextRotation)
{
    StubBoxView view;
    OrientationPanel panel;
    panel.setView(&view);
    panel.orientationAction(OrientationPanel::RAO)->trigger();
    // A positive turn about y means RAO here, as for the volume view in the table above.
    view.rotation = turn(HXYAxis, Pi / 4);
    panel.onModelRotated();
    EXPECT_EQ(checkedOrientation(panel), OrientationPanel::RAO);

    // The view still stands at 45 degrees while the selector now says 30, so the next report finds
    // no match.
    panel.raoSelector()->setValue(30);
    panel.onModelRotated();
    EXPECT_EQ(checkedOrientation(panel), -1);

    panel.orientationAction(OrientationPanel::RAO)->trigger();
    // The new angle reaches the view with this press; setting the selector's value did not have to
    // turn it.
    EXPECT_DOUBLE_EQ(view.rotateByAnglesCalls.back().second, -30 * Pi / 180);
    view.rotation = turn(HXYAxis, 30 * Pi / 180);
    panel.onModelRotated();
    EXPECT_EQ(checkedOrientation(panel), OrientationPanel::RAO);
}

TEST(OrientationPanel, AngleChosenFromTheButtonMenuTurnsTheViewAtOnce)
{
    StubBoxView view;
    OrientationPanel panel;
    panel.setView(&view);
    // Choosing a menu entry does two things: it stores the value and turns the view once, without
    // a press on the button itself.
    panel.laoSelector()->action(120)->trigger();
    EXPECT_EQ(panel.laoSelector()->value(), 120);
    ASSERT_EQ(view.rotateByAnglesCalls.size(), 1u);
    EXPECT_DOUBLE_EQ(view.rotateByAnglesCalls[0].second, 120 * Pi / 180);
}

TEST(OrientationPanel, WithoutAViewButtonsTurnNothing)
{
    OrientationPanel panel;
    QSignalSpy angles(&panel, &OrientationPanel::orientationChanged);
    // Without a view these three calls must do no harm, and no angles may be announced, as there
    // is no rotation to read.
    panel.orientationAction(OrientationPanel::LL)->trigger();
    panel.setOrientationAngles(10, 20);
    panel.onModelRotated();
    EXPECT_EQ(angles.size(), 0);
    // The group still checks the pressed button.
    EXPECT_EQ(checkedOrientation(panel), OrientationPanel::LL);

    StubBoxView view;
    panel.setView(&view);
    panel.setOrientationAngles(10, 20);
    // Exactly one call: what was requested before the view was set is not made up for later.
    ASSERT_EQ(view.rotateByAnglesCalls.size(), 1u);
    EXPECT_DOUBLE_EQ(view.rotateByAnglesCalls[0].first, 10 * Pi / 180);
    // The arguments are degrees and the view receives radians. The second angle changes its sign
    // on the way, so 20 arrives as -20 * Pi / 180, while the first keeps its sign.
    EXPECT_DOUBLE_EQ(view.rotateByAnglesCalls[0].second, -20 * Pi / 180);
}

} // namespace
