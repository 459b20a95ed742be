#include "ScalePaintTool.h"

#include "Base3DObjectView.h"
#include "BaseToolView.h"
#include "OverlayPainter.h"
#include "ViewportInfo.h"

#include <QLineF>
#include <QPainter>

#include <cmath>

ScalePaintTool::ScalePaintTool(QObject *parent) : BasePaintTool(parent) {}

QString ScalePaintTool::id() const
{
    return QStringLiteral("F7B58B01-0E37-4D29-BE99-6B5DA0A1DBB3");
}

bool ScalePaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool ScalePaintTool::paint(const ViewportInfo &info, QPainter *painter)
{
    BaseToolView *toolView = info.view();
    const auto *view = dynamic_cast<const Base3DObjectView *>(toolView);
    if (!painter || !view || view->isVolumeView() || !view->labelsVisible())
        return false;
    // The zoom maps image columns to screen pixels, so the spacing along the
    // rows is the one that matches it when pixels are not square.
    const double spacing = toolView->pixelSpacingXY().x();
    if (!(spacing > 0.0))
        return false;
    // The zoom the view draws with: the length of an image column on screen.
    const double zoom = QLineF(info.transform().map(QPointF(0, 0)), info.transform().map(QPointF(1, 0))).length();
    if (!(zoom > 0.0) || !std::isfinite(zoom))
        return false;

    const double step = zoom * 10.0 / spacing;
    const float length = float(step) * 10.0f;
    if (!std::isfinite(length))
        return false;
    const QPointF origin(info.width() - 20, (info.height() - length) * 0.5);
    const float ticks = length / float(step);
    QPointF tick = origin;
    for (int i = 0; float(i) <= ticks; ++i) {
        drawOutlinedLine(painter, tick, tick + QPointF(-5, 0), 2, Qt::white, Qt::black);
        tick += QPointF(0, step);
    }
    drawOutlinedLine(painter, origin, origin + QPointF(0, length), 2, Qt::white, Qt::black);

    const int labelX = int(info.width() - 35);
    const int labelY = int((info.height() - length) * 0.5 + length + 15);
    drawOutlinedTextInRect(painter, QRect(labelX, labelY, info.width(), info.height()), 0, tr("10cm"), Qt::white,
                           Qt::black);
    return false;
}
