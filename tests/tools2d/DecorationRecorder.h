/*
 * Records texts and lines painted through a QPainter instead of rasterising them. The painter asks
 * the device for its engine, which first receives pen and transform changes in updateState() and
 * then the drawing calls, and stores the results in device coordinates. Records pile up over
 * several paints until clear() is called.
 */
#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPen>
#include <QTextItem>
#include <QVector>

// A paint device that keeps the texts drawn in one colour with their baseline
// points, and the lines drawn with their pens: enough to check where the
// decorations put their letters, ticks and labels.
class DecorationRecorder : public QPaintDevice
{
public:
    struct Text
    {
        QString text;
        QPointF baseline;
    };
    struct Line
    {
        QLineF line;
        QPen pen;
    };

    explicit DecorationRecorder(const QColor &textColor = Qt::white) : m_engine(textColor) {}

    QPaintEngine *paintEngine() const override { return &m_engine; }
    const QVector<Text> &texts() const { return m_engine.texts; }
    const QVector<Line> &lines() const { return m_engine.lines; }
    // Keeps the drawing order, so callers can rely on the index of a line.
    QVector<Line> linesIn(const QColor &color) const
    {
        QVector<Line> result;
        for (const Line &line : m_engine.lines) {
            if (line.pen.color() == color)
                result.append(line);
        }
        return result;
    }
    // Forgets the records but not the pen and transform last seen by the engine.
    void clear()
    {
        m_engine.texts.clear();
        m_engine.lines.clear();
    }

protected:
    // The sizes agree with each other: 1000 pixels at 96 dpi are 1000 * 25.4 / 96 = 264.6, so 265
    // mm.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 1000;
        case PdmWidthMM:
        case PdmHeightMM:
            return 265;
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
    class Engine : public QPaintEngine
    {
    public:
        // Claiming all features keeps QPainter from emulating the transform, so the engine has to
        // map the coordinates itself.
        explicit Engine(const QColor &textColor) : QPaintEngine(QPaintEngine::AllFeatures), m_textColor(textColor) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        // A state object vouches only for the parts flagged as changed, so pen and transform are
        // copied under their flags and kept for later draws.
        void updateState(const QPaintEngineState &state) override
        {
            if (state.state() & DirtyPen)
                m_pen = state.pen();
            if (state.state() & DirtyTransform)
                m_transform = state.transform();
        }
        Type type() const override { return QPaintEngine::User; }
        // Pure virtual in QPaintEngine, so it needs a body; pixmaps are not recorded.
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawLines(const QLineF *drawn, int count) override
        {
            for (int i = 0; i < count; ++i)
                lines.append({ m_transform.map(drawn[i]), m_pen });
        }
        void drawTextItem(const QPointF &point, const QTextItem &item) override
        {
            // The outline passes draw the same text around it in another colour.
            if (m_pen.color() == m_textColor)
                texts.append({ item.text(), m_transform.map(point) });
        }

        QVector<Text> texts;
        QVector<Line> lines;

    private:
        QColor m_textColor;
        QPen m_pen;
        QTransform m_transform;
    };

    // Mutable because paintEngine() is const in QPaintDevice but has to return a pointer through
    // which the painter changes the engine.
    mutable Engine m_engine;
};
