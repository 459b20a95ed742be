#pragma once

// A view whose spacing a calibration line can set. The image view answers for
// the series view that holds it, which sits above the tools.
class BaseCalibrationView
{
public:
    virtual ~BaseCalibrationView() = default;

    // False when nothing would keep a calibration (a view on its own).
    virtual bool canCalibrate() const = 0;
    // Millimetres per world unit for every view of the holder.
    virtual void calibrate(double millimetresPerPixel) = 0;
};
