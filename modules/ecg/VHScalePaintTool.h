#pragma once

#include "BasePaintTool.h"

#include <QColor>
#include <QPoint>

// Calibration bars in the top-left corner: one second of paper with a mark,
// and one amplitude unit.
class VHScalePaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    VHScalePaintTool(QObject *parent, double unitMm);

    static QString toolId();
    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    // False, with nothing drawn, while the charts share no scale.
    bool paint(const ViewportInfo &info, QPainter *painter) override;
    void drawBars(const ViewportInfo &info, const QPoint &origin, double pxPerSecond, double markLength,
                  double barLength, QPainter *painter);
    static void drawRotatedText(QPainter *painter, float degrees, int x, int y, const QString &text);

    QColor color() const { return m_color; }

private:
    double m_unitMm = 10.0;
    QColor m_color = QColor(Qt::green);
    double m_pxPerMmX = 0.0;
    double m_pxPerMmY = 0.0;
};
