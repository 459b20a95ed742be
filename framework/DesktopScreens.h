#pragma once

#include <QPoint>
#include <QRect>
#include <QVector>

class QStyle;

// One screen of the desktop as the frames see it.
struct DesktopScreen
{
    QRect geometry;
    QRect availableGeometry;
};

// The desktop's screens in the desktop's own order, with its primary screen.
// Tests put a desktop of their own in place of the real one.
class DesktopScreens
{
public:
    static QVector<DesktopScreen> screens();
    // Index of the primary screen in screens(); -1 when there is none.
    static int primaryScreen();
    // The first screen, in desktop order, whose geometry holds the point; -1 when none does.
    static int screenAt(const QPoint &globalPos);

    static void setOverride(const QVector<DesktopScreen> &screens, int primary);
    static void clearOverride();
};

// Window-border sizes of the platform: the width and height of a resizable
// window's frame, and the height of its caption buttons.
enum class WindowBorderMetric { FrameWidth, FrameHeight, CaptionHeight };
int windowBorderMetric(WindowBorderMetric metric, const QStyle *style = nullptr);
