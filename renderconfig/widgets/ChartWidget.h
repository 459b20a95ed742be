#pragma once

#include <QColor>
#include <QMap>
#include <QPointF>
#include <QString>
#include <QVector>
#include <QWidget>

class QPainter;
class RampChart;

// The drawing surface of the transfer-function editor: editable ramp charts
// keyed by name (x in chart units, y = opacity 0..1) and read-only common
// charts in numbered slots (histograms, x in densities, y scaled by the
// vertical maximum). It maps chart coordinates to pixels, paints, and reports
// by signals what the mouse is over; the surrounding ChartView does the
// editing. Every chart handed in is owned and deleted here.
class ChartWidget : public QWidget
{
    Q_OBJECT

public:
    enum HighlightKind { None = 0, RampChartLine = 1, RampChartPoint = 2, RampChart = 3, CommonChartPoint = 4 };

    explicit ChartWidget(QWidget *parent = nullptr);
    ~ChartWidget() override;

    QSize sizeHint() const override { return QSize(200, 100); }

    void setRampChart(const QString &name, ::RampChart *chart);
    ::RampChart *rampChart(const QString &name) const { return m_rampCharts.value(name, nullptr); }
    ::RampChart *takeRampChart(const QString &name) { return m_rampCharts.take(name); }
    QStringList rampChartNames() const { return m_rampCharts.keys(); }
    void renameRampChart(const QString &oldName, const QString &newName);
    void clearRampCharts();
    void setRampChartActive(const QString &name, bool active);
    bool isRampChartActive(const QString &name) const;
    // The index of the new point on the drawn curve, -1 for an unknown name.
    int insertRampChartPointAt(const QString &name, const QPointF &position);
    void removeRampChartPoint(const QString &name, int index);
    void moveRampChartPoint(const QString &name, int index, const QPointF &position);
    void shiftRampChart(const QString &name, double dx);

    void setCommonChart(int slot, ::RampChart *chart);
    ::RampChart *commonChart(int slot) const;
    int commonChartCount() const;
    void clearCommonCharts();

    void setHorizontalOffset(double offset) { m_offset = offset; }
    void setHorizontalSpan(double span) { m_span = span; }
    double horizontalOffset() const { return m_offset; }
    double horizontalSpan() const { return m_span; }
    void setVerticalMaximum(double maximum);
    double verticalMaximum() const { return m_verticalMaximum; }
    // Densities min..max become chart x 0..100. An empty range (max <= min,
    // as a viewer without an image reports) is no range at all.
    void setScaledValueRange(double min, double max);
    void resetScaledValueRange();
    bool hasScaledValueRange() const { return m_hasScaledValueRange; }

    void setActiveChart(const QString &name) { m_activeChart = name; }
    QString activeChart() const { return m_activeChart; }
    void setBackground(const QColor &color) { m_background = color; }

    HighlightKind highlight() const { return m_highlight; }
    void updateHighlight(const QPointF &position);
    void reemitHighlight();

    // The axis label for chart x v: the density and its percentage while a
    // density range is set, else the chart x itself.
    QString axisLabel(double v) const;

    // Paints the axis, legend and charts into a w x h area.
    void draw(QPainter &painter, const QSize &size, double scale = 1.0, bool labels = true) const;

    // Screen position of a chart point and its inverse, for the current size.
    QPointF rampChartToScreen(const QPointF &point) const;
    QPointF commonChartToScreen(const ::RampChart &chart, const QPointF &point) const;
    QPointF screenToChart(const QPointF &position) const;

signals:
    void highlightedNone();
    void highlightedRampChartLine(const QString &name);
    void highlightedRampChartPoint(const QString &name, int index);
    void highlightedRampChart(const QString &name);
    void highlightedCommonChartPoint(int slot, int index);

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Segment
    {
        QPointF left;
        QPointF right;
        int leftIndex = -1;
        int rightIndex = -1;
    };
    struct Location
    {
        int left = -1;
        int right = -1;
        double fraction = -1.0;
    };

    void drawAxis(QPainter &painter, const QSize &size, bool labels) const;
    void drawLegend(QPainter &painter) const;
    void drawCommonChart(QPainter &painter, const QSize &size, const ::RampChart &chart) const;
    void drawRampChart(QPainter &painter, const QSize &size, const ::RampChart &chart) const;
    Location locateSegment(const ::RampChart &chart, double x) const;
    Segment findSegment(const ::RampChart &chart, double x) const;
    bool passesFilter(const QString &name) const;

    QPointF toScreen(const QSize &size, double x, double y, double yScale) const;
    double plotHeight(const QSize &size) const { return size.height() - 40; }

    QVector<::RampChart *> m_commonCharts;
    QMap<QString, ::RampChart *> m_rampCharts;
    double m_span = 0.0;
    double m_offset = 0.0;
    double m_verticalMaximum = 1.0;
    double m_valueScale = 1.0;
    double m_valueMinimum = 0.0;
    bool m_hasScaledValueRange = false;
    HighlightKind m_highlight = None;
    int m_highlightedPoint = -1;
    int m_highlightedCommonSlot = -1;
    int m_highlightedCommonPoint = -1;
    QString m_highlightedName;
    QString m_activeChart;
    QColor m_background = QColor(0, 0, 0, 0);
};
