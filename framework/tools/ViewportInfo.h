#pragma once

#include <QSize>
#include <QTransform>

class BaseToolView;

// A view's geometry as its painters need it: size, resolution and the
// transform from world (image or scene) coordinates to widget coordinates.
class ViewportInfo
{
public:
    ViewportInfo(BaseToolView *view, const QSize &size, int dpiX, int dpiY, const QTransform &transform)
        : m_view(view), m_size(size), m_dpiX(dpiX), m_dpiY(dpiY), m_transform(transform)
    {
    }

    BaseToolView *view() const { return m_view; }
    QSize size() const { return m_size; }
    int width() const { return m_size.width(); }
    int height() const { return m_size.height(); }
    int dpiX() const { return m_dpiX; }
    int dpiY() const { return m_dpiY; }
    QTransform transform() const { return m_transform; }
    // Set while the view renders into an image (a capture) instead of onto the screen.
    bool isOffscreen() const { return m_offscreen; }
    void setOffscreen(bool offscreen) { m_offscreen = offscreen; }

private:
    BaseToolView *m_view = nullptr;
    QSize m_size;
    int m_dpiX = 0;
    int m_dpiY = 0;
    QTransform m_transform;
    bool m_offscreen = false;
};
