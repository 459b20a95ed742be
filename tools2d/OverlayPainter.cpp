#include "OverlayPainter.h"

#include <QPainter>

void drawOutlinedTextInRect(QPainter *painter, const QRect &rect, int flags, const QString &text,
                            QColor mainColor, QColor outlineColor)
{
    if (!painter)
        return;
    // Antialiased edges would blend the ring into the glyphs.
    painter->setRenderHint(QPainter::TextAntialiasing, false);
    painter->setPen(outlineColor);
    painter->setBrush(QBrush(outlineColor));
    static const QPoint shifts[] = { QPoint(0, 1), QPoint(0, -1), QPoint(1, 0), QPoint(-1, 0) };
    for (const QPoint &shift : shifts)
        painter->drawText(rect.translated(shift), flags, text);
    painter->setPen(mainColor);
    painter->setBrush(QBrush(mainColor));
    painter->drawText(rect, flags, text);
}
