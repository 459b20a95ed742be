#include "OverlayPainter.h"

#include <QFontMetrics>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <functional>

namespace {

QPen figurePen(QColor color, double width, bool cosmetic)
{
    QPen pen(color);
    pen.setWidthF(width);
    pen.setCosmetic(cosmetic);
    return pen;
}

// The outline pass, a little wider, then the figure pass over it.
void drawTwice(QPainter *painter, double width, bool cosmetic, QColor mainColor, QColor outlineColor,
               const std::function<void()> &figure)
{
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(figurePen(outlineColor, width + 0.5, cosmetic));
    painter->setBrush(QBrush(outlineColor));
    figure();
    painter->setPen(figurePen(mainColor, width - 0.5, cosmetic));
    painter->setBrush(QBrush(mainColor));
    figure();
}

// Antialiased glyph edges would blend the ring into the text.
template <typename DrawAt>
void drawOutlinedGlyphs(QPainter *painter, QColor mainColor, QColor outlineColor, const DrawAt &drawAt)
{
    painter->setRenderHint(QPainter::TextAntialiasing, false);
    painter->setPen(outlineColor);
    painter->setBrush(QBrush(outlineColor));
    static const QPoint shifts[] = { QPoint(0, 1), QPoint(0, -1), QPoint(1, 0), QPoint(-1, 0) };
    for (const QPoint &shift : shifts)
        drawAt(shift);
    painter->setPen(mainColor);
    painter->setBrush(QBrush(mainColor));
    drawAt(QPoint(0, 0));
}

// The outlined text drawn from one layout: the glyphs are drawn once into a
// small image, which is then laid four times in the outline colour and once
// in the main colour, as the five passes of drawText would lay them, with two
// text layouts (its bounds and its glyphs) instead of five. Each pass blends
// the same coverage in the same order, so pixels differ from the five
// passes' only by the rounding of a glyph's smoothed edge. False, with
// nothing drawn, where an image cannot stand for the glyphs: translucent
// colours, a painter that scales or shifts by fractions, or a device other
// than Qt's raster one or of another pixel ratio.
bool drawOutlinedTextOnce(QPainter *painter, const QRect &rect, int flags, const QString &text,
                          QColor mainColor, QColor outlineColor)
{
    QPaintDevice *device = painter->device();
    const QTransform &transform = painter->transform();
    const QPaintEngine *engine = painter->paintEngine();
    if (!device || !engine || engine->type() != QPaintEngine::Raster || device->devicePixelRatioF() != 1.0
        || mainColor.alpha() != 255 || outlineColor.alpha() != 255
        || painter->opacity() != 1.0 || painter->compositionMode() != QPainter::CompositionMode_SourceOver
        || transform.type() > QTransform::TxTranslate || transform.dx() != std::floor(transform.dx())
        || transform.dy() != std::floor(transform.dy()))
        return false;
    const auto leaveState = [&] {
        painter->setRenderHint(QPainter::TextAntialiasing, false);
        painter->setPen(mainColor);
        painter->setBrush(QBrush(mainColor));
    };
    // An empty corner text is common and draws nothing.
    if (text.isEmpty()) {
        leaveState();
        return true;
    }
    const QFontMetrics metrics(painter->font(), device);
    // Glyphs may reach past their advances and line boxes: a line's height
    // of room around the laid-out text.
    const int margin = metrics.height();
    const QRect area = metrics.boundingRect(rect, flags, text).adjusted(-margin, -margin, margin, margin);
    if (area.isEmpty() || qint64(area.width()) * area.height() > qint64(1) << 20)
        return false;
    // Kept per thread and grown as needed (to 4 MB each at most; larger texts
    // take the five passes): fresh memory for every text would cost a page
    // fault per page touched.
    thread_local QImage glyphs, ring;
    const int w = area.width(), h = area.height();
    if (glyphs.width() < w || glyphs.height() < h) {
        const QSize grown(std::max(w, glyphs.width()), std::max(h, glyphs.height()));
        glyphs = QImage(grown, QImage::Format_ARGB32_Premultiplied);
        ring = QImage(grown, QImage::Format_ARGB32_Premultiplied);
        if (glyphs.isNull() || ring.isNull()) {
            glyphs = ring = QImage();
            return false;
        }
    }
    // The same resolution as the device, so that the font has the same pixel size.
    glyphs.setDotsPerMeterX(qRound(device->logicalDpiX() / 0.0254));
    glyphs.setDotsPerMeterY(qRound(device->logicalDpiY() / 0.0254));
    if (glyphs.logicalDpiX() != device->logicalDpiX() || glyphs.logicalDpiY() != device->logicalDpiY())
        return false;
    for (int y = 0; y < h; ++y)
        std::memset(glyphs.scanLine(y), 0, size_t(w) * 4);
    {
        QPainter glyphPainter(&glyphs);
        glyphPainter.setClipRect(0, 0, w, h);
        glyphPainter.setFont(painter->font());
        glyphPainter.setLayoutDirection(painter->layoutDirection());
        glyphPainter.setRenderHint(QPainter::TextAntialiasing, false);
        glyphPainter.setPen(mainColor);
        glyphPainter.translate(-area.topLeft());
        glyphPainter.drawText(rect, flags, text);
    }
    // The outline colour at each glyph pixel's coverage, premultiplied.
    const QRgb outline = outlineColor.rgb();
    for (int y = 0; y < h; ++y) {
        const auto *from = reinterpret_cast<const quint32 *>(glyphs.constScanLine(y));
        auto *to = reinterpret_cast<quint32 *>(ring.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int coverage = qAlpha(from[x]);
            to[x] = coverage == 0 ? 0u
                    : coverage == 255 ? outline
                                      : qPremultiply(qRgba(qRed(outline), qGreen(outline), qBlue(outline), coverage));
        }
    }
    const QRect used(0, 0, w, h);
    static const QPoint shifts[] = { QPoint(0, 1), QPoint(0, -1), QPoint(1, 0), QPoint(-1, 0) };
    for (const QPoint &shift : shifts)
        painter->drawImage(area.topLeft() + shift, ring, used);
    painter->drawImage(area.topLeft(), glyphs, used);
    leaveState();
    return true;
}

} // namespace

void drawOutlinedCross(QPainter *painter, const QPointF &centre, int arm, int width, QColor mainColor,
                       QColor outlineColor)
{
    if (!painter)
        return;
    drawTwice(painter, double(width), true, mainColor, outlineColor, [&] {
        painter->drawLine(QPointF(centre.x(), centre.y() - arm), QPointF(centre.x(), centre.y() + arm));
        painter->drawLine(QPointF(centre.x() - arm, centre.y()), QPointF(centre.x() + arm, centre.y()));
    });
}

void drawOutlinedCircle(QPainter *painter, const QPointF &centre, double rx, double ry, int border,
                        QColor mainColor, QColor outlineColor)
{
    if (!painter)
        return;
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(outlineColor);
    painter->setBrush(QBrush(outlineColor));
    painter->drawEllipse(centre, rx + border, ry + border);
    painter->setPen(mainColor);
    painter->setBrush(QBrush(mainColor));
    painter->drawEllipse(centre, rx, ry);
}

void drawOutlinedEllipse(QPainter *painter, const QPointF &corner, const QPointF &opposite, int width,
                         QColor mainColor, QColor outlineColor)
{
    if (!painter)
        return;
    const QRectF rect = QRectF(corner, opposite).normalized();
    drawTwice(painter, double(width), true, mainColor, outlineColor,
              [&] { painter->drawArc(rect, 0, 5760); });
}

void drawOutlinedLine(QPainter *painter, const QPointF &from, const QPointF &to, float width,
                      QColor mainColor, QColor outlineColor)
{
    if (!painter || !(width >= 0.5f))
        return;
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(figurePen(outlineColor, double(width + 0.5f), false));
    painter->setBrush(QBrush(outlineColor));
    painter->drawLine(from, to);
    painter->setPen(figurePen(mainColor, double(width - 0.5f), false));
    painter->setBrush(QBrush(mainColor));
    painter->drawLine(from, to);
}

void drawOutlinedPolygon(QPainter *painter, const QPolygonF &polygon, int width, QColor mainColor,
                         QColor outlineColor, int alpha)
{
    if (!painter)
        return;
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(figurePen(outlineColor, width + 0.5, false));
    painter->setBrush(Qt::NoBrush);
    painter->drawPolygon(polygon);
    QColor fill = mainColor;
    fill.setAlpha(qBound(0, alpha, 255));
    painter->setPen(figurePen(mainColor, width - 0.5, false));
    painter->setBrush(QBrush(fill));
    painter->drawPolygon(polygon);
}

void drawOutlinedRect(QPainter *painter, const QPointF &corner, const QPointF &opposite, int width,
                      QColor mainColor, QColor outlineColor)
{
    if (!painter)
        return;
    drawTwice(painter, double(width), true, mainColor, outlineColor,
              [&] { drawRectEdges(painter, corner, opposite); });
}

void drawOutlinedText(QPainter *painter, const QPoint &position, const QString &text, QColor mainColor,
                      QColor outlineColor)
{
    if (!painter)
        return;
    drawOutlinedGlyphs(painter, mainColor, outlineColor,
                       [&](const QPoint &shift) { painter->drawText(position + shift, text); });
}

void drawOutlinedTextInRect(QPainter *painter, const QRect &rect, int flags, const QString &text,
                            QColor mainColor, QColor outlineColor)
{
    if (!painter || drawOutlinedTextOnce(painter, rect, flags, text, mainColor, outlineColor))
        return;
    drawOutlinedGlyphs(painter, mainColor, outlineColor, [&](const QPoint &shift) {
        painter->drawText(rect.translated(shift), flags, text);
    });
}

void drawRectEdges(QPainter *painter, const QPointF &corner, const QPointF &opposite)
{
    if (!painter)
        return;
    painter->drawLine(corner, QPointF(corner.x(), opposite.y()));
    painter->drawLine(corner, QPointF(opposite.x(), corner.y()));
    painter->drawLine(opposite, QPointF(corner.x(), opposite.y()));
    painter->drawLine(opposite, QPointF(opposite.x(), corner.y()));
}
