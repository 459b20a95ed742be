/*
 * Holds the interaction state that sits between mouse events and chart edits. The highlight slots
 * take the same parameters as the signals ChartWidget emits from its hit test, while press, move,
 * release and wheel events are handled by overrides here. Charts go by name and points by their
 * index within a chart, in slots, signals and stored references alike. The visible range is kept
 * as m_offset and m_span in axis units.
 */
#pragma once

#include <QPointF>
#include <QString>
#include <QWidget>

class ChartWidget;
class QAction;
class QLabel;
class QSlider;
class RampChart;

// A point of a named ramp chart; index -1 names none.
struct RampChartPointRef
{
    QString name;
    int index = -1;

    // Checks the form of the reference, not that the chart exists or has that many points, so look
    // the chart up and compare the index with pointCount() before use.
    bool isValid() const { return !name.isEmpty() && index >= 0; }
    // Compares both fields even when neither reference is valid: ("a", -1) and ("b", -1) differ
    // although neither names a point.
    bool operator==(const RampChartPointRef &other) const { return name == other.name && index == other.index; }
    bool operator!=(const RampChartPointRef &other) const { return !(*this == other); }
};

// The transfer-function editor: a ChartWidget with the configuration's charts
// and the image histogram, a zoom slider, and the mouse work on them (hover,
// check, drag a point, shift a chart, pan, insert and remove points, switch a
// chart active, stretch the histogram with the wheel, tool tips). Every change
// is a signal; the owner updates its configuration from them.
class ChartView : public QWidget
{
    Q_OBJECT

public:
    // The Over states tell what lies under the mouse; DraggingPoint, DraggingChart and Panning are
    // the three that isBusy() counts as a running gesture. A new gesture state has to be added
    // there too.
    enum InteractionState {
        Idle = 0,
        OverLine = 1,
        OverPoint = 2,
        DraggingPoint = 3,
        OverChart = 4,
        DraggingChart = 5,
        OverCommonPoint = 6,
        Panning = 7
    };

    explicit ChartView(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~ChartView() override;

    QSize sizeHint() const override { return QSize(200, 100); }

    RampChart *addRampChart(const QString &name);
    RampChart *rampChart(const QString &name) const;
    void renameRampChart(const QString &oldName, const QString &newName);
    void clearRampCharts();
    void setActiveChart(const QString &name);

    void setCommonChart(int slot, RampChart *chart);
    RampChart *commonChart(int slot) const;
    int commonChartCount() const;
    void setVerticalMaximum(double maximum);
    double verticalMaximum() const;

    void setDataRange(double center, int width);
    void setScaledValueWindow(double center, int width);
    void resetScaledValueRange();
    // Middle of the visible range on the axis: with m_span 400 and m_offset 100 it is 200 + 100 =
    // 300.
    double visibleCenter() const { return m_span / 2.0 + m_offset; }
    double visibleSpan() const { return m_span; }
    double zoom() const { return m_zoom; }

    RampChartPointRef checkedPoint() const { return m_checkedPoint; }
    InteractionState state() const { return m_state; }
    bool isBusy() const { return m_state == DraggingPoint || m_state == DraggingChart || m_state == Panning; }
    // Just stores the flag; a gesture already running keeps its state.
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool isReadOnly() const { return m_readOnly; }
    void setModality(const QString &modality) { m_modality = modality; }
    void resetInteraction();

    ChartWidget *chartWidget() const { return m_chartWidget; }
    QSlider *zoomSlider() const { return m_zoomSlider; }
    QLabel *zoomLabel() const { return m_zoomLabel; }
    QAction *addPointAction() const { return m_addPointAction; }
    QAction *removePointAction() const { return m_removePointAction; }
    QAction *activeChartAction() const { return m_activeChartAction; }

signals:
    void frameChanged(double offset, double span);
    void rampChartPointChecked(const QString &name, int index);
    void rampChartPointUpdated(const QString &name, int index);
    void rampChartPointInserted(const QString &name, int index);
    void rampChartPointDeleted(const QString &name, int index);
    void rampChartUpdated(const QString &name);
    void rampChartActivated(const QString &name, bool active);

public slots:
    void onZoomSliderValueChanged(int value);
    void onContextMenu(const QPoint &position);
    void onRemoveRampChartPoint(bool checked = false);
    void onInsertRampChartPoint(bool checked = false);
    void activateSelectedChart(bool checked);
    void onHighlightedNone();
    void onHighlightedRampChartLine(const QString &name);
    void onHighlightedRampChartPoint(const QString &name, int index);
    void onHighlightedRampChart(const QString &name);
    void onHighlightedCommonChartPoint(int slot, int index);

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    // ChartWidget ignores its move events after the hit test, so Qt hands them on to the parent
    // widget. The highlight signals for a move therefore go out before the parent sees that move.
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void buildWidgets();
    void updateZoom();
    void clearHighlightStyle();
    void checkPoint(const RampChartPointRef &point, bool keep);
    // The tool tip for the current state; empty where none is shown.
    QString toolTipText() const;
    // ChartWidget's hit tests and conversions work in its own pixel coordinates, so a position
    // taken from this widget's events has to be mapped first.
    QPointF toChartWidget(const QPointF &position) const;

    ChartWidget *m_chartWidget = nullptr;
    QSlider *m_zoomSlider = nullptr;
    QLabel *m_zoomLabel = nullptr;
    double m_zoom = 1.0;
    double m_maximumZoom = 20.0;
    double m_offset = 0.0;
    double m_dataMinimum = 0.0;
    double m_dataMaximum = 1.0;
    double m_span = 1.0;
    QAction *m_addPointAction = nullptr;
    QAction *m_removePointAction = nullptr;
    QAction *m_activeChartAction = nullptr;
    InteractionState m_state = Idle;
    int m_highlightedCommonSlot = -1;
    int m_highlightedCommonPoint = -1;
    RampChartPointRef m_highlightedPoint;
    // Holds a name and an index, not a pointer: inserting or removing a point before it makes the
    // same index stand for another point until the reference is updated.
    RampChartPointRef m_checkedPoint;
    QPointF m_lastPosition;
    bool m_readOnly = false;
    int m_sliderHalfRange = 50;
    double m_zoomStep;
    QString m_contextChart;
    QString m_modality;
};
