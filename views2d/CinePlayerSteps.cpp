/*
 * Works out how far a film should move when its timer fires, from the time passed since the last
 * step and not from the number of timeouts, so late timeouts skip positions instead of slowing
 * playback. frameStep does this for the frames of an image and phaseStep for groups; both leave
 * the position arithmetic to advance. The caller keeps lastTick, which changes only when a step is
 * due.
 */
#include "CinePlayerSteps.h"

#include "ImageFrameInfo.h"

#include <QCoreApplication>
#include <QDateTime>

#include <atomic>
#include <cmath>

namespace {

qint64 systemClock()
{
    return QDateTime::currentMSecsSinceEpoch();
}

std::atomic<CinePlayerSteps::ClockSource> clockSource{ &systemClock };

bool statesFrameTime(const ImageFrameInfo &info)
{
    return info.size.isValid() && info.frameTimingKind == 1 && std::isfinite(info.frameTime)
           && info.frameTime > 0.0f;
}

// Where a film goes after `steps` positions from `current`.
CineStep advance(int current, qint64 steps, int count, bool loop)
{
    CineStep step;
    step.due = true;
    // With 10 positions, 3 steps from 8 give 11: a loop goes on at 11 % 10 = 1, otherwise the film
    // stops on 9. Adding in 64 bits keeps a long pause from overflowing.
    const qint64 next = current + steps;
    if (next < count - 1) {
        step.target = int(next);
    } else if (loop) {
        step.target = int(next % count);
    } else {
        step.stop = true;
        step.target = count - 1;
    }
    return step;
}

} // namespace

qint64 CinePlayerSteps::now()
{
    return clockSource.load()();
}

void CinePlayerSteps::setClockSource(ClockSource source)
{
    clockSource.store(source ? source : &systemClock);
}

double CinePlayerSteps::framePeriod(const ImageFrameInfo &info, bool realSpeed, int framesPerSecond)
{
    if (realSpeed && statesFrameTime(info))
        return info.frameTime;
    return 1000.0 / double(framesPerSecond);
}

CineStep CinePlayerSteps::frameStep(qint64 &lastTick, const ImageFrameInfo &info, bool realSpeed,
                                    int framesPerSecond, int currentFrame, bool loop)
{
    const qint64 time = now();
    const qint64 elapsed = time - lastTick;
    const double period = framePeriod(info, realSpeed, framesPerSecond);
    // No speed (0 frames per second) means no period ever passes.
    if (!std::isfinite(period) || period <= 0.0 || period > double(elapsed))
        return CineStep();
    // At 25 frames per second the period is 40 ms, so 100 ms give 2 steps; lastTick then moves to
    // the current time and the remaining 20 ms are not carried over.
    const qint64 steps = qint64(double(elapsed) / period);
    const int frames = info.size.isValid() ? std::max(info.frameCount, 1) : 1;
    const CineStep step = advance(currentFrame, steps, frames, loop);
    lastTick = time;
    return step;
}

CineStep CinePlayerSteps::phaseStep(qint64 &lastTick, int framesPerSecond, int phase, int groups, bool loop)
{
    if (framesPerSecond <= 0 || groups <= 0)
        return CineStep();
    const qint64 time = now();
    const qint64 elapsed = time - lastTick;
    // Whole milliseconds: 30 frames per second give 33 ms, so 100 ms make 3 steps.
    const qint64 period = 1000 / framesPerSecond;
    if (elapsed < period)
        return CineStep();
    // Above 1000 frames per second the period is 0 ms: one phase per timeout.
    const qint64 steps = period > 0 ? elapsed / period : 1;
    const CineStep step = advance(phase, steps, groups, loop);
    lastTick = time;
    return step;
}

int CinePlayerSteps::frameBeforeStart(int value, int minimum, int maximum)
{
    // Starting on the last frame begins again at the first, since there would be nothing left to
    // play.
    return value == maximum ? minimum : value;
}

int CinePlayerSteps::phaseBeforeStart(int phase, int groups)
{
    return phase == groups - 1 ? 0 : phase;
}

QString CinePlayerSteps::realSpeedText(const ImageFrameInfo &info)
{
    if (!statesFrameTime(info))
        return QString();
    // Converts milliseconds per frame into a rate: a frame time of 40 shows 25.
    return QCoreApplication::translate("ImageSeriesView", "Real speed (%1)")
        .arg(QString::number(1000.0 / double(info.frameTime), 'g'));
}
