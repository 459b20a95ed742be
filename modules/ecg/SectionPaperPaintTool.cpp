/*
 * Draws millimetre paper across the viewport of a MultiElectrocardiogramView, to scale through the
 * viewport's dpi. The drawing happens in paintGL, which takes colours from the view's schema, has
 * cellImage build one 5 mm cell of dots, tiles 5 by 5 cells into a block, repeats the block and
 * rules the 5 mm lines on top. The colours are members and must be set before cellImage reads
 * them.
 */
#include "SectionPaperPaintTool.h"

#include "EcgColorSchema.h"
#include "MultiElectrocardiogramView.h"
#include "ViewportInfo.h"

#include <QImage>
#include <QPainter>

SectionPaperPaintTool::SectionPaperPaintTool(QObject *parent) : BasePaintTool(parent) {}

QString SectionPaperPaintTool::toolId()
{
    return QStringLiteral("3276B4B7-B15D-465D-8BDF-92BA09476D23");
}

QString SectionPaperPaintTool::id() const
{
    return toolId();
}

bool SectionPaperPaintTool::paint(const ViewportInfo &, QPainter *)
{
    return false;
}

// Dots mark only the inner millimetres 1 to 4, as paintGL rules lines along the cell edges. At 96
// dpi kx is about 3.78, so the cell is 18 pixels wide with dots at x 3, 7, 11 and 15.
QImage SectionPaperPaintTool::cellImage(double kx, double ky) const
{
    const double tw = 5 * kx;
    const double th = 5 * ky;
    QImage cell(int(tw), int(th), QImage::Format_ARGB32_Premultiplied);
    if (cell.isNull())
        return cell;
    cell.fill(m_backgroundColor);
    QPainter painter(&cell);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(m_lineColor, 1));
    for (int i = 1; i <= 4; ++i) {
        for (int j = 1; j <= 4; ++j)
            painter.drawPoint(int(float(i) * float(kx)), int(float(j) * float(ky)));
    }
    return cell;
}

bool SectionPaperPaintTool::paintGL(const ViewportInfo &info, QPainter *painter)
{
    auto *view = dynamic_cast<MultiElectrocardiogramView *>(info.view());
    if (!view || !painter)
        return false;
    if (const EcgColorSchema *schema = view->colorSchema()) {
        // An invalid schema colour leaves the previous one in place.
        if (schema->sectionPaperColor().isValid())
            m_lineColor = schema->sectionPaperColor();
        if (schema->backgroundColor().isValid())
            m_backgroundColor = schema->backgroundColor();
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(m_lineColor, 1.0));
    const int width = info.width();
    const int height = info.height();
    painter->fillRect(QRect(0, 0, width, height), m_backgroundColor);
    const double kx = info.dpiX() / 25.4;
    const double ky = info.dpiY() / 25.4;
    const double tw = 5 * kx;
    const double th = 5 * ky;
    // Below a pixel per 5 mm there is no paper to draw.
    if (tw < 1.0 || th < 1.0) {
        painter->restore();
        return true;
    }

    const QImage cell = cellImage(kx, ky);
    QImage block(int(5 * tw), int(5 * th), QImage::Format_ARGB32);
    block.fill(m_backgroundColor);
    {
        QPainter blockPainter(&block);
        for (int i = 0; i < 5; ++i) {
            for (int j = 0; j < 5; ++j)
                blockPainter.drawImage(QPointF(i * tw, j * th), cell);
        }
    }
    // Blocks are placed at exact multiples, 94.49 pixels at 96 dpi, so rounding does not add up.
    // The return above keeps a block at least 5 pixels wide; with width 0 this loop would not end.
    for (int i = 0; i * block.width() < width; ++i) {
        for (int j = 0; j * block.height() < height; ++j)
            painter->drawImage(QPointF(i * 5 * tw, j * 5 * th), block);
    }
    for (int k = 0; k * tw < width; ++k)
        painter->drawLine(QPointF(k * tw, 0), QPointF(k * tw, height));
    for (int k = 0; k * th < height; ++k)
        painter->drawLine(QPointF(0, k * th), QPointF(width, k * th));
    painter->restore();
    return true;
}
