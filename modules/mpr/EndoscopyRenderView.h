#pragma once

#include "VolumeRenderView.h"

#include <QtGlobal>

// The endoscope's 3-D view: a perspective camera with the eye inside the
// volume, turned about the eye and never reset, moved by keys and camera
// gestures, and a flight that moves the eye forward at a constant speed while
// steering toward the most open direction ahead.
class EndoscopyRenderView : public VolumeRenderView
{
    Q_OBJECT

public:
    explicit EndoscopyRenderView(QWidget *parent = nullptr);
    ~EndoscopyRenderView() override;

    bool requestRender() override;
    void updateInfoText() override;
    float targetFps() const override;
    float nearClipDistance() const override;
    float farClipDistance() const override;

    int pixelCount() const;
    bool isMoving() const;
    bool isFlying() const { return m_flightTimerId != -1; }

    void startFlight();
    void stopFlight();
    // Moves the eye to a world point, keeping the orientation; false when it
    // is there already within 1e-10 per coordinate.
    bool setEyePosition(double x, double y, double z);

signals:
    // The flight stopped by itself: no open direction was left.
    void cameraStopped();

protected:
    void timerEvent(QTimerEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

    // One step of the flight: forward when the last search found a way, then
    // a new search and a turn toward its direction, or the stop.
    void flightStep();
    // The 45, 7 and 1 degree passes round the previous result; true when the
    // last one found an open direction.
    bool findDirection(double lookAhead);
    // One pass over a 19 x 19 grid of yaw and pitch angles round the centre.
    void searchDirection(double lookAhead, double yawCentre, double pitchCentre, double halfRange);
    // The look-ahead point of one candidate in volume-0 model space (voxel
    // indices); false without an invertible model-view matrix.
    bool lookAheadPoint(double lookAhead, double yaw, double pitch, double out[3]) const;

    bool m_mouseSteering = false;
    bool m_pathFound = false;
    double m_steerYaw = 0.0;
    double m_steerPitch = 0.0;
    double m_searchTime = 0.0;
    int m_flightTimerId = -1;
    const double m_speed = 3.0;
    // Milliseconds of CinePlayerSteps' clock.
    qint64 m_lastStepTime = 0;
};
