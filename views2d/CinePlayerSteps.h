#pragma once

#include <QString>
#include <QtGlobal>

struct ImageFrameInfo;

// What a cine player's receiver does on one timeout.
struct CineStep
{
    // A period has passed: show target (and the tick was recorded).
    bool due = false;
    int target = 0;
    // The film ended without looping: stop the player, target is the last position.
    bool stop = false;
};

// The pacing rules of a series cell's frame and phase players. Films keep
// their speed by skipping positions when timeouts come late. The time is read
// through one seam so that tests set it instead of sleeping.
class CinePlayerSteps
{
public:
    using ClockSource = qint64 (*)();

    // Milliseconds since the epoch.
    static qint64 now();
    // Null restores the system clock.
    static void setClockSource(ClockSource source);

    // The frame period in ms: the object's Frame Time when the real speed is
    // chosen and the object states it, else 1000 / frames per second.
    static double framePeriod(const ImageFrameInfo &info, bool realSpeed, int framesPerSecond);
    // info describes the frame shown; currentFrame is the frame number of the first cell.
    static CineStep frameStep(qint64 &lastTick, const ImageFrameInfo &info, bool realSpeed, int framesPerSecond,
                              int currentFrame, bool loop);
    static CineStep phaseStep(qint64 &lastTick, int framesPerSecond, int phase, int groups, bool loop);

    // Where the frame slider stands when play starts: a film at its end starts again.
    static int frameBeforeStart(int value, int minimum, int maximum);
    static int phaseBeforeStart(int phase, int groups);

    // The text of the real-speed entry; empty when the object states no usable Frame Time.
    static QString realSpeedText(const ImageFrameInfo &info);
};
