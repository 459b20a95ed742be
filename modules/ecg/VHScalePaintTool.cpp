/*
 * Draws a scale legend: a horizontal bar as long as one second of tape and a vertical bar for the
 * amplitude, both from one corner point. paint reads tape speed, common gain and resolution from
 * the view, turns them into pixel lengths and prepares font and pen, then drawBars draws with that
 * painter. drawBars also reads the pixels per millimetre that paint stores in members, so paint
 * has to set them first.
 */
#include "VHScalePaintTool.h"

#include "EcgColorSchema.h"
#include "MultiElectrocardiogramView.h"
#include "ViewportInfo.h"

#include <QFontMetrics>
#include <QPainter>

VHScalePaintTool::VHScalePaintTool(QObject *parent, double unitMm) : BasePaintTool(parent), m_unitMm(unitMm) {}

QString VHScalePaintTool::toolId()
{
    return QStringLiteral("4F0A1214-93F6-45E6-BAA0-8A1C9E297BDF");
}

QString VHScalePaintTool::id() const
{
    return toolId();
}

bool VHScalePaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool VHScalePaintTool::paint(const ViewportInfo &info, QPainter *painter)
{
    auto *view = dynamic_cast<MultiElectrocardiogramView *>(info.view());
    double mmPerMv = 0.0;
    if (!view || !painter || !view->commonMmPerMv(&mmPerMv))
        return false;
    // An invalid legend colour leaves m_color as it was: the last valid one, or the initial green.
    if (const EcgColorSchema *schema = view->colorSchema()) {
        if (schema->legendTextColor().isValid())
            m_color = schema->legendTextColor();
    }
    // An inch is 25.4 mm, so 96 dpi gives about 3.78 pixels per millimetre.
    m_pxPerMmX = info.dpiX() / 25.4;
    m_pxPerMmY = info.dpiY() / 25.4;
    const double a = m_pxPerMmX * m_unitMm;
    const double b = m_pxPerMmY * m_unitMm;
    const double pps = view->tapeSpeed() * m_pxPerMmX;
    // Both lengths are counted in whole units of m_unitMm. With a 5 mm unit, hl is two units and a
    // gain of 20 mm/mV makes vl four.
    const double hl = int(10.0 / m_unitMm) * a;
    const double vl = int(mmPerMv / m_unitMm) * b;
    const QPoint origin{int(a), int(b)};
    // At low resolution this truncates to 0, which Qt draws as a one-pixel line.
    const int w0 = int(m_pxPerMmX * 0.3);
    painter->save();
    QFont font = painter->font();
    font.setBold(true);
    font.setWeight(75);
    font.setFamily(QStringLiteral("Arial"));
    font.setPointSize(qMax(1, int(m_pxPerMmY * 3.0)));
    painter->setFont(font);
    painter->setPen(QPen(m_color, w0));
    painter->setBrush(Qt::NoBrush);
    drawBars(info, origin, pps, hl, vl, painter);
    painter->restore();
    return true;
}

void VHScalePaintTool::drawBars(const ViewportInfo &info, const QPoint &o, double pps, double hl, double vl,
                                QPainter *painter)
{
    auto *view = dynamic_cast<MultiElectrocardiogramView *>(info.view());
    const QFontMetrics metrics = painter->fontMetrics();
    const int h = metrics.height();
    // Half the length of a tick, taken from the caller's pen before its width changes below; a
    // width of 1 gives 3.
    const int t = (painter->pen().width() + 6) / 2;
    painter->save();
    QPen pen = painter->pen();

    // Thickness is measured across the line, so horizontal lines use the vertical resolution and
    // vertical lines the horizontal one.
    pen.setWidthF(m_pxPerMmY * 0.5);
    painter->setPen(pen);
    painter->drawLine(o, o + QPoint(int(pps), 0));

    pen.setWidthF(m_pxPerMmX * 0.5);
    painter->setPen(pen);
    const int barEnd = o.x() + int(pps);
    painter->drawLine(QPoint(barEnd, o.y() - t), QPoint(barEnd, o.y() + t));
    const QString second = tr("1s");
    int w = metrics.horizontalAdvance(second);
    painter->drawText(QPoint(o.x() + int(pps - w / 2), o.y() - h / 4), second);

    const int markX = o.x() + int(hl);
    painter->drawLine(QPoint(markX, o.y() - t), QPoint(markX, o.y() + t));
    // The mark is labelled with the time it spans: 10 mm at 25 mm/s reads 0.4. A tape speed of 0
    // gives 0 instead of a division by zero.
    const QString mark = QString::number(pps > 0 ? hl / pps : 0.0, 'g', 6) + tr("s");
    w = metrics.horizontalAdvance(mark);
    painter->drawText(QPoint(markX - w / 2, o.y() - h / 4), mark);

    QString units;
    const QString amplitude =
        view && view->commonUnits(&units) ? QStringLiteral("1") + units : QStringLiteral("1");
    painter->drawLine(o, o + QPoint(0, int(vl)));

    pen.setWidthF(m_pxPerMmY * 0.5);
    painter->setPen(pen);
    const int tickY = o.y() + int(vl);
    painter->drawLine(QPoint(o.x() - t, tickY), QPoint(o.x() + t, tickY));

    painter->save();
    // Turned by 270 degrees the text runs upwards, so it starts its own width below the origin and
    // ends level with the top of the bar.
    painter->translate(o.x() - h / 4, o.y() + metrics.horizontalAdvance(amplitude));
    painter->rotate(270);
    painter->drawText(0, 0, amplitude);
    painter->restore();
    painter->restore();
}

void VHScalePaintTool::drawRotatedText(QPainter *painter, float degrees, int x, int y, const QString &text)
{
    painter->save();
    painter->translate(x, y);
    painter->rotate(degrees);
    painter->drawText(0, 0, text);
    painter->restore();
}
