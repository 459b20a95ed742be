/*
 * Lets a test paint with an ordinary QPainter and read back the figures instead of pixels. The
 * painter reports state changes and primitives to the engine, which remembers the current pen and
 * brush and stores copies of them with each figure, in drawing order. Pixmaps, transforms and
 * clipping leave no trace. The device owns the engine, and tests close the painter before reading
 * figures().
 */
#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPen>
#include <QVector>

// A paint device that keeps what was drawn with which pen and brush, for tests
// that check pens and exact figures rather than pixels.
struct RecordedFigure
{
    // The kind tells which field is filled: lines for Line, polygon for Polygon, text for Text,
    // and rect for Ellipse and Path, a path being reduced to its bounding rectangle.
    enum Kind { Line, Polygon, Ellipse, Path, Text };
    Kind kind;
    QPen pen;
    QBrush brush;
    QVector<QLineF> lines;
    QPolygonF polygon;
    QRectF rect;
    QString text;
};

class RecordingPaintEngine : public QPaintEngine
{
public:
    RecordingPaintEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &state) override
    {
        // Only the flagged parts of the state are valid in this call, so an unflagged pen or brush
        // keeps its remembered value.
        if (state.state() & DirtyPen)
            m_pen = state.pen();
        if (state.state() & DirtyBrush)
            m_brush = state.brush();
    }
    Type type() const override { return QPaintEngine::User; }
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    // One call makes one figure however many lines it carries, so counting figures does not count
    // lines.
    void drawLines(const QLineF *lines, int count) override
    {
        RecordedFigure figure = start(RecordedFigure::Line);
        for (int i = 0; i < count; ++i)
            figure.lines.append(lines[i]);
        figures.append(figure);
    }
    // The draw mode is dropped: an open polyline and a closed polygon are both recorded as
    // Polygon.
    void drawPolygon(const QPointF *points, int count, PolygonDrawMode) override
    {
        RecordedFigure figure = start(RecordedFigure::Polygon);
        for (int i = 0; i < count; ++i)
            figure.polygon.append(points[i]);
        figures.append(figure);
    }
    void drawEllipse(const QRectF &rect) override
    {
        RecordedFigure figure = start(RecordedFigure::Ellipse);
        figure.rect = rect;
        figures.append(figure);
    }
    void drawPath(const QPainterPath &path) override
    {
        RecordedFigure figure = start(RecordedFigure::Path);
        figure.rect = path.boundingRect();
        figures.append(figure);
    }
    void drawTextItem(const QPointF &, const QTextItem &item) override
    {
        RecordedFigure figure = start(RecordedFigure::Text);
        figure.text = item.text();
        figures.append(figure);
    }

    // Not cleared by begin(), so painting twice on one device adds to the same list; the tests
    // take a new device for each paint they inspect.
    QVector<RecordedFigure> figures;

private:
    RecordedFigure start(RecordedFigure::Kind kind) const
    {
        RecordedFigure figure;
        figure.kind = kind;
        figure.pen = m_pen;
        figure.brush = m_brush;
        return figure;
    }

    QPen m_pen;
    QBrush m_brush;
};

class RecordingPaintDevice : public QPaintDevice
{
public:
    QPaintEngine *paintEngine() const override { return &m_engine; }
    const QVector<RecordedFigure> &figures() const { return m_engine.figures; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 200;
        // Fits the other metrics: 200 pixels at 96 dpi are 200 / 96 * 25.4, or about 53 mm.
        case PdmWidthMM:
        case PdmHeightMM:
            return 53;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return 0x7fffffff;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    // Mutable because paintEngine() is const in QPaintDevice yet has to return a pointer the
    // painter can change.
    mutable RecordingPaintEngine m_engine;
};
