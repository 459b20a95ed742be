#pragma once

#include "BaseToolView.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QWidget>

class EcgColorSchema;
class EcgModel;
class EcgSource;
class Form;
class MultiEcgModel;
class QFontMetrics;
class QPainter;
class WidgetPointChart;

// The charts of one multi-chart model stacked on ECG paper: time runs left
// to right at the tape speed, millimetre-true through the screen's physical
// resolution. Without an active tool a left drag pulls the paper.
class MultiElectrocardiogramView : public QWidget, public BaseToolView
{
    Q_OBJECT

public:
    explicit MultiElectrocardiogramView(QWidget *parent = nullptr);
    ~MultiElectrocardiogramView() override;

    QSize sizeHint() const override;
    // The widget's size and physical resolution.
    ViewportInfo viewportInfo() const override;
    // Replaces the screen's physical resolution (0 keeps the screen's); for tests.
    void setDpiOverride(int dpiX, int dpiY);

    void setModel(MultiEcgModel *model);
    MultiEcgModel *model() const { return m_model; }
    void setForm(Form *form) { m_form = form; }
    Form *form() const { return m_form; }
    void setColorSchema(const EcgColorSchema *schema);
    const EcgColorSchema *colorSchema() const { return m_colorSchema; }
    void setRepaintType(int type) { m_repaintType = type; }
    int repaintType() const { return m_repaintType; }
    void setDragEnabled(bool enabled) { m_dragEnabled = enabled; }
    void setHeaderParent(QWidget *parent) { m_headerParent = parent; }
    QList<WidgetPointChart *> headers() const { return m_headers; }
    double tapeSpeed() const { return m_ecgTapeSpeed; }
    quint64 currentTimestamp() const;
    void clearCache();
    QColor chartColor(const EcgModel *chart) const;

    // Time axis: ticks across the width, and the conversions between ticks and x.
    quint64 visibleDuration(const ViewportInfo &info) const;
    // -1 when the view shows no time.
    qint64 timeAt(const ViewportInfo &info, const QPointF &point) const;
    double xAtTime(const ViewportInfo &info, qint64 tick) const;
    qint64 windowStart(const ViewportInfo &info) const;
    qint64 windowEnd(const ViewportInfo &info) const;
    QPointF curvePoint(const ViewportInfo &info, qint64 tick, const EcgSource &source) const;

    // Shared scale and unit of all charts, and amplitude labels of a height in mm.
    bool commonMmPerMv(double *value) const;
    bool commonUnits(QString *units) const;
    QString amplitudeLabel(double mm) const;
    QString chartAmplitudeLabel(const EcgModel *chart, double mm) const;
    // Pixels per sample unit of a chart's source; 0 when it has none.
    double pixelScale(const EcgSource &source) const;

    // Drawing (the paint event's steps).
    void drawRange(const ViewportInfo &info, QPainter *painter, int width, int height, int x0, int x1);
    void drawCharts(const ViewportInfo &info, QPainter *painter, double x0, qint64 from, qint64 to);
    void renderSweep(const ViewportInfo &info);
    void fillCacheRect(const QRect &rect);
    // The label box of a chart at a level, and the baseline of its text.
    static QRect labelBox(double level, const QString &text, const QFontMetrics &metrics, int *baseline);

    QImage cacheImage() const { return m_cache; }
    int sweepX() const { return m_sweepX; }
    quint64 sweepDrawnUntil() const { return m_sweepDrawnUntil; }

signals:
    void chartRemoved(const EcgSource &source);
    void paintTimestampChanged(quint64 timestamp);

public slots:
    void changeRepaintType(int repaintType);
    void reset();

private slots:
    void onDataChanged();
    void onTimestampChanged(quint64 timestamp);
    void setLengthTime(float ecgTapeSpeed);
    void onRemoveChart(const EcgSource &source);
    void onSetChartLevel();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // A tick computed in double, held to the signed range (NaN gives 0).
    static qint64 clampTicks(double ticks);
    void rebuildPixelScales();
    void clearPixelScales();
    void layoutHeaders();
    void dropCache();
    void drawLabels(QPainter *painter);
    void dragTo(const QPointF &point);
    void scheduleColumns(int x0, int x1);

    MultiEcgModel *m_model = nullptr;
    QWidget *m_headerParent = nullptr;
    QImage m_cache;
    double m_ecgTapeSpeed = 0.1;
    QPointF m_dragAnchor;
    bool m_dragging = false;
    bool m_dragEnabled = true;
    QList<WidgetPointChart *> m_headers;
    Form *m_form = nullptr;
    int m_repaintType = 0;
    quint64 m_sweepDrawnUntil = 0;
    quint64 m_lastPaintedTimestamp = 0;
    int m_sweepX = 0;
    int m_sweepGap = 10;
    double m_penWidth = 1.0;
    QColor m_backgroundColor = QColor(Qt::darkGray);
    QMap<EcgSource *, double> m_pixelScales;
    const EcgColorSchema *m_colorSchema = nullptr;
    int m_dpiOverrideX = 0;
    int m_dpiOverrideY = 0;
};

// A number with its unit, 3 significant digits; millivolts below 0.99 read
// in microvolts.
QString formatValueWithUnit(double value, const QString &unit);
