#include "ImageView.h"

#include "BasePaintTool.h"
#include "OverlayPaintTool.h"
#include "OverlayPainter.h"
#include "RasterBufferReserve.h"

#include <QPainter>
#include <QRegularExpression>

#include <cmath>

namespace {

// Bicubic resampling: the view shows images enlarged and reduced alike.
const int ViewInterpolation = 1;
const int ExactInterpolation = 0;

} // namespace

void ImageView::renderLayers()
{
    if (m_layers.empty())
        return;
    updateZoom();
    // A view without room (0 x 0) or with a zoom that makes no sense shows nothing.
    const bool drawable = std::isfinite(m_effectiveZoom) && m_effectiveZoom > 0.0;
    const QTransform view = viewTransform();
    for (size_t index = 0; index < m_layers.size(); ++index) {
        ImageLayer &layer = m_layers[index];
        if (!drawable) {
            layer.rendered = QImage();
            layer.drawn.clear();
            continue;
        }
        const QTransform t = layer.transform * view;
        // Both buffers are kept from the last paint: only what changed is redone.
        const RasterImage &drawn = layer.drawn.resample(layer.image, size(), t, ViewInterpolation);
        // toImage keeps a target of the right size and either format. The
        // bottom layer lies on the view's black, so it is coloured opaque.
        if (drawn.isValid() && layer.rendered.size() != drawn.size())
            layer.rendered = RasterBufferReserve::takeImage(drawn.size());
        const bool coloured = drawn.isValid()
                && (index == 0 ? drawn.toOpaqueImage(layer.rendered, &layer.colourTable, &layer.windowLevel)
                               : drawn.toImage(layer.rendered, &layer.colourTable, &layer.windowLevel));
        if (!coloured)
            layer.rendered = QImage();
        if (!layer.overlay.isNull() && !layer.rendered.isNull()) {
            QPainter painter(&layer.rendered);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.setTransform(layer.overlayTransform * t);
            // A bitmap paints its set bits in the pen colour and leaves the others.
            painter.setPen(Qt::white);
            painter.drawPixmap(0, 0, layer.overlay);
        }
    }
}

void ImageView::paintLayers(QPainter *painter)
{
    for (const ImageLayer &layer : m_layers) {
        if (!layer.rendered.isNull())
            painter->drawImage(0, 0, layer.rendered);
    }
}

void ImageView::paintEvent(QPaintEvent *)
{
    if (m_dirty) {
        renderLayers();
        m_dirty = false;
    }
    QPainter painter(this);
    // An opaque bottom layer of the view's size covers the black.
    const QImage *bottom = m_layers.empty() ? nullptr : &m_layers.front().rendered;
    if (!bottom || bottom->isNull() || bottom->size() != size() || bottom->hasAlphaChannel())
        painter.fillRect(rect(), QBrush(Qt::black, Qt::SolidPattern));
    paintLayers(&painter);
    if (!m_message.isEmpty()) {
        drawOutlinedTextInRect(&painter, rect().adjusted(5, 5, -5, -5),
                               Qt::AlignCenter | Qt::TextWordWrap, m_message, Qt::white, Qt::black);
    }
    if (labelsVisible())
        paintCornerTexts(&painter);
    for (int i = 0; i < paintToolCount(); ++i) {
        if (BasePaintTool *tool = paintTool(i))
            tool->draw(nullptr, &painter);
    }
}

void ImageView::setMessage(const QString &text)
{
    if (text == m_message)
        return;
    m_message = text;
    update();
}

void ImageView::paintCornerTexts(QPainter *painter)
{
    static const QRegularExpression visible(QStringLiteral("\\S+"));
    static const int alignments[4] = {
        Qt::AlignLeft | Qt::AlignTop, Qt::AlignRight | Qt::AlignTop,
        Qt::AlignLeft | Qt::AlignBottom, Qt::AlignRight | Qt::AlignBottom,
    };
    const QRect area(5, 5, width() - 10, height() - 10);
    for (int corner = TopLeft; corner <= BottomRight; ++corner) {
        const QString text = m_shownCornerTexts[corner].filter(visible).join(QLatin1Char('\n'));
        drawOutlinedTextInRect(painter, area, alignments[corner], text, Qt::white, Qt::black);
    }
}

RasterImage ImageView::layerImage(const QSize &size, const QTransform &t, int index) const
{
    if (!hasLayer(index))
        return RasterImage();
    const ImageLayer &layer = m_layers[size_t(index)];
    RasterImage result(size, layer.image);
    // Without a change of scale or place the stored values are copied as they
    // are: the smoothing kernel would alter them even then.
    const QTransform full = layer.transform * t;
    result.draw(layer.image, full, full.isIdentity() ? ExactInterpolation : ViewInterpolation);
    result.setWindowLevel(layer.windowLevel);
    return result;
}

QImage ImageView::renderToImage(const QSize &size, const QTransform &t, bool withOverlays) const
{
    if (m_layers.empty())
        return QImage();
    QImage target(size, QImage::Format_ARGB32_Premultiplied);
    if (target.isNull())
        return QImage();
    target.fill(0xFF000000u);
    for (int i = 0; i < layerCount(); ++i) {
        const ImageLayer &layer = m_layers[size_t(i)];
        const RasterImage image = layerImage(size, t, i);
        if (!image.blendInto(target, &layer.colourTable, &layer.windowLevel))
            return QImage();
    }
    if (withOverlays) {
        QPainter painter(&target);
        ViewportInfo info(const_cast<ImageView *>(this), size, 96, 96, t);
        info.setOffscreen(true);
        for (int i = 0; i < paintToolCount(); ++i) {
            // Scout lines, orientation letters and the like belong to the screen only.
            if (auto *overlay = qobject_cast<OverlayPaintTool *>(paintTool(i)))
                overlay->paint(info, &painter);
        }
    }
    return target;
}
