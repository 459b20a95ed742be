/*
 * Answers questions about the desktop's screens from Qt, or from the list given to setOverride
 * until clearOverride. The override is one static state for the whole program, and screenAt goes
 * through screens() so that it follows it too. Border sizes are read from a widget style.
 */
#include "DesktopScreens.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

namespace {

bool s_overridden = false;
QVector<DesktopScreen> s_screens;
int s_primary = -1;

} // namespace

QVector<DesktopScreen> DesktopScreens::screens()
{
    if (s_overridden)
        return s_screens;
    QVector<DesktopScreen> result;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *screen : screens)
        result.append({screen->geometry(), screen->availableGeometry()});
    return result;
}

int DesktopScreens::primaryScreen()
{
    // An index outside the list counts as no primary screen: 2 with two screens gives -1.
    if (s_overridden)
        return s_primary >= 0 && s_primary < s_screens.size() ? s_primary : -1;
    return QGuiApplication::screens().indexOf(QGuiApplication::primaryScreen());
}

int DesktopScreens::screenAt(const QPoint &globalPos)
{
    const QVector<DesktopScreen> all = screens();
    for (int i = 0; i < all.size(); ++i) {
        // Of two 1920-wide screens side by side from 0, x 1919 is on the first and 1920 on the
        // second.
        if (all.at(i).geometry.contains(globalPos))
            return i;
    }
    return -1;
}

void DesktopScreens::setOverride(const QVector<DesktopScreen> &screens, int primary)
{
    s_overridden = true;
    s_screens = screens;
    s_primary = primary;
}

void DesktopScreens::clearOverride()
{
    s_overridden = false;
    s_screens.clear();
    s_primary = -1;
}

int windowBorderMetric(WindowBorderMetric metric, const QStyle *style)
{
    if (!style)
        style = QApplication::style();
    if (!style)
        return 0;
    switch (metric) {
    case WindowBorderMetric::FrameWidth:
    case WindowBorderMetric::FrameHeight:
        // The style has one frame width, so both directions get it.
        return style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
    case WindowBorderMetric::CaptionHeight:
        return style->pixelMetric(QStyle::PM_TitleBarHeight);
    }
    return 0;
}
