/*
 * Exercises three widgets directly: a row of window control buttons, a spinning progress indicator
 * and a picture that fades out. The buttons are found by object name and checked for visibility
 * and signals. The indicator is checked through its timer state and a rendered pixel, and the fade
 * by letting it run to its end and then reading the resulting values and image.
 */
#include "FrameworkFakes.h"

#include "FadingWidget.h"
#include "FormControlButtons.h"
#include "ProgressIndicator.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>

namespace {

// Relies on the object names given to the buttons. findChild returns null when none matches and
// callers dereference the result at once, so a renamed button must be renamed here too.
QPushButton *button(FormControlButtons &buttons, const char *name)
{
    return buttons.findChild<QPushButton *>(QLatin1String(name));
}

} // namespace

TEST(FormControlButtonsTest, HiddenFlagsHideExactlyTheirButtons)
{
    FormControlButtons buttons;
    // isVisible() is true only when the parent is shown as well; without this every row would read
    // false.
    buttons.show();
    struct Case
    {
        int flags;
        bool fullScreen, undock, close;
    };
    // Bit 1 hides full screen, and 6 (2 + 4) hides the other two. One widget serves all rows, so
    // going from 6 to 1 also proves that new flags replace the old ones and bring buttons back.
    const Case cases[] = {
        {0, true, true, true},
        {6, true, false, false},
        {1, false, true, true},
        {7, false, false, false},
    };
    for (const Case &c : cases) {
        buttons.setUnvisibleButtons(FormControlButtons::ControlButtons(c.flags));
        EXPECT_EQ(button(buttons, "m_fullScreenButton")->isVisible(), c.fullScreen) << c.flags;
        EXPECT_EQ(button(buttons, "m_undockButton")->isVisible(), c.undock) << c.flags;
        EXPECT_EQ(button(buttons, "m_closeButton")->isVisible(), c.close) << c.flags;
    }
}

TEST(FormControlButtonsTest, EachButtonSendsItsSignal)
{
    // The widget is never shown, as click() works on hidden buttons provided they are enabled.
    FormControlButtons buttons;
    QSignalSpy fullScreen(&buttons, &FormControlButtons::fullScreenTab);
    QSignalSpy undock(&buttons, &FormControlButtons::undockTab);
    QSignalSpy close(&buttons, &FormControlButtons::closeCurrentTab);
    button(buttons, "m_undockButton")->click();
    button(buttons, "m_closeButton")->click();
    button(buttons, "m_closeButton")->click();
    EXPECT_EQ(fullScreen.count(), 0);
    EXPECT_EQ(undock.count(), 1);
    EXPECT_EQ(close.count(), 2);
    EXPECT_EQ(button(buttons, "m_closeButton")->toolTip(), QStringLiteral("Close window"));
}

TEST(ProgressIndicatorTest, SpokeThicknessFactorDependsOnSide)
{
    EXPECT_DOUBLE_EQ(ProgressIndicator::spokeThicknessFactor(20), 0.35);
    // 32 is the last side with the thicker factor and 33 the first with the thinner one.
    EXPECT_DOUBLE_EQ(ProgressIndicator::spokeThicknessFactor(32), 0.35);
    EXPECT_DOUBLE_EQ(ProgressIndicator::spokeThicknessFactor(33), 0.23);
    ProgressIndicator indicator;
    EXPECT_EQ(indicator.sizeHint(), QSize(20, 20));
    EXPECT_EQ(indicator.heightForWidth(37), 37);
}

TEST(ProgressIndicatorTest, DelayIsStoredWhenStoppedAndRestartsARunningTimer)
{
    ProgressIndicator indicator;
    // Setting a delay while stopped must not start the animation.
    indicator.setAnimationDelay(40);
    EXPECT_EQ(indicator.animationDelay(), 40);
    EXPECT_FALSE(indicator.isAnimated());

    indicator.startAnimation();
    EXPECT_TRUE(indicator.isAnimated());
    indicator.setAnimationDelay(60);
    EXPECT_TRUE(indicator.isAnimated());
    EXPECT_EQ(indicator.animationDelay(), 60);
    indicator.stopAnimation();
    EXPECT_FALSE(indicator.isAnimated());
}

TEST(ProgressIndicatorTest, SpokesStayOpaqueWhiteAfterStopping)
{
    ProgressIndicator indicator;
    // An odd side has a true middle column: of pixels 0 to 32 it is 16, the x sampled below.
    indicator.resize(33, 33);
    indicator.startAnimation();
    indicator.stopAnimation();
    const QImage picture = indicator.grab().toImage();
    // The spoke pointing up from the centre is fully opaque white once stopped.
    const QColor spoke = picture.pixelColor(16, 4);
    // rgb() reports alpha as 255, so the colour is what counts here; a translucent spoke would
    // have the background mixed in.
    EXPECT_EQ(spoke.rgb(), qRgb(255, 255, 255));
}

TEST(FadingWidgetTest, FadeEndsAtAlpha147WithBlurNear27)
{
    FadingWidget widget;
    // RGB32 has no alpha channel, so setImage has to convert the picture before it can fade.
    QImage picture(8, 4, QImage::Format_RGB32);
    picture.fill(qRgb(10, 200, 30));
    widget.setImage(picture);
    EXPECT_EQ(widget.image().format(), QImage::Format_ARGB32);
    EXPECT_EQ(widget.sizeHint(), QSize(10000, 10000));

    widget.startFading();
    EXPECT_TRUE(widget.isFading());
    ASSERT_TRUE(waitFor([&] { return !widget.isFading(); }, 5000));
    EXPECT_EQ(widget.alpha(), 147);
    EXPECT_EQ(widget.tick(), 53);
    EXPECT_NEAR(widget.blurRadius(), 2.7, 1e-9);
    const QRgb pixel = widget.image().pixel(3, 2);
    EXPECT_EQ(qAlpha(pixel), 147);
    // Green stays at 200 while alpha drops to 147: the fade leaves colours unscaled, where
    // premultiplying would give about 200*147/255 = 115.
    EXPECT_EQ(qGreen(pixel), 200);

    // Stopping discards the picture and resets alpha, so the pixel checks must come first.
    widget.stopFading();
    EXPECT_EQ(widget.alpha(), 255);
    EXPECT_TRUE(widget.image().isNull());
}
