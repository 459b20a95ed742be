/*
 * Lets a test paint with an ordinary QPainter and read the result back as data in device
 * coordinates, with no pixels to compare. The device hands its engine to the painter; the engine
 * follows pen and transform through updateState and attaches them to what it records. Nothing
 * clears the lists, so several painters on one device add to the same record.
 */
#pragma once

// A paint device that records what a painter draws: lines (mapped through
// the painter's transform), texts and images, with the pen of each.

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPen>
#include <QTextItem>
#include <QTransform>
#include <QVector>

class RecordingEngine : public QPaintEngine
{
public:
    struct Line { QLineF line; QPen pen; };
    struct Text { QPointF position; QString text; QTransform transform; };

    // Claiming all features makes QPainter pass the transform on and not apply it itself, which is
    // why the draw methods map coordinates.
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    // Only the parts flagged as dirty are taken over; the others keep their last value for the
    // calls that follow.
    void updateState(const QPaintEngineState &state) override
    {
        if (state.state() & DirtyPen)
            m_pen = state.pen();
        if (state.state() & DirtyTransform)
            m_transform = state.transform();
    }
    void drawLines(const QLineF *lines, int count) override
    {
        for (int i = 0; i < count; ++i)
            m_lines.append({m_transform.map(lines[i]), m_pen});
    }
    void drawLines(const QLine *lines, int count) override
    {
        for (int i = 0; i < count; ++i)
            m_lines.append({m_transform.map(QLineF(lines[i])), m_pen});
    }
    // Pixmaps leave no record, but QPaintEngine declares this method pure virtual, so it has to
    // exist.
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawImage(const QRectF &target, const QImage &image, const QRectF &, Qt::ImageConversionFlags) override
    {
        // The size is that of the whole image, even when only a part of it is drawn.
        m_images.append(qMakePair(m_transform.mapRect(target), image.size()));
    }
    void drawTextItem(const QPointF &position, const QTextItem &item) override
    {
        // The transform is kept as well, because the mapped position alone would not show a
        // rotation.
        m_texts.append({m_transform.map(position), item.text(), m_transform});
    }
    // Polylines are recorded as their segments.
    void drawPolygon(const QPointF *points, int count, PolygonDrawMode mode) override
    {
        // Filled and closed shapes are skipped. A polyline of n points gives n - 1 lines, and one
        // point gives none.
        if (mode != PolylineMode)
            return;
        for (int i = 0; i + 1 < count; ++i)
            m_lines.append({m_transform.map(QLineF(points[i], points[i + 1])), m_pen});
    }
    void drawPath(const QPainterPath &) override {}

    QVector<Line> m_lines;
    QVector<Text> m_texts;
    QVector<QPair<QRectF, QSize>> m_images;

private:
    QPen m_pen;
    QTransform m_transform;
};

class RecordingDevice : public QPaintDevice
{
public:
    RecordingDevice(int width, int height) : m_width(width), m_height(height) {}
    // QPaintDevice declares this const but wants a modifiable engine, hence the mutable member.
    QPaintEngine *paintEngine() const override { return &m_engine; }
    RecordingEngine &engine() { return m_engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return m_width;
        case PdmHeight: return m_height;
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        // Derived from the same 96 dpi as above: 100 pixels are 26.46 mm, cut to 26.
        case PdmWidthMM: return int(m_width * 25.4 / 96);
        case PdmHeightMM: return int(m_height * 25.4 / 96);
        default: return 0;
        }
    }

private:
    int m_width;
    int m_height;
    mutable RecordingEngine m_engine;
};
