/*
 * Renders the layer once when it is set and keeps the picture, so that a repaint only has to scale
 * and centre it.
 */
#include "WLPreviewView.h"

#include "Logger.h"
#include "RasterImageRendering.h"

#include <QPainter>

WLPreviewView::WLPreviewView(QWidget *parent)
    : QWidget(parent)
{
    // paintEvent() fills the whole widget first, so Qt need not erase the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

WLPreviewView::~WLPreviewView() = default;

void WLPreviewView::setLayer(int layer, const RasterImage &image, const QString &, const WindowLevel &windowLevel,
                             const RenderConfig &config, const QTransform &transform)
{
    if (layer != 0) {
        Logger::warn() << "WLPreviewView::setLayer() - layer " << layer << " is not shown";
        return;
    }
    m_rendered = renderImage(image, image.size(), transform, 0, windowLevel, config);
}

void WLPreviewView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_rendered.isNull() || m_rendered.width() <= 0 || m_rendered.height() <= 0)
        return;
    QSize fitted = m_rendered.size().scaled(size(), Qt::KeepAspectRatio);
    // A 100 x 50 picture in a 300 x 300 widget is fitted to 300 x 150 and drawn at y = 75.
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_rendered);
}
