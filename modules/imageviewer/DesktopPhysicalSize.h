#pragma once

// The desktop's physical width beside its width in pixels, from the primary
// screen. Tests put a desktop of their own in place of the real one.
struct DesktopPhysicalSize
{
    double widthMM = 0.0;
    int widthPixels = 0;

    // Millimetres covered by one pixel; 0 when the screen does not say its size.
    double millimetresPerPixel() const;

    static DesktopPhysicalSize current();
    static void setOverride(const DesktopPhysicalSize &size);
    static void clearOverride();
};
