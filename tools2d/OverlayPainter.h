#pragma once

#include <QColor>
#include <QPointF>
#include <QPolygonF>
#include <QRect>
#include <QString>

class QPainter;

// Figures and texts over images of any brightness: each is drawn first a
// little wider in the outline colour, then in its main colour. They leave the
// painter with the pen, brush and render hints they set; callers that care
// save and restore it.

// Arms of length arm from centre, vertical then horizontal.
void drawOutlinedCross(QPainter *painter, const QPointF &centre, int arm, int width, QColor mainColor,
                       QColor outlineColor);
// A filled disc; the outline colour shows as a border of the given width.
void drawOutlinedCircle(QPainter *painter, const QPointF &centre, double rx, double ry, int border,
                        QColor mainColor, QColor outlineColor);
// The ellipse inscribed in the rectangle of the two corners.
void drawOutlinedEllipse(QPainter *painter, const QPointF &corner, const QPointF &opposite, int width,
                         QColor mainColor, QColor outlineColor);
// Nothing at all below a width of 0.5.
void drawOutlinedLine(QPainter *painter, const QPointF &from, const QPointF &to, float width,
                      QColor mainColor, QColor outlineColor);
// The body is filled with the main colour at the given alpha (0 to 255).
void drawOutlinedPolygon(QPainter *painter, const QPolygonF &polygon, int width, QColor mainColor,
                         QColor outlineColor, int alpha);
void drawOutlinedRect(QPainter *painter, const QPointF &corner, const QPointF &opposite, int width,
                      QColor mainColor, QColor outlineColor);
void drawOutlinedText(QPainter *painter, const QPoint &position, const QString &text, QColor mainColor,
                      QColor outlineColor);
// A one-pixel ring in the outline colour around every glyph, then the text.
void drawOutlinedTextInRect(QPainter *painter, const QRect &rect, int flags, const QString &text,
                            QColor mainColor, QColor outlineColor);

// The four edges of the axis-parallel rectangle of two corners, with the
// painter's pen.
void drawRectEdges(QPainter *painter, const QPointF &corner, const QPointF &opposite);
