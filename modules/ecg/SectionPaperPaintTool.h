#pragma once

#include "BasePaintTool.h"

#include <QColor>

// ECG paper under the traces: a dot every millimetre, a line every 5 mm.
class SectionPaperPaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    explicit SectionPaperPaintTool(QObject *parent = nullptr);

    static QString toolId();
    QString id() const override;
    // The background layer: paints the paper; false outside a chart view.
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;

    QColor lineColor() const { return m_lineColor; }
    void setLineColor(const QColor &color) { m_lineColor = color; }
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor &color) { m_backgroundColor = color; }

    // One 5-mm cell with its 16 inner millimetre dots.
    QImage cellImage(double pxPerMmX, double pxPerMmY) const;

private:
    QColor m_lineColor = QColor(20, 100, 0);
    QColor m_backgroundColor = QColor(Qt::black);
};
