#pragma once

#include <QColor>
#include <QRect>
#include <QString>

class QPainter;

// Texts over images of any brightness: a one-pixel ring in the outline
// colour around every glyph, then the text itself in its main colour.
// Leaves the painter with the pen, brush and render hints it set.
void drawOutlinedTextInRect(QPainter *painter, const QRect &rect, int flags, const QString &text,
                            QColor mainColor, QColor outlineColor);
