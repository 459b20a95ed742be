/*
 * Works out the width of a screen pixel from the primary screen or from an override, which wins
 * until it is cleared.
 */
#include "DesktopPhysicalSize.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

bool g_overridden = false;
DesktopPhysicalSize g_override;

} // namespace

double DesktopPhysicalSize::millimetresPerPixel() const
{
    // Written as a negation so that NaN is refused too; 480 mm over 1920 pixels give 0.25.
    if (!(widthMM > 0.0) || widthPixels <= 0)
        return 0.0;
    return widthMM / widthPixels;
}

DesktopPhysicalSize DesktopPhysicalSize::current()
{
    if (g_overridden)
        return g_override;
    DesktopPhysicalSize size;
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        size.widthMM = screen->physicalSize().width();
        size.widthPixels = screen->geometry().width();
    }
    return size;
}

void DesktopPhysicalSize::setOverride(const DesktopPhysicalSize &size)
{
    g_override = size;
    g_overridden = true;
}

void DesktopPhysicalSize::clearOverride()
{
    g_overridden = false;
    g_override = DesktopPhysicalSize();
}
