// The cine players' pacing through the clock seam (no test sleeps), the
// player widget's speed menu and signals, and the frame slider's wheel.
#include "CinePlayerSteps.h"
#include "ImageFrameInfo.h"
#include "ImageFrameSlider.h"
#include "IntegerValueSelector.h"
#include "TimerWidget.h"
#include "ViewsTestSupport.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QToolButton>
#include <QWheelEvent>

namespace {

// Milliseconds that fakeClock() hands out. A test moves time by assigning to it, so elapsed time
// is exact and does not depend on how fast the machine runs.
qint64 fakeNow = 0;

qint64 fakeClock()
{
    return fakeNow;
}

// Fixture for tests that need a controlled clock. The clock source is global to CinePlayerSteps,
// so it is installed before each test and cleared afterwards; otherwise later tests in the process
// would run on frozen time.
class CineClockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Resetting the time here keeps one test's advances out of the next. The large value
        // leaves room to place a tick in the past, such as fakeNow - 10'000.
        fakeNow = 1'700'000'000'000;
        CinePlayerSteps::setClockSource(&fakeClock);
    }
    void TearDown() override { CinePlayerSteps::setClockSource(nullptr); }
};

// Builds a frame description with a valid size. Real speed needs both a timingKind of 1 and a
// frameTime above 0, so the defaults describe a film that can only play at a chosen rate.
ImageFrameInfo multiFrame(int frames, float frameTime = 0.0f, int timingKind = 0)
{
    ImageFrameInfo info;
    info.size = QSize(64, 64);
    info.frameCount = frames;
    info.frameTime = frameTime;
    info.frameTimingKind = timingKind;
    return info;
}

QStringList cineMenuTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("--") : action->text());
    return texts;
}

} // namespace

TEST(CinePlayerSteps, FramePeriods)
{
    struct Case { ImageFrameInfo info; bool realSpeed; int fps; double period; };
    // The fallback period is 1000 / fps, so 25 gives 40 ms and 5 gives 200 ms. The stated frame
    // time is expected as double(33.33f) because the float widened to double differs from the
    // literal 33.33 by more than EXPECT_DOUBLE_EQ accepts.
    const Case cases[] = {
        { multiFrame(30), false, 25, 40.0 },
        { multiFrame(30), false, 5, 200.0 },
        { multiFrame(30), false, 100, 10.0 },
        { multiFrame(30, 33.33f, 1), true, 25, double(33.33f) },
        { multiFrame(30, 33.33f, 1), false, 25, 40.0 },   // real speed not chosen
        { multiFrame(30, 33.33f, 0), true, 25, 40.0 },    // increment pointer is not Frame Time
        { multiFrame(30, 0.0f, 1), true, 25, 40.0 },      // Frame Time 0
        { ImageFrameInfo(), true, 20, 50.0 },
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(CinePlayerSteps::framePeriod(c.info, c.realSpeed, c.fps), c.period) << c.fps;
}

TEST_F(CineClockTest, RealSpeedSkipsFramesAfterAStall)
{
    const ImageFrameInfo info = multiFrame(30, 33.33f, 1);
    qint64 lastTick = CinePlayerSteps::now();
    int frame = 0;
    // Plays the part of one timer timeout: advance the clock, ask for a step, apply the target
    // only when due. lastTick is passed by reference and updated by frameStep, so it carries over
    // between calls.
    auto timeout = [&](qint64 advance) {
        fakeNow += advance;
        const CineStep step = CinePlayerSteps::frameStep(lastTick, info, true, 25, frame, false);
        if (step.due)
            frame = step.target;
        return step;
    };
    EXPECT_FALSE(timeout(20).due);
    EXPECT_EQ(lastTick, fakeNow - 20);   // the tick stays until a period has passed
    // 20 + 14 = 34 ms have now passed, just over the 33.33 ms period, so one frame is due.
    EXPECT_TRUE(timeout(14).due);
    EXPECT_EQ(frame, 1);
    // The tick moves to the current time, not to the old tick plus one period, so the 0.67 ms left
    // over is dropped.
    EXPECT_EQ(lastTick, fakeNow);
    // 100 ms hold three whole periods of 33.33 ms, so the film jumps from frame 1 to frame 4 and
    // keeps its real duration.
    timeout(100);   // a stall
    EXPECT_EQ(frame, 4);
}

TEST_F(CineClockTest, FramesLoopOrStopAtTheEnd)
{
    const ImageFrameInfo info = multiFrame(10);
    struct Case { int current; qint64 elapsed; bool loop; bool due; int target; bool stop; };
    // At 25 fps a period is 40 ms, so 120 ms are three frames: 9 + 3 = 12, which wraps to 12 - 10
    // = 2 when looping and is held at 9 when not. At 39 ms nothing is due, and the target and stop
    // in that row are not compared.
    const Case cases[] = {
        { 9, 120, true, true, 2, false },    // next 12 shows frame 2
        { 9, 120, false, true, 9, true },    // stops on the last frame
        { 7, 40, false, true, 8, false },
        { 8, 40, false, true, 9, true },     // reaching the last frame ends the film
        { 8, 40, true, true, 9, false },
        { 3, 39, true, false, 0, false },
    };
    for (const Case &c : cases) {
        qint64 lastTick = fakeNow - c.elapsed;
        const CineStep step = CinePlayerSteps::frameStep(lastTick, info, false, 25, c.current, c.loop);
        EXPECT_EQ(step.due, c.due) << c.current << " " << c.elapsed;
        if (c.due) {
            EXPECT_EQ(step.target, c.target) << c.current << " " << c.elapsed;
            EXPECT_EQ(step.stop, c.stop) << c.current << " " << c.elapsed;
        }
    }
    // Pressing play again on the last frame starts from the first.
    EXPECT_EQ(CinePlayerSteps::frameBeforeStart(9, 0, 9), 0);
    EXPECT_EQ(CinePlayerSteps::frameBeforeStart(4, 0, 9), 4);
    // The second argument here is a phase count, not a last index as in frameBeforeStart: with 3
    // phases, 2 is the last one and restarts at 0.
    EXPECT_EQ(CinePlayerSteps::phaseBeforeStart(2, 3), 0);
    EXPECT_EQ(CinePlayerSteps::phaseBeforeStart(1, 3), 1);
}

TEST_F(CineClockTest, PhasesStepEveryPeriodAndLoop)
{
    qint64 lastTick = CinePlayerSteps::now();
    int phase = 0;
    QList<QPair<qint64, int>> changes;
    const qint64 start = fakeNow;
    // Steps of 1 ms pin down the exact moment of each change. At 20 phases per second the period
    // is 50 ms, so a change at 49 or 51 would fail.
    for (int ms = 1; ms <= 200; ++ms) {
        fakeNow = start + ms;
        const CineStep step = CinePlayerSteps::phaseStep(lastTick, 20, phase, 3, true);
        if (step.due) {
            phase = step.target;
            changes.append({ ms, phase });
        }
    }
    EXPECT_EQ(changes, (QList<QPair<qint64, int>>{ { 50, 1 }, { 100, 2 }, { 150, 0 }, { 200, 1 } }));

    // Two periods have passed since this tick, but from phase 1 of 3 without looping the result
    // must not go beyond phase 2, and it must ask to stop.
    lastTick = fakeNow - 100;
    const CineStep end = CinePlayerSteps::phaseStep(lastTick, 20, 1, 3, false);
    EXPECT_TRUE(end.stop);
    EXPECT_EQ(end.target, 2);
}

TEST_F(CineClockTest, NoSpeedOrNoFilmNeverSteps)
{
    // The tick is 10 s old, so a step that is not due can only be explained by the zero speed or
    // the zero phase count. Those calls must also leave the tick alone, as the single-frame check
    // below relies on it still being old.
    qint64 lastTick = fakeNow - 10'000;
    EXPECT_FALSE(CinePlayerSteps::frameStep(lastTick, multiFrame(10), false, 0, 0, true).due);
    EXPECT_FALSE(CinePlayerSteps::phaseStep(lastTick, 0, 0, 3, true).due);
    EXPECT_FALSE(CinePlayerSteps::phaseStep(lastTick, 20, 0, 0, true).due);
    // A frame without a valid description counts as a film of one frame.
    const CineStep single = CinePlayerSteps::frameStep(lastTick, ImageFrameInfo(), false, 25, 0, true);
    EXPECT_TRUE(single.due);
    EXPECT_EQ(single.target, 0);
}

TEST(CinePlayerSteps, RealSpeedEntryOnlyForAStatedFrameTime)
{
    // The number shown is 1000 / frame time as a whole number: 1000 / 40 = 25, and 1000 / 33.3333
    // gives 30.
    EXPECT_EQ(CinePlayerSteps::realSpeedText(multiFrame(30, 40.0f, 1)), QStringLiteral("Real speed (25)"));
    EXPECT_EQ(CinePlayerSteps::realSpeedText(multiFrame(30, 33.3333f, 1)), QStringLiteral("Real speed (30)"));
    EXPECT_EQ(CinePlayerSteps::realSpeedText(multiFrame(30, 40.0f, 0)), QString());
    EXPECT_EQ(CinePlayerSteps::realSpeedText(multiFrame(30, 0.0f, 1)), QString());
    ImageFrameInfo unknown = multiFrame(30, 40.0f, 1);
    // A default QSize is invalid, which makes the whole description invalid even though its frame
    // time is still stated.
    unknown.size = QSize();
    EXPECT_EQ(CinePlayerSteps::realSpeedText(unknown), QString());
}

TEST(TimerWidget, SpeedMenuLoopAndRealSpeed)
{
    TimerWidget player;
    player.setSpeedTexts(QStringLiteral("User defined"), QStringLiteral("Set frames per second"),
                         QStringLiteral("Frames per second:"));
    player.setRealSpeedText(QStringLiteral("Real speed (30)"));
    player.setupControls(QStringLiteral("%1 frame per second"), { 5, 10, 20, 25 });
    EXPECT_EQ(cineMenuTexts(player.playButton()->menu()),
              (QStringList{ "5 frame per second", "10 frame per second", "20 frame per second", "25 frame per second",
                            "Real speed (30)", "User defined...", "--", "Loop" }));
    EXPECT_EQ(player.framesPerSecond(), 25);
    EXPECT_EQ(player.sizeHint(), QSize(16, 16));
    EXPECT_EQ(player.playButton()->popupMode(), QToolButton::MenuButtonPopup);

    EXPECT_FALSE(player.isLooped());
    player.loopAction()->trigger();
    EXPECT_TRUE(player.isLooped());
    // Real speed excludes the fixed rates but is independent of looping: choosing it unchecks 25
    // and leaves Loop on, and choosing 10 afterwards turns it off again.
    player.realSpeedAction()->trigger();
    EXPECT_TRUE(player.isRealSpeed());
    EXPECT_TRUE(player.isLooped());
    EXPECT_FALSE(player.speedSelector()->action(25)->isChecked());
    player.speedSelector()->action(10)->trigger();
    EXPECT_FALSE(player.isRealSpeed());
    EXPECT_EQ(player.framesPerSecond(), 10);

    // Without a real speed text the entry is absent and its action is null, which isRealSpeed()
    // has to cope with. Four rates, the user-defined entry, the separator and Loop make 7.
    TimerWidget plain;
    plain.setupControls(QStringLiteral("%1 frame per second"), { 5, 10, 20, 25 });
    EXPECT_EQ(plain.realSpeedAction(), nullptr);
    EXPECT_FALSE(plain.isRealSpeed());
    EXPECT_EQ(cineMenuTexts(plain.playButton()->menu()).size(), 7);
}

TEST(TimerWidget, PlayAndStopSignalsInOrder)
{
    TimerWidget player;
    player.setupControls(QStringLiteral("%1 frame per second"), { 5, 10, 20, 25 });
    // One list shared by all four handlers records the order across different signals, which
    // separate spies would not show.
    QStringList order;
    QObject::connect(&player, &TimerWidget::beforeTimerStart, [&] { order << "beforeStart"; });
    QObject::connect(&player, &TimerWidget::timerStarted, [&] { order << "started"; });
    QObject::connect(&player, &TimerWidget::beforeTimerStop, [&] { order << "beforeStop"; });
    QObject::connect(&player, &TimerWidget::timerStoped, [&] { order << "stopped"; });
    QSignalSpy timeouts(&player, &TimerWidget::timeout);
    EXPECT_EQ(player.playAction()->toolTip(), QStringLiteral("Start"));
    EXPECT_FALSE(player.playAction()->icon().isNull());

    player.playAction()->trigger();
    EXPECT_TRUE(player.isRunning());
    EXPECT_EQ(player.playAction()->toolTip(), QStringLiteral("Pause"));
    // This waits on the player's real timer. Three timeouts show that it repeats and does not fire
    // just once.
    EXPECT_TRUE(waitFor([&] { return timeouts.count() >= 3; }));

    player.stop();
    EXPECT_FALSE(player.isRunning());
    // The stop came from code and not from a click, so the player itself has to bring the action
    // back to its unchecked state and "Start" tooltip.
    EXPECT_FALSE(player.playAction()->isChecked());
    EXPECT_EQ(player.playAction()->toolTip(), QStringLiteral("Start"));
    EXPECT_EQ(order, (QStringList{ "beforeStart", "started", "beforeStop", "stopped" }));
}

TEST(ImageFrameSlider, WheelTowardsTheUserIsTheNextFrame)
{
    struct Case { int delta; Qt::KeyboardModifiers modifiers; int expected; };
    const Case cases[] = {
        { -120, Qt::NoModifier, 6 },
        { 120, Qt::NoModifier, 4 },
    };
    for (const Case &c : cases) {
        // A new slider for each case starts from 5 with nothing left over from an earlier wheel
        // event.
        ImageFrameSlider slider;
        slider.setRange(0, 9);
        slider.setSingleStep(1);
        slider.setPageStep(1);   // as the series cell sets it: one frame per notch
        slider.setValue(5);
        EXPECT_EQ(slider.orientation(), Qt::Horizontal);
        QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, c.delta), Qt::NoButton, c.modifiers,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&slider, &wheel);
        EXPECT_EQ(slider.value(), c.expected) << c.delta;
        // The direction must not come from invertedControls, because in Qt that property reverses
        // the keyboard steps as well.
        EXPECT_FALSE(slider.invertedControls());
    }

    // With Alt the plain slider's own direction applies.
    ImageFrameSlider slider;
    QSlider plain(Qt::Horizontal);
    // Both sliders get the same range, value and event, and the plain QSlider supplies the
    // expected result, so no number that depends on Qt's own handling of Alt is written here.
    for (QSlider *s : { static_cast<QSlider *>(&slider), &plain }) {
        s->setRange(0, 9);
        s->setValue(5);
        QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::AltModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(s, &wheel);
    }
    EXPECT_EQ(slider.value(), plain.value());
}
