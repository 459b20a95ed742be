/*
 * Declares a tool for measuring time spans in two halves: IntervalTool handles the mouse and tells
 * listeners the span, IntervalPaintTool keeps the bounds and draws them. The bounds are tick
 * counts of the recording, not pixels, and either may be the earlier one; bounds() puts them in
 * order.
 */
#pragma once

#include "BaseControllerTool.h"
#include "BasePaintTool.h"

#include <QColor>
#include <QPoint>
#include <QPointF>

class MultiElectrocardiogramView;

// Two vertical lines at two times; their distance reads as a duration.
// States as the height tool's: 0 placing, 1 and 2 one bound, 3 both, 4 idle.
class IntervalPaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    explicit IntervalPaintTool(QObject *parent = nullptr);

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;

    // 1 on the first bound, 2 on the second, 3 between them, 4 elsewhere.
    int hitTest(const QPoint &point) const;
    // Takes the hit test result as the new state, so a press elsewhere gives 4.
    void grab(const QPoint &point);
    // False in state 0; otherwise the earlier and the later bound.
    bool bounds(qint64 *from, qint64 *to) const;
    // Empty when the paint tool has no chart view with a model.
    QString labelText() const;

    int state() const { return m_state; }
    void setState(int state) { m_state = state; }
    qint64 firstBound() const { return m_firstBound; }
    void setFirstBound(qint64 tick) { m_firstBound = tick; }
    qint64 secondBound() const { return m_secondBound; }
    void setSecondBound(qint64 tick) { m_secondBound = tick; }
    QPoint connectorPos() const { return m_connectorPos; }
    void setConnectorPos(const QPoint &position) { m_connectorPos = position; }
    void setLabelMode(int mode) { m_labelMode = mode; }

private:
    MultiElectrocardiogramView *chartView() const;

    qint64 m_firstBound = 0;
    qint64 m_secondBound = 0;
    // paint() uses only the y, for the line between the bounds and for the label.
    QPoint m_connectorPos;
    int m_state = 0;
    QColor m_bandColor = QColor(0, 200, 255, 100);
    // This and the line colour are replaced by the schema's where those are valid.
    QColor m_textColor = QColor(Qt::white);
    QColor m_lineColor = QColor(Qt::white);
    int m_labelMode = 0;
};

class IntervalTool : public BaseControllerTool
{
    Q_OBJECT

public:
    explicit IntervalTool(QObject *owner = nullptr);

    static QString toolId();
    QString id() const override;
    BasePaintTool *createPaintTool() override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;
    QString name() const override;
    QIcon icon() const override;

    int labelMode() const { return m_labelMode; }
    // Counts for paint tools created after the call.
    void setLabelMode(int mode) { m_labelMode = mode; }

signals:
    // from is not later than to; both are ticks.
    void intervalSelected(qint64 from, qint64 to);
    void intervalDeselected();

private:
    IntervalPaintTool *painter() const;

    // Pointer position of the last press or move, from which a drag of the whole interval is
    // measured.
    QPointF m_lastPos;
    int m_labelMode = 0;
};
